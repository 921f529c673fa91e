#!/usr/bin/env bash
# The records of the run, read as JSON Lines by python and by jq.
set -u
python3 - <<'PY' || exit 1
import hashlib, json, re, sys

def fail(why):
    print("records_fields:", why)
    sys.exit(1)

lines = open("records.jsonl", "rb").read().decode("utf-8").splitlines()
records = [json.loads(l) for l in lines]
if records[0].get("station") != "before":
    fail("the earlier record is gone: the file was truncated")
records = records[1:]
commands = [r for r in records if r["event"] == "command"]
boards = [r for r in records if r["event"] == "board"]
if len(boards) != 1 or records[-1] is not boards[0]:
    fail("not one board record at the end: %r" % boards)

def sha(path):
    return hashlib.sha256(open(path, "rb").read()).hexdigest()

#        script        line  command                      verdict  error                                                        file
want = [("script.jtag", 6,  "open ttyUSB9",               "PASS", None,                                                         None),
         ("script.jtag", 7,  "ident",                      "PASS", None,                                                         None),
         ("script.jtag", 8,  "erase_main",                 "PASS", None,                                                         None),
         ("script.jtag", 9,  "prog_file blink.hex",        "PASS", None,                                                         "blink.hex"),
         ("script.jtag", 10, "verify_file blink.hex",      "PASS", None,                                                         "blink.hex"),
         ("script.jtag", 11, "read_file 8000 10 out.hex",  "PASS", None,                                                         "out.hex"),
         ("inner.jtag",  1,  "print inner",                "PASS", None,                                                         None),
         ("inner.jtag",  2,  "rmem 1000 1",                "PASS", None,                                                         None),
         ("inner.jtag",  3,  "inner_bogus",                "FAIL", 'execute_command: Unknown command "inner_bogus" !',          None),
         ("script.jtag", 12, "source inner.jtag",          "PASS", None,                                                         None),
         ("script.jtag", 13, "bogus",                      "FAIL", 'execute_command: Unknown command "bogus" !',                None),
         ("script.jtag", 14, "rmem 1000",                  "FAIL", "extract_cmd_args: Unexpected number of arguments !",         None),
         ("script.jtag", 15, "debug 0",                    "PASS", None,                                                         None),
         ("script.jtag", 16, "hidden",                     "FAIL", 'execute_command: Unknown command "hidden" !',               None),
         ("script.jtag", 17, "debug 3",                    "PASS", None,                                                         None),
         ("script.jtag", 18, " print tabs become blanks",  "PASS", None,                                                         None),
         ("script.jtag", 19, 'print "not closed',          "FAIL", "ERROR: a double quote is not closed; the line is not run !", None),
         ("script.jtag", 20, "quit",                       "PASS", None,                                                         None)]
if len(commands) != len(want):
    fail("%d command records, expected %d" % (len(commands), len(want)))
time = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")
keys = ["event", "time", "run", "station", "port", "device", "script", "line", "command", "verdict", "ms", "error", "serial"]
for r, (script, line, command, verdict, error, file) in zip(commands, want):
    got = (r.get("script"), r.get("line"), r.get("command"), r.get("verdict"), r.get("error"), r.get("file"))
    if got != (script, line, command, verdict, error, file):
        fail("record %r, expected %r" % (got, (script, line, command, verdict, error, file)))
    missing = [k for k in keys if k not in r]
    if missing:
        fail("%r lacks %s" % (command, missing))
    if not time.match(r["time"]) or not isinstance(r["ms"], int) or r["ms"] < 0:
        fail("%r: time %r, ms %r" % (command, r["time"], r["ms"]))
    if r["station"] != 'line-3 "east"' or r["port"] != "sim" or r["serial"] is not None:
        fail("%r: station %r, port %r, serial %r" % (command, r["station"], r["port"], r["serial"]))
    if r["device"] != (None if command.startswith("open") else "ZD6410B"):
        fail("%r: device %r" % (command, r["device"]))
    if file and r.get("sha256") != sha(file):
        fail("%r: sha256 %r, the file's is %s" % (command, r.get("sha256"), sha(file)))
    if not file and "sha256" in r:
        fail("%r: a sha256 without a file" % command)
b = boards[0]
got = (b["verdict"], b["pass"], b["fail"], b["serial"], b["station"], b["port"], b["device"])
if got != ("FAIL", 13, 5, None, 'line-3 "east"', "sim", "ZD6410B"):
    fail("board record %r" % (got,))
if not time.match(b["time"]) or b["ms"] < sum(c["ms"] for c in commands if c["script"] == "script.jtag"):
    fail("board time %r, ms %r" % (b["time"], b["ms"]))
PY
# The README's one-liner: the stations whose board FAILed.
[ "$(jq -r 'select(.event == "board" and .verdict == "FAIL") | .station' records.jsonl)" = 'line-3 "east"' ] ||
  { echo "records_fields: jq does not list the failed board"; exit 1; }
