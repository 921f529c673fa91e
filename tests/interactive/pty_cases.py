#!/usr/bin/env python3
"""Interactive cases: qv16jtag at a terminal (a pseudo-terminal), typed at as a
person would. Each `case_NAME` function is one ctest test, interactive_NAME.
Usage: pty_cases.py NAME   (QV16JTAG, QV16SIM name the programs)
"""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pty_session import CTRL_C, CTRL_D, CTRL_U, ENTER, TAB, UP, Failure, Session

PROMPT = r"JTAG_CMD > "


SESSIONS = []


def start(work, args=(), env=None, stderr_to=None):
    base = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": work,
        "TMP": os.path.join(work, "tmp"),
        "TERM": "vt100",
        "QV16SIM": os.environ["QV16SIM"],
    }
    for v in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
        if v in os.environ:
            base[v] = os.environ[v]
    base.update(env or {})
    SESSIONS.append(Session(os.path.abspath(os.environ["QV16JTAG"]), args, base, work, stderr_to))
    return SESSIONS[-1]


def check(condition, what):
    if not condition:
        raise Failure(what)


def case_history_and_completion(work):
    s = start(work)
    s.expect(PROMPT)
    s.send(b"print hello" + ENTER)
    s.expect(r"\nhello \n")
    s.expect(PROMPT)
    s.send(UP + ENTER)                      # the line again, from the history
    s.expect(r"\nhello \n")
    s.expect(PROMPT)
    s.send(b"pri" + TAB + b"completed" + ENTER)   # "print " completed from the table
    s.expect(r"\ncompleted \n")
    s.expect(PROMPT)
    s.send(b"rm" + TAB)                     # ambiguous: the names are listed
    s.expect(r"rmab  rmem  rmemb")
    s.send(CTRL_U + b"quit" + ENTER)
    check(s.wait() == 0, "exit status %s after quit" % s.status)
    with open(os.path.join(work, ".qv16jtag_history"), errors="replace") as f:
        history = f.read().replace("\\040", " ")   # the editor's file writes blanks as \040
    check("print hello" in history and "quit" in history, "history file lacks the lines:\n" + history)

    # A new run finds the history of the last one.
    s = start(work)
    s.expect(PROMPT)
    s.send(UP + UP + ENTER)                 # quit, then "print completed"
    s.expect(r"\ncompleted \n")
    s.send(b"quit" + ENTER)
    check(s.wait() == 0, "exit status %s" % s.status)


def case_history_file_bounded(work):
    # A history file of 600 lines (the editor's own format) is cut to the last
    # 500 when the next run saves it; the file is the user's alone.
    path = os.path.join(work, ".qv16jtag_history")
    with open(path, "w") as f:
        f.write("_HiStOrY_V2_\n" + "".join("print\\040old%d\n" % i for i in range(600)))
    s = start(work)
    s.expect(PROMPT)
    s.send(UP + ENTER)                      # the newest old line
    s.expect(r"\nold599 \n")
    s.send(b"print new" + ENTER)
    s.expect(r"\nnew \n")
    s.send(b"quit" + ENTER)
    check(s.wait() == 0, "exit status %s" % s.status)
    lines = read(work, ".qv16jtag_history").splitlines()[1:]
    check(len(lines) == 500, "%d lines kept, expected 500" % len(lines))
    # The recalled line is the same as the last one: it is not kept twice.
    check(lines[-3:] == ["print\\040old599", "print\\040new", "quit"], "newest lines: %s" % lines[-4:])
    os.remove(path)
    s = start(work)
    s.expect(PROMPT)
    s.send(b"quit" + ENTER)
    check(s.wait() == 0, "exit status %s" % s.status)
    check(os.stat(path).st_mode & 0o777 == 0o600, "a new history file has mode %o" % (os.stat(path).st_mode & 0o777))


def case_long_line_in_pieces(work):
    # As from a script: 255 characters run as one line, the rest as the next.
    s = start(work)
    s.expect(PROMPT)
    s.send(b"print " + b"a" * 249 + b"b" * 45 + ENTER)
    s.expect(r"\n" + "a" * 249 + r" \n")
    s.expect(r'Unknown command "' + "b" * 45 + '"')
    s.expect(PROMPT)
    s.send(b"quit" + ENTER)
    check(s.wait() == 0, "exit status %s" % s.status)


def case_ctrl_c_at_prompt(work):
    s = start(work, env={"JTAG_EXIT_STATUS": "1"})
    s.expect(PROMPT)
    s.send(b"print abandoned")
    s.expect(r"print abandoned")
    s.send(CTRL_C)
    s.expect(PROMPT)
    s.send(b"print kept" + ENTER)
    s.expect(r"\nkept \n")
    s.expect(PROMPT)
    s.send(CTRL_D)
    check(s.wait() == 0, "exit status %s: Ctrl-C at the prompt stops nothing" % s.status)
    check("abandoned \n" not in s.text(), "the abandoned line was run")


def write_image(path, start=0x8000, end=0x10000):
    """Intel HEX of pseudo-random bytes filling start .. end - 1 (main flash by default)."""
    import random
    rnd = random.Random(17)
    with open(path, "w") as f:
        for a in range(start, end, 16):
            rec = bytes([16, a >> 8, a & 0xFF, 0]) + bytes(rnd.randrange(256) for _ in range(16))
            f.write(":%s%02X\n" % (rec.hex().upper(), -sum(rec) & 0xFF))
        f.write(":00000001FF\n")


