#!/usr/bin/env bash
# The records of the run: the void number, then the board's serial in every
# record after its prog_serial and in the board record. Each number taken has
# a "serial" record of its own, written before the command's. Then JTAG_SERIAL: a
# number from a label is written instead of the counter's, which stays; one
# that is no number FAILs without touching the counter.
set -u
fail() { echo "serial_numbers: $*"; exit 1; }
python3 - <<'PY' || exit 1
import json, sys
def fail(why):
    print("serial_numbers:", why)
    sys.exit(1)
everything = [json.loads(l) for l in open("records.jsonl", encoding="utf-8")]
taken = [(i, r["serial"]) for i, r in enumerate(everything) if r["event"] == "serial"]
if [n for _, n in taken] != [0x12345678, 0x12345679]:
    fail("serial records %r" % taken)
for i, n in taken:
    if everything[i + 1].get("command") not in ("prog_serial 8000", "prog_serial 1000"):
        fail("serial record %d not followed by its prog_serial: %r" % (n, everything[i + 1]))
records = [r for r in everything if r["event"] != "serial"]
serials = [(r.get("command"), r["verdict"], r["serial"], r.get("void_serial")) for r in records]
want = [("prog_serial 1000", "FAIL", None, None), ("open sim", "PASS", None, None), ("ident", "PASS", None, None),
        ("prog_serial 1000", "FAIL", None, None), ("serial_file counter", "PASS", None, None),
        ("prog_serial 1000 3", "FAIL", None, None), ("prog_serial fffe", "FAIL", None, None),
        ("prog_serial 200", "FAIL", None, None), ("prog_serial 4000", "FAIL", None, None),
        ("prog_serial 1ffe", "FAIL", None, None),
        ("erase_main", "PASS", None, None), ("wmem 8000 0 1", "PASS", None, None),
        ("prog_serial 8000", "FAIL", None, 0x12345678), ("prog_serial 1000", "PASS", 0x12345679, None),
        ("rmemb 1000 4", "PASS", 0x12345679, None), ("prog_serial 8010 2", "FAIL", 0x12345679, None),
        ("prog_serial 8010", "PASS", 0x12345679, None), ("rmemb 8010 4", "PASS", 0x12345679, None),
        ("quit", "PASS", 0x12345679, None), (None, "FAIL", 0x12345679, None)]
if serials != want:
    fail("records %r" % serials)
if "void_serial" in records[-1]:
    fail("the board record names a void number")
PY
envs=(PATH="$PATH" HOME="$PWD" TMP="$PWD/tmp" QV16SIM="${QV16SIM:-}" JTAG_RESULT_LOG=label.jsonl)
for v in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS QV16_E2E_SIM_STATS; do
  [ -n "${!v:-}" ] && envs+=("$v=${!v}")
done
env -i "${envs[@]}" JTAG_SERIAL=0x2A0F timeout -k 5 120 "$QV16JTAG" -f label.jtag < /dev/null > /dev/null 2> label.err
grep -qxF 'Serial number 10767 (0x00002a0f) at 0x1000' label.err || fail "JTAG_SERIAL not written: $(cat label.err)"
grep -qxF 'Reading Memory: [0x1000] =  0x2a0f' label.err || fail "JTAG_SERIAL not at its address: $(cat label.err)"
[ "$(cat counter)" = 0x1234567a ] || fail "JTAG_SERIAL changed the counter: $(cat counter)"
[ "$(jq -r 'select(.event == "board") | .serial' label.jsonl)" = 10767 ] || fail "board serial: $(cat label.jsonl)"
env -i "${envs[@]}" JTAG_SERIAL=12ab timeout -k 5 120 "$QV16JTAG" -f label.jtag < /dev/null > /dev/null 2> junk.err
grep -qxF 'ERROR: prog_serial: JTAG_SERIAL "12ab" is no serial number !' junk.err || fail "JTAG_SERIAL=12ab: $(cat junk.err)"
[ "$(cat counter)" = 0x1234567a ] || fail "a bad JTAG_SERIAL changed the counter: $(cat counter)"
exit 0
