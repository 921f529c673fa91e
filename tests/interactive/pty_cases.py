#!/usr/bin/env python3
"""Interactive cases: qv16jtag at a terminal (a pseudo-terminal), typed at as a
person would. Each `case_NAME` function is one ctest test, interactive_NAME.
Usage: pty_cases.py NAME   (QV16JTAG, QV16SIM name the programs)
"""
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pty_session import CTRL_C, CTRL_D, CTRL_U, ENTER, TAB, UP, Failure, Session

PROMPT = r"JTAG_CMD > "


SESSIONS = []


def start(work, args=(), env=None, stderr_to=None, stdin_from=None):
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
    SESSIONS.append(Session(os.path.abspath(os.environ["QV16JTAG"]), args, base, work, stderr_to, stdin_from))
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


HOME_KEY, END_KEY, DELETE_KEY, LEFT = b"\x1b[H", b"\x1b[F", b"\x1b[3~", b"\x1b[D"


def case_editing_keys_and_editrc(work):
    # Home, End and Delete edit the line; ~/.editrc is read as by every
    # libedit program (here it binds Ctrl-T to the start of the line).
    with open(os.path.join(work, ".editrc"), "w") as f:
        f.write("bind ^T ed-move-to-beg\n")
    s = start(work)
    s.expect(PROMPT)
    for keys, shown in ((b"int home" + HOME_KEY + b"pr", "home"),
                        (b"print en" + HOME_KEY + END_KEY + b"d", "end"),
                        (b"print dxelete" + LEFT * 6 + DELETE_KEY, "delete"),
                        (b"int editrc" + b"\x14" + b"pr", "editrc")):
        s.send(keys + ENTER)
        s.expect(r"\n%s \n" % shown)
        s.expect(PROMPT)
    s.send(b"quit" + ENTER)
    check(s.wait() == 0, "exit status %s" % s.status)


def case_editing_tab_completes_files_and_lists_commands(work):
    # Tab after a file command completes the file name (quoting one with a
    # blank); Tab on an empty line lists every command, sorted, in columns.
    os.mkdir(os.path.join(work, "my scripts"))
    with open(os.path.join(work, "my scripts", "hello there.jtag"), "w") as f:
        f.write("print sourced ok\n")
    s = start(work)
    s.expect(PROMPT)
    s.send(b"source my" + TAB)              # the word becomes "my scripts/ (quoted: it has a blank)
    s.expect(r'"my scripts/')
    s.send(b"he" + TAB)                     # the file, its closing quote and a blank
    s.expect(r'hello there.jtag" ')
    s.send(ENTER)
    s.expect(r"\nsourced ok \n")
    s.expect(PROMPT)
    s.send(TAB)
    listing = s.expect(r"\n(close .*\n(?:.*\n)*?)[^\n]*" + PROMPT).group(1)   # the prompt after the terminal's padding
    rows = listing.split("\n")[:-1]
    names = sorted(set(listing.split()))
    check(len(rows) > 3 and all(len(r) <= 100 for r in rows), "not in columns of the 100-column terminal:\n" + listing)
    for name in ("close", "erase_mpage", "help", "prog_file", "quit", "wreg"):
        check(name in names, "%s not listed:\n%s" % (name, listing))
    column = [r.split()[0] for r in rows]
    check(column == sorted(column), "the first column is not sorted:\n" + listing)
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
    check(s.wait() == 1, "exit status %s, not the 1 of the unknown command's FAIL" % s.status)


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


def poll_until(done, what, seconds=60):
    """Polls DONE until it holds; fails with WHAT once SECONDS have passed."""
    deadline = time.monotonic() + seconds
    while not done():
        check(time.monotonic() < deadline, what)
        time.sleep(0.002)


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
    # Standard error is the terminal: its banners are coloured, the log's never.
    check(b"\x1b[91m[JTAG CMD FAIL]" in s.out, "the terminal's FAIL banner is not coloured")
    check("\x1b" not in log, "a terminal control sequence reached the cmdline log:\n" + repr(log))