LONG_RUN = """log_file run.log
log_on
pfl_file run.pfl
pfl_on
open sim
ident
erase_main
prog_file big.hex
print not reached
quit
"""
# Each reply of the simulator is held back, so that programming takes seconds.
SLOW_SIM = "--latency-us 8000 --stats stats.txt"


def long_run(work):
    write_image(os.path.join(work, "big.hex"))
    with open(os.path.join(work, "run.jtag"), "w") as f:
        f.write(LONG_RUN)
    return start(work, ["-f", "run.jtag"], env={"QV16SIM_OPTIONS": SLOW_SIM})


def read(work, name):
    with open(os.path.join(work, name), errors="replace") as f:
        return f.read()


def case_ctrl_c_during_prog_file(work):
    s = long_run(work)
    s.expect(r"prog_file: [1-9][0-9]* of 32768 bytes, [0-9.]+ kB/s, .* left")   # the progress line
    sims = s.children()
    check(len(sims) == 1, "simulator children: %s" % sims)
    s.send(CTRL_C)
    s.expect(r"ERROR: interrupted by user !\n")
    s.expect(r"\[JTAG CMD FAIL\]")
    check(s.wait() == 130, "exit status %s after Ctrl-C, expected 130" % s.status)
    check("not reached" not in s.text(), "the script went on after Ctrl-C")
    pfl = read(work, "run.pfl").split()
    check(pfl == ["PASS"] * 4 + ["FAIL"], "PASS/FAIL log %s: prog_file must be the one FAIL, last" % pfl)
    check("powered_at_exit 0" in read(work, "stats.txt"), "the supply was left on:\n" + read(work, "stats.txt"))
    check(not os.path.exists("/proc/%d" % sims[0]), "the simulator %d is still there" % sims[0])
    log = read(work, "run.log")
    check("interrupted by user" in log and "[JTAG CMD FAIL]" in log, "the cmdline log lacks the FAIL:\n" + log)
    check(" of 32768 bytes" not in log, "the progress line reached the cmdline log")


def case_second_ctrl_c_ends_at_once(work):
    s = long_run(work)
    s.expect(r"prog_file: [1-9][0-9]* of 32768 bytes")
    s.send(CTRL_C + CTRL_C)
    check(s.wait() == 130, "exit status %s after two Ctrl-C, expected 130" % s.status)
    check("not reached" not in s.text(), "the script went on after Ctrl-C")


def case_progress_never_in_a_pipe(work):
    # The same long run with standard error to a file: the terminal and the
    # file see the messages, never the progress line.
    write_image(os.path.join(work, "big.hex"))
    with open(os.path.join(work, "run.jtag"), "w") as f:
        f.write(LONG_RUN)
    s = start(work, ["-f", "run.jtag"], env={"QV16SIM_OPTIONS": SLOW_SIM}, stderr_to=os.path.join(work, "err.txt"))
    check(s.wait() == 0, "exit status %s" % s.status)
    err = read(work, "err.txt")
    check("not reached" in err and "bytes" not in err, "standard error to a file:\n" + err)
    check("bytes" not in s.text() and "bytes" not in read(work, "run.log"), "a progress line was shown")


def case_ctrl_c_writes_board_record(work):
    # The run that Ctrl-C ends still leaves its board record: FAIL, with the
    # interrupted prog_file as its one FAIL, after every command's record.
    import json
    write_image(os.path.join(work, "big.hex"))
    with open(os.path.join(work, "run.jtag"), "w") as f:
        f.write(LONG_RUN)
    s = start(work, ["-f", "run.jtag"], env={"QV16SIM_OPTIONS": SLOW_SIM, "JTAG_RESULT_LOG": "records.jsonl"})
    s.expect(r"prog_file: [1-9][0-9]* of 32768 bytes")
    s.send(CTRL_C)
    check(s.wait() == 130, "exit status %s after Ctrl-C, expected 130" % s.status)
    records = [json.loads(l) for l in read(work, "records.jsonl").splitlines()]
    commands = [(r.get("command"), r["verdict"]) for r in records[:-1]]
    check(commands[-1] == ("prog_file big.hex", "FAIL") and len(commands) == 8,
          "command records %s: prog_file must be the last, FAIL" % commands)
    board = records[-1]
    check((board["event"], board["verdict"], board["pass"], board["fail"]) == ("board", "FAIL", 7, 1),
          "board record %s" % board)


CASES = {name[5:]: f for name, f in globals().items() if name.startswith("case_")}


def run_cases(cases, program, prefix, argv):
    """Runs the case argv[1] of `cases` (name -> function of the work folder)
    in a fresh work folder with a tmp/ in it; 0, 1 when it failed, 2 when no
    such case is named."""
    if len(argv) != 2 or argv[1] not in cases:
        print("usage: %s {%s}" % (program, ",".join(sorted(cases))), file=sys.stderr)
        return 2
    work = tempfile.mkdtemp(prefix=prefix)
    os.mkdir(os.path.join(work, "tmp"))
    try:
        cases[argv[1]](work)
    except Failure as e:
        print("%s: %s" % (argv[1], e))
        if SESSIONS:
            print("--- what the terminal showed ---\n" + SESSIONS[-1].text())
        return 1
    finally:
        for s in SESSIONS:
            s.kill()
        shutil.rmtree(work, ignore_errors=True)
    return 0


def main():
    return run_cases(CASES, "pty_cases.py", "qv16pty.", sys.argv)


if __name__ == "__main__":
    sys.exit(main())
