#!/usr/bin/env bash
# The error of every FAILed command's record is its hint line. The lines of
# -p and -c are named by their option and their place.
env -i PATH="$PATH" HOME="$PWD" TMP="$PWD/tmp" QV16SIM="${QV16SIM:-}" JTAG_RESULT_LOG=options.jsonl \
  timeout -k 5 120 "$QV16JTAG" -p sim -c 'rmem 8000 1' -c 'print "two  blanks"' > /dev/null 2>&1 ||
  { echo "records_hints: -p sim -c ... FAILed"; exit 1; }
python3 - <<'PY'
import json, sys
want = {
    6: 'ERROR: no JTAG port open: run open first !',
    9: 'ERROR: "app.c" is not Intel HEX, TI-TXT or ELF: its first line begins with neither \':\' nor \'@\' !',
    10: 'ERROR: "fw.bin" is not Intel HEX, TI-TXT or ELF but a raw binary, which holds no address: '
       'convert it to Intel HEX at its load address !',
    11: 'ERROR: Intel HEX line 2: the checksum is 0x73, 0x72 makes the sum 0 !',
    12: "ERROR: TI-TXT line 2: 'g' in column 8 is no hex digit !",
    14: 'ERROR: flash at 0x8000 is not erased (0x0000 there, 0x55aa to be written): erase first '
       '(erase_mpage 8000), or use program, which erases what the file needs !',
    15: 'ERROR: folder "nodir" for "nodir/out.hex" does not exist: create it first !',
    16: 'ERROR: the range 0xfff0-0x1000f runs past 0xFFFF: from 0xfff0 at most 0x8 words !',
}
got = {r["line"]: r["error"] for r in map(json.loads, open("records.jsonl")) if r["event"] == "command" and r["verdict"] == "FAIL"}
if got != want:
    for line in sorted(set(got) | set(want)):
        if got.get(line) != want.get(line):
            print("records_hints: line %d: error %r, expected %r" % (line, got.get(line), want.get(line)))
    sys.exit(1)
lines = [(r["script"], r["line"], r["command"]) for r in map(json.loads, open("options.jsonl")) if r["event"] == "command"]
if lines != [("-p", 1, "open sim"), ("-p", 2, "ident"), ("-c", 1, "rmem 8000 1"), ("-c", 2, 'print "two  blanks"')]:
    print("records_hints: records of -p and -c: %r" % lines)
    sys.exit(1)
PY