def thaw_and_wait(sim, sim_end):
    """Lets the frozen simulator go on (the system may have done so already,
    as its process group lost the tool) and waits for it to end."""
    try:
        os.kill(sim, signal.SIGCONT)
    except ProcessLookupError:
        pass
    check(select.select([sim_end], [], [], 60)[0], "the simulator did not end with the tool")


def case_second_ctrl_c_ends_at_once(work):
    # The simulator goes silent on a sign and says when the tool waits for a
    # reply it will not get, so the tool cannot act on the first Ctrl-C before
    # the second comes (an exchange gives up only after 10 s of silence). The
    # second ends the tool at once: no FAIL line, no final close (the supply is
    # still on when the simulator ends after the tool).
    write_image(os.path.join(work, "big.hex"))
    with open(os.path.join(work, "run.jtag"), "w") as f:
        f.write(LONG_RUN)
    s = start(work, ["-f", "run.jtag"], env={"QV16SIM_OPTIONS": SLOW_SIM + " --fault silent-on=silent.txt"})
    s.expect(r"prog_file: [1-9][0-9]* of 32768 bytes")
    sim = s.children()[0]
    sim_end = os.pidfd_open(sim)
    open(os.path.join(work, "silent.txt"), "w").close()
    poll_until(lambda: "silent" in read(work, "silent.txt"), "the simulator did not go silent")
    s.interrupt()
    s.interrupt()
    check(s.wait() == 130, "exit status %s after two Ctrl-C, expected 130" % s.status)
    check("interrupted by user" not in s.text() and "[JTAG CMD FAIL]" not in s.text(),
          "the tool went on after the second Ctrl-C")
    check("FAIL" not in read(work, "run.pfl") and "[JTAG CMD FAIL]" not in read(work, "run.log"),
          "a FAIL was logged after the second Ctrl-C")
    check(select.select([sim_end], [], [], 60)[0], "the simulator did not end with the tool")
    check("powered_at_exit 1" in read(work, "stats.txt"), "the final close reached the simulator")

    # A second Ctrl-C once the run is stopping: the first came between two
    # lines of a pipe, the final close waits on the frozen simulator, and the
    # second ends the tool there, long before the close could give up on it.
    stdin, lines = os.pipe()
    s = start(work, env={"QV16SIM_OPTIONS": "--stats stats.txt"}, stdin_from=stdin)
    os.write(lines, b"open sim\nprint first\n")
    s.expect(r"first \n")
    sim = s.children()[0]
    sim_end = os.pidfd_open(sim)
    os.kill(sim, signal.SIGSTOP)
    s.interrupt()
    os.close(lines)
    s.expect(r"ERROR: interrupted by user !\n")
    s.interrupt()
    check(s.wait() == 130, "exit status %s after two Ctrl-C, expected 130" % s.status)
    after = s.text()[s.seen:]
    check(after.strip() in ("", "JTAG_CMD >"), "the close went on after the second Ctrl-C:\n" + after)
    # The close it was in would give up on the silent simulator after 10 s,
    # in the link log: it was not seen to that end.
    link = read(work, os.path.join("tmp", "korjtaginterface.log"))
    check("Giving up" not in link, "the close went on after the second Ctrl-C:\n" + link[-400:])
    thaw_and_wait(sim, sim_end)


