#!/usr/bin/env bash
# Another run holds a lock (here this script, by flock): the counter's, while
# prog_serial would take a number, or the records file's, while a record
# would be written. After a second of waiting the tool says what it waits
# for; Ctrl-C, SIGTERM and SIGHUP then end the wait at once, while the lock
# is still held: the run stops with its status, no number is taken, the
# counter stays, and the records file holds whole records only (none of a
# number). Once the lock frees, a waiting run goes on and takes its number.
set -u
python3 - <<'PY' || exit 1
import fcntl, json, os, select, signal, subprocess, sys, time

def fail(why):
    print("lock_wait_stopped:", why)
    sys.exit(1)

env = {"PATH": os.environ["PATH"], "HOME": os.getcwd(), "TMP": os.getcwd() + "/tmp",
       "QV16SIM": os.environ.get("QV16SIM", ""), "JTAG_RESULT_LOG": "records.jsonl", "JTAG_EXIT_STATUS": "1"}
for v in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
    if v in os.environ:
        env[v] = os.environ[v]
with open("board.jtag", "w") as f:
    f.write("open sim\nident\nserial_file counter.txt\nprog_serial 1000\nquit\n")
with open("counter.txt", "w") as f:
    f.write("700\n")

def start():
    return subprocess.Popen([os.environ["QV16JTAG"], "-f", "board.jtag"], env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

def wait_for_line(p, text, seconds=60):
    """The tool's messages up to the line that holds TEXT; fails when it does not come within SECONDS."""
    seen, end = b"", time.monotonic() + seconds
    while text.encode() not in seen:
        left = end - time.monotonic()
        if left <= 0 or not select.select([p.stderr], [], [], left)[0]:
            p.kill()
            fail("no %r within %d s:\n%s" % (text, seconds, seen.decode(errors="replace")))
        chunk = os.read(p.stderr.fileno(), 65536)
        if not chunk:
            fail("the tool ended before %r:\n%s" % (text, seen.decode(errors="replace")))
        seen += chunk
    return seen.decode(errors="replace")

def ended(p, seconds=30):
    try:
        rest = p.communicate(timeout=seconds)[1].decode(errors="replace")
    except subprocess.TimeoutExpired:
        p.kill()
        fail("the tool went on waiting after the request")
    return p.returncode, rest

def records():
    text = open("records.jsonl", encoding="utf-8").read() if os.path.exists("records.jsonl") else ""
    if text and not text.endswith("\n"):
        fail("a record was half written: %r" % text[-200:])
    return [json.loads(l) for l in text.splitlines()]

COUNTER_WAIT = 'prog_serial: waiting for the lock "%s/counter.txt.lock" of serial file "counter.txt", which another run holds ...' % os.path.realpath(".")
RECORDS_WAIT = 'waiting for the lock of result log file "records.jsonl", which another run holds ...'
REQUESTS = ((signal.SIGINT, 130), (signal.SIGTERM, 143), (signal.SIGHUP, 129))

def counter_run(before):
    """The stopped run's records: its commands up to the FAILed prog_serial and its FAIL board, no number."""
    run = records()[len(before):]
    events = [r["event"] for r in run]
    return events == ["command"] * 4 + ["board"] and run[3]["verdict"] == "FAIL" and run[-1]["verdict"] == "FAIL"

def no_records(before):
    return records() == before

#        lock held            the wait said      what ends it                                                       records after
WAITS = (("counter.txt.lock", COUNTER_WAIT, "ERROR: prog_serial: stopped waiting for the lock",                   counter_run),
         ("records.jsonl",    RECORDS_WAIT, 'WARNING: stopped waiting for result log file "records.jsonl"', no_records))
for lock, wait, stopped, records_ok in WAITS:
    for sig, status in REQUESTS:
        before = records()
        with open(lock, "a") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            p = start()
            wait_for_line(p, wait)
            p.send_signal(sig)
            got, rest = ended(p)
        what = "%s held, %s" % (lock, sig.name)
        if got != status:
            fail("%s: exit status %s, expected %d:\n%s" % (what, got, status, rest))
        if stopped not in rest:
            fail("%s: no word of the stopped wait:\n%s" % (what, rest))
        if open("counter.txt").read() != "700\n":
            fail("%s: the counter moved to %r" % (what, open("counter.txt").read()))
        if not records_ok(before):
            fail("%s: records %r" % (what, records()[len(before):]))

# The lock frees during the wait: the run goes on, takes 700 and says so in its records.
held = open("counter.txt.lock", "a")
fcntl.flock(held, fcntl.LOCK_EX)
p = start()
wait_for_line(p, COUNTER_WAIT)
held.close()
got, rest = ended(p, 120)
if got != 0 or "Serial number 700 " not in rest:
    fail("after the lock freed: status %s\n%s" % (got, rest))
if [r["serial"] for r in records() if r["event"] == "serial"] != [700]:
    fail("serial records %r" % [r for r in records() if r["event"] == "serial"])
PY
