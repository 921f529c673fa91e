#!/usr/bin/env bash
# Stations killed (SIGKILL) at many moments around prog_serial: before the
# number is taken, just after, and at points through its write into flash.
# Every number that may have reached a board was announced before the write
# ("prog_serial: serial N taken"); after each kill the counter file is whole
# and past every such number, and the next station gets a number no killed
# one can have written. The counter keeps its permissions through all of it.
set -u
chmod 640 counter
python3 - <<'PY' || exit 1
import json, os, re, signal, subprocess, sys

def fail(why):
    print("serial_kill:", why)
    sys.exit(1)

with open("station.jtag", "w") as f:
    f.write("open sim\nident\nerase_main\nserial_file counter\ndebug 6\nprog_serial 8000\ndebug 3\nquit\n")
env = {"PATH": os.environ["PATH"], "HOME": os.getcwd(), "TMP": os.getcwd() + "/tmp",
       "QV16SIM": os.environ.get("QV16SIM", ""), "JTAG_RESULT_LOG": "records.jsonl"}
for v in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
    if v in os.environ:
        env[v] = os.environ[v]
taken_line = re.compile(r"^prog_serial: serial (\d+) taken$")

def counter():
    text = open("counter", "rb").read()
    if not re.fullmatch(rb"\d+\n", text):
        fail("the counter file is not one number: %r" % text)
    return int(text)

taken = []
# Where to kill: after the prog_serial line's parameter trace (before or while
# the number is taken), or a number of trace lines after it was taken: the
# write into flash takes some 550, so the last kill comes after the run.
kills = [("before", 0)] + [("after", n) for n in (0, 1, 3, 10, 30, 100, 200, 300, 400, 500, 540, 5000)]
for when, lines in kills:
    before = counter()
    p = subprocess.Popen([os.environ["QV16JTAG"], "-f", "station.jtag"], env=env, stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, errors="replace")
    armed, left = when == "after", None
    for line in p.stderr:
        line = line.rstrip("\n")
        m = taken_line.match(line)
        if m:
            taken.append(int(m.group(1)))
        if when == "before" and line.startswith("execute_command: Parameters"):
            break
        if armed and m:
            left = lines
        if left is not None:
            if left == 0:
                break
            left -= 1
    p.send_signal(signal.SIGKILL)
    p.wait()
    p.stderr.close()
    now = counter()
    if taken and now <= max(taken):
        fail("killed %s %d: counter %d, but %d was taken" % (when, lines, now, max(taken)))
    if now not in (before, before + 1):
        fail("killed %s %d: counter went from %d to %d" % (when, lines, before, now))
if len(set(taken)) != len(taken) or len(taken) < len(kills) - 1:
    fail("numbers taken: %r" % taken)
recorded = [json.loads(l)["serial"] for l in open("records.jsonl") if '"event":"serial"' in l]
if not set(taken) <= set(recorded):
    fail("numbers taken but not in the records: %r (recorded %r)" % (sorted(set(taken) - set(recorded)), recorded))
nxt = counter()
r = subprocess.run([os.environ["QV16JTAG"], "-f", "station.jtag"], env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, errors="replace")
got = [int(m.group(1)) for m in map(taken_line.match, r.stderr.splitlines()) if m]
if got != [nxt] or nxt in taken or "Serial number %d " % nxt not in r.stderr:
    fail("the station after the kills took %r (counter was %d, taken before %r)" % (got, nxt, taken))
if counter() != nxt + 1:
    fail("counter %d after the last station, expected %d" % (counter(), nxt + 1))
PY
[ "$(stat -c %a counter)" = 640 ] || { echo "serial_kill: the counter's permissions became $(stat -c %a counter)"; exit 1; }