def case_ctrl_c_between_lines_stops_the_run(work):
    # Lines that come slowly, from a script that is a FIFO (-f) and from a
    # pipe on standard input: Ctrl-C while the tool waits for the next line
    # ends the run there. That line is not run, the final close switches the
    # supply off, the board record is FAIL and the exit status 130.
    import json
    for args in (["-f", "run.jtag"], []):
        for name in ("run.jtag", "stats.txt", "records.jsonl"):
            if os.path.exists(os.path.join(work, name)):
                os.remove(os.path.join(work, name))
        env = {"QV16SIM_OPTIONS": "--stats stats.txt", "JTAG_RESULT_LOG": "records.jsonl"}
        if args:
            os.mkfifo(os.path.join(work, "run.jtag"))
            s = start(work, args, env=env)
            lines = os.open(os.path.join(work, "run.jtag"), os.O_WRONLY)
        else:
            stdin, lines = os.pipe()
            s = start(work, args, env=env, stdin_from=stdin)
        os.write(lines, b"open sim\nprint first\n")
        s.expect(r"first \n")
        # Its record is written once its verdict stands: a Ctrl-C before that
        # would come during the line, not between two.
        poll_until(lambda: '"command":"print first"' in read(work, "records.jsonl"),
                   "no record of the line before Ctrl-C")
        s.interrupt()
        os.write(lines, b"print not reached\n")
        os.close(lines)
        s.expect(r"ERROR: interrupted by user !\n")
        what = "-f FIFO" if args else "a pipe"
        check(s.wait() == 130, "exit status %s after Ctrl-C between lines of %s, expected 130" % (s.status, what))
        check("not reached" not in s.text(), "the line after Ctrl-C ran, from %s" % what)
        check("powered_at_exit 0" in read(work, "stats.txt"), "the supply was left on, with %s" % what)
        board = json.loads(read(work, "records.jsonl").splitlines()[-1])
        check((board["event"], board["verdict"], board["pass"]) == ("board", "FAIL", 2),
              "board record %s, with %s" % (board, what))


def case_ctrl_c_stops_every_gang_station(work):
    # A gang of two on slowed simulators; Ctrl-C at the terminal once both
    # stations are programming the flash (their cmdline logs say so): each one
    # stops as one tool stops, with prog_file its last line and a FAIL, its
    # supply off, and the gang says so and exits 130.
    write_image(os.path.join(work, "big.hex"))
    with open(os.path.join(work, "run.jtag"), "w") as f:
        f.write(LONG_RUN)
    s = start(work, ["--gang", "sim,sim", "-f", "run.jtag"], env={"QV16SIM_OPTIONS": SLOW_SIM})
    run = os.path.join(work, s.expect(r"gang: 2 stations in (gang-[0-9-]+)\r?\n").group(1))
    stations = [os.path.join(run, "station-%d" % n) for n in (1, 2)]
    poll_until(lambda: all(os.path.exists(os.path.join(d, "run.log")) and "calling funclet prog ..." in read(d, "run.log")
                           for d in stations), "the stations did not begin to program the flash")
    s.send(CTRL_C)
    check(s.wait() == 130, "exit status %s after Ctrl-C, expected 130" % s.status)
    for n, d in enumerate(stations, 1):
        check(re.search(r"station %d +sim +FAIL .*\(interrupted\)" % n, s.text()), "no line of station %d" % n)
        pfl = read(d, "run.pfl").split()
        check(pfl == ["PASS"] * 4 + ["FAIL"], "station %d's PASS/FAIL log %s: prog_file must be the one FAIL" % (n, pfl))
        check("powered_at_exit 0" in read(d, "stats.txt"), "station %d left the supply on" % n)
        check("not reached" not in read(d, "qv16jtag.out"), "station %d went on after Ctrl-C" % n)
    check("gang: 0 PASS, 2 FAIL in " in s.text(), "no summary of 2 FAIL")


def case_progress_never_in_a_pipe(work):
    # The same long run with standard error to a file: the terminal and the
    # file see the messages, never the progress line.
    write_image(os.path.join(work, "big.hex"))
    with open(os.path.join(work, "run.jtag"), "w") as f:
        f.write(LONG_RUN)
    s = start(work, ["-f", "run.jtag"], env={"QV16SIM_OPTIONS": SLOW_SIM}, stderr_to=os.path.join(work, "err.txt"))
    check(s.wait() == 0, "exit status %s" % s.status)
    err = read(work, "err.txt")
    # The progress line counts "N of 32768 bytes"; prog_file's own line of what
    # it did says "32,768 bytes" and is no progress line.
    progress = re.compile(r" of [0-9]+ bytes")
    check("not reached" in err and not progress.search(err), "standard error to a file:\n" + err)
    check(not progress.search(s.text()) and not progress.search(read(work, "run.log")), "a progress line was shown")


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


