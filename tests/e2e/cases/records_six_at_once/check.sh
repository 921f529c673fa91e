#!/usr/bin/env bash
# Six runs of the tool at once, each against its own simulator, append to the
# one records file: every record of every run is there, whole, in its run's
# order, and every line is valid JSON. Each run's records carry one "run",
# which no other run has (the stations share the host, its name and the
# second they start in), and the board record of a run that ended with
# `close` names the port it had open.
set -u
fail() { echo "records_six_at_once: $*"; exit 1; }
{
  echo "open sim"
  echo "ident"
  for i in $(seq 1 60); do echo "rmem 1000 10"; echo "print station command $i"; done
  echo "close"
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
run_of = {}
for r in records:
    run_of.setdefault(r["station"], set()).add(r.get("run"))
for station, runs in run_of.items():
    if len(runs) != 1 or not all(isinstance(x, str) and len(x) == 32 for x in runs):
        fail("%s: runs %r, expected one" % (station, runs))
if len(set().union(*run_of.values())) != 7:
    fail("two runs share an identity: %r" % run_of)
per_station = {}
for r in records[3:]:
    per_station.setdefault(r["station"], []).append(r)
if sorted(per_station) != ["station-%d" % n for n in range(1, 7)]:
    fail("stations %r" % sorted(per_station))
for station, rs in per_station.items():
    commands = [r for r in rs if r["event"] == "command"]
    if len(commands) != 124 or [c["line"] for c in commands] != list(range(1, 125)):
        fail("%s: %d command records, lines %r..." % (station, len(commands), [c["line"] for c in commands][:5]))
    if any(c["verdict"] != "PASS" for c in commands):
        fail("%s: a command FAILed: %r" % (station, [c for c in commands if c["verdict"] != "PASS"][0]))
    if commands[-2]["command"] != "close" or commands[-2]["port"] is not None:
        fail("%s: the close's record %r" % (station, commands[-2]))
    if rs[-1]["event"] != "board" or (rs[-1]["pass"], rs[-1]["fail"], rs[-1]["verdict"], rs[-1]["port"]) != (124, 0, "PASS", "sim"):
        fail("%s: board record %r" % (station, rs[-1]))
PY
