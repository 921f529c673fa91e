#!/usr/bin/env bash
# Six runs of the tool at once, each against its own simulator, append to the
# one records file: every record of every run is there, whole, in its run's
# order, and every line is valid JSON.
set -u
fail() { echo "records_six_at_once: $*"; exit 1; }
{
  echo "open sim"
  echo "ident"
  for i in $(seq 1 60); do echo "rmem 1000 10"; echo "print station command $i"; done
  echo "quit"
} > station.jtag
envs=(PATH="$PATH" HOME="$PWD" TMP="$PWD/tmp" QV16SIM="${QV16SIM:-}" JTAG_RESULT_LOG=records.jsonl)
for v in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS QV16_E2E_SIM_STATS; do
  [ -n "${!v:-}" ] && envs+=("$v=${!v}")
done
pids=()
for n in 1 2 3 4 5 6; do
  env -i "${envs[@]}" JTAG_STATION="station-$n" timeout -k 5 200 "$QV16JTAG" -f station.jtag \
      < /dev/null > /dev/null 2> "station-$n.err" &
  pids+=($!)
done
for p in "${pids[@]}"; do wait "$p" || fail "a station ended with status $?"; done
python3 - <<'PY' || exit 1
import json, sys
def fail(why):
    print("records_six_at_once:", why)
    sys.exit(1)
records = [json.loads(l) for l in open("records.jsonl", "rb").read().decode("utf-8").splitlines()]
if [r["station"] for r in records[:3]] != ["first"] * 3 or records[2]["event"] != "board":
    fail("the first run's records are not at the start")
per_station = {}
for r in records[3:]:
    per_station.setdefault(r["station"], []).append(r)
if sorted(per_station) != ["station-%d" % n for n in range(1, 7)]:
    fail("stations %r" % sorted(per_station))
for station, rs in per_station.items():
    commands = [r for r in rs if r["event"] == "command"]
    if len(commands) != 123 or [c["line"] for c in commands] != list(range(1, 124)):
        fail("%s: %d command records, lines %r..." % (station, len(commands), [c["line"] for c in commands][:5]))
    if any(c["verdict"] != "PASS" for c in commands):
        fail("%s: a command FAILed: %r" % (station, [c for c in commands if c["verdict"] != "PASS"][0]))
    if rs[-1]["event"] != "board" or (rs[-1]["pass"], rs[-1]["fail"], rs[-1]["verdict"]) != (123, 0, "PASS"):
        fail("%s: board record %r" % (station, rs[-1]))
PY