SMALL_HEX = ":10800000112233445566778899AABBCCDDEEFF0078\n:00000001FF\n"


def case_ctrl_c_at_prompt_stops_only_the_command(work):
    # At the prompt Ctrl-C stops the command typed (and a script it sources):
    # it FAILs, the prompt comes back, and the same session, port and
    # identification go on working.
    write_image(os.path.join(work, "big.hex"))
    with open(os.path.join(work, "small.hex"), "w") as f:
        f.write(SMALL_HEX)
    with open(os.path.join(work, "inner.jtag"), "w") as f:
        f.write("prog_file big.hex\nprint inner not reached\n")
    s = start(work, env={"QV16SIM_OPTIONS": SLOW_SIM, "JTAG_EXIT_STATUS": "1"})
    s.expect(PROMPT)
    for line in ("pfl_file run.pfl", "pfl_on", "open sim", "ident", "erase_main"):
        s.send(line.encode() + ENTER)
        s.expect(PROMPT)
    for typed in ("prog_file big.hex", "source inner.jtag"):
        s.send(typed.encode() + ENTER)
        s.expect(r"prog_file: [1-9][0-9]* of 32768 bytes")
        sims = s.children()
        s.send(CTRL_C)
        s.expect(r"ERROR: interrupted by user !\n")
        s.expect(r"\[JTAG CMD FAIL\]")
        s.expect(PROMPT)
        check(s.children() == sims and len(sims) == 1, "simulator %s, before Ctrl-C %s" % (s.children(), sims))
    for line in ("ident", "erase_main", "prog_file small.hex", "verify_file small.hex", "rmem 8000 8"):
        s.send(line.encode() + ENTER)
        s.expect(r"\[JTAG CMD (PASS|FAIL)\]")
        s.expect(PROMPT)
    check(re.search(r"\[0x8000\] = +0x2211\n.*\[0x8002\] = +0x4433\n", s.text()), "rmem after the Ctrl-C did not read the program")
    s.send(b"quit" + ENTER)
    check(s.wait() == 1, "exit status %s: a FAIL and then quit is 1" % s.status)
    check("not reached" not in s.text(), "the sourced script went on after Ctrl-C")
    pfl = read(work, "run.pfl").split()
    check(pfl == ["PASS"] * 4 + ["FAIL"] * 3 + ["PASS"] * 6,
          "PASS/FAIL log %s: prog_file, the sourced prog_file and its source line FAIL" % pfl)
    check("powered_at_exit 0" in read(work, "stats.txt"), "the supply was left on")


def case_ctrl_c_in_a_sourced_script_fails_the_source_line(work):
    # In a script Ctrl-C ends the run; the source line around the stopped
    # command FAILs too, in the PASS/FAIL log as on the terminal.
    write_image(os.path.join(work, "big.hex"))
    with open(os.path.join(work, "inner.jtag"), "w") as f:
        f.write("prog_file big.hex\nprint inner not reached\n")
    with open(os.path.join(work, "run.jtag"), "w") as f:
        f.write(LONG_RUN.replace("prog_file big.hex", "source inner.jtag"))
    s = start(work, ["-f", "run.jtag"], env={"QV16SIM_OPTIONS": SLOW_SIM})
    s.expect(r"prog_file: [1-9][0-9]* of 32768 bytes")
    s.send(CTRL_C)
    s.expect(r"ERROR: interrupted by user !\n")
    check(s.wait() == 130, "exit status %s after Ctrl-C, expected 130" % s.status)
    check("not reached" not in s.text(), "the scripts went on after Ctrl-C")
    check(s.text().count("[JTAG CMD FAIL]") == 2, "two FAIL banners expected:\n" + s.text())
    pfl = read(work, "run.pfl").split()
    check(pfl == ["PASS"] * 4 + ["FAIL", "FAIL"], "PASS/FAIL log %s: prog_file and source must FAIL" % pfl)


def case_ctrl_c_during_ident_says_so_first(work):
    # Ctrl-C while ident runs: "interrupted by user" is the first line after
    # it, ahead of what the stopped identification prints, there is no "could
    # not find device" and no record dump, and the result record's error is
    # that line. The prompt comes back and a second ident identifies the chip.
    import json
    s = start(work, env={"QV16SIM_OPTIONS": SLOW_SIM, "JTAG_RESULT_LOG": "records.jsonl"})
    s.expect(PROMPT)
    s.send(b"open sim" + ENTER)
    s.expect(PROMPT)
    s.send(b"ident" + ENTER)
    s.expect(r"Identified CPU version")
    seen = len(s.text())
    s.send(CTRL_C)
    s.expect(r"ERROR: interrupted by user !\n")
    s.expect(PROMPT)
    after = s.text()[seen:]
    check(re.match(r"\s*(\^C)?\s*ERROR: interrupted by user !\n", after), "not the first line after Ctrl-C:\n" + after)
    check("Could not find device" not in after and "MSP430_Identify START" not in after,
          "the stopped ident went on to say:\n" + after)
    s.send(b"ident" + ENTER)
    s.expect(r"MSP430_Identify END")
    s.expect(PROMPT)
    s.send(b"quit" + ENTER)
    check(s.wait() == 1, "exit status %s: the stopped ident FAILed" % s.status)
    records = [json.loads(l) for l in read(work, "records.jsonl").splitlines()]
    first = [r for r in records if r.get("command") == "ident"][0]
    check((first["verdict"], first["error"]) == ("FAIL", "ERROR: interrupted by user !"), "ident record %s" % first)


def case_termination_signals_end_the_run_safely(work):
    # SIGTERM and SIGHUP stop as Ctrl-C does in a script: the command FAILs
    # ("terminated"), the final close switches the supply off, the simulator
    # ends, and the status is 143 or 129. At the idle prompt they end the run too.
    write_image(os.path.join(work, "big.hex"))
    with open(os.path.join(work, "run.jtag"), "w") as f:
        f.write(LONG_RUN)
    for sig, status, name in ((signal.SIGTERM, 143, "SIGTERM"), (signal.SIGHUP, 129, "SIGHUP")):
        s = start(work, ["-f", "run.jtag"], env={"QV16SIM_OPTIONS": SLOW_SIM})
        s.expect(r"prog_file: [1-9][0-9]* of 32768 bytes")
        sims = s.children()
        os.kill(s.pid, sig)
        s.expect(r"ERROR: terminated \(%s.*\) !\n" % name)
        check(s.wait() == status, "exit status %s after %s, expected %d" % (s.status, name, status))
        check("not reached" not in s.text(), "the script went on after " + name)
        pfl = read(work, "run.pfl").split()
        check(pfl == ["PASS"] * 4 + ["FAIL"], "PASS/FAIL log %s after %s" % (pfl, name))
        check("powered_at_exit 0" in read(work, "stats.txt"), "the supply was left on after " + name)
        check(not os.path.exists("/proc/%d" % sims[0]), "the simulator is still there after " + name)
        s = start(work)
        s.expect(PROMPT)
        os.kill(s.pid, sig)
        check(s.wait() == status, "exit status %s after %s at the prompt" % (s.status, name))
        # Stopped during the open (its supply settling takes many slow
        # exchanges): the close still leaves the target unpowered.
        os.remove(os.path.join(work, "stats.txt"))
        s = start(work, ["-f", "run.jtag"], env={"QV16SIM_OPTIONS": SLOW_SIM})
        s.expect(r"JTAG: sim => USB => ATMEL selected.")
        os.kill(s.pid, sig)
        check(s.wait() == status, "exit status %s after %s during open" % (s.status, name))
        check("powered_at_exit 0" in read(work, "stats.txt"), "the supply was left on after %s during open" % name)


def case_closed_stderr_pipe_does_not_end_the_run(work):
    # qv16jtag -f s.jtag 2>&1 | head: once the reader is gone the messages are
    # dropped, and the script and its PASS/FAIL log still run to the end.
    with open(os.path.join(work, "run.jtag"), "w") as f:
        f.write(LONG_RUN.replace("prog_file big.hex", "prog_file small.hex\nverify_file small.hex"))
    with open(os.path.join(work, "small.hex"), "w") as f:
        f.write(SMALL_HEX)
    env = {"PATH": os.environ.get("PATH", ""), "HOME": work, "TMP": os.path.join(work, "tmp"),
           "QV16SIM": os.environ["QV16SIM"], "JTAG_EXIT_STATUS": "1"}
    for v in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
        if v in os.environ:
            env[v] = os.environ[v]
    read_end, write_end = os.pipe()
    os.close(read_end)   # nobody reads: every write to it fails
    p = subprocess.Popen([os.environ["QV16JTAG"], "-f", "run.jtag"], cwd=work, env=env,
                         stdin=subprocess.DEVNULL, stdout=write_end, stderr=write_end)
    os.close(write_end)
    check(p.wait(timeout=120) == 0, "exit status %s with a closed pipe" % p.returncode)
    pfl = read(work, "run.pfl").split()
    check(pfl == ["PASS"] * 8, "PASS/FAIL log %s" % pfl)


def case_tty_by_any_name_is_a_serial_port(work):
    # A udev-style symlink to a tty (here to a simulator's pseudo-terminal)
    # opens the USB adapter, whatever its name.
    sim = subprocess.Popen([os.environ["QV16SIM"]], stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
    port = sim.stdout.readline().decode().strip()
    link = os.path.join(work, "qv16-station-1")
    os.symlink(port, link)
    with open(os.path.join(work, "run.jtag"), "w") as f:
        f.write("open %s\nident\nclose\nquit\n" % link)
    env = {"PATH": os.environ.get("PATH", ""), "HOME": work, "TMP": os.path.join(work, "tmp"), "JTAG_EXIT_STATUS": "1"}
    for v in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
        if v in os.environ:
            env[v] = os.environ[v]
    run = subprocess.run([os.environ["QV16JTAG"], "-f", "run.jtag"], cwd=work, env=env, stdin=subprocess.DEVNULL,
                         capture_output=True, text=True, timeout=120)
    sim.wait(timeout=60)
    check("JTAG: %s => USB => ATMEL selected." % link in run.stderr, "no USB adapter on %s:\n%s" % (link, run.stderr))
    check(run.returncode == 0 and "ZD6410B" in run.stderr, "status %d:\n%s" % (run.returncode, run.stderr))


CASES = {name[5:]: f for name, f in globals().items() if name.startswith("case_")}
# History, completion and editing keys: only the line editor (libedit) has them.
EDITOR_ONLY = re.compile(r"(history|editing)_")
SKIPPED = 77


def run_cases(cases, program, prefix, argv):
    """Runs the case argv[1] of `cases` (name -> function of the work folder)
    in a fresh work folder with a tmp/ in it; 0, 1 when it failed, 2 when no
    such case is named, 77 (Skipped) when it cannot run in this build."""
    if len(argv) != 2 or argv[1] not in cases:
        print("usage: %s {%s}" % (program, ",".join(sorted(cases))), file=sys.stderr)
        return 2
    if EDITOR_ONLY.match(argv[1]) and os.environ.get("QV16_LINE_EDITOR", "libedit") != "libedit":
        print("%s: skipped: this qv16jtag is built without libedit (QV16_LIBEDIT=OFF, or libedit-dev "
              "missing), so its prompt has no history, completion or editing keys" % argv[1])
        return SKIPPED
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
