#!/usr/bin/env python3
"""Ctrl-C under wine: the long run of tests/interactive/pty_cases.py (a 32 KB
prog_file against a slowed simulator) by qv16jtag.exe, which qv16_ctrl_c.exe
starts on a console of its own and sends CTRL_C_EVENT once the cmdline log
shows the flash being programmed. Each `case_NAME` function is one ctest test,
win_NAME.
Usage: ctrl_c_cases.py NAME   (QV16_WINE, QV16_WINE_PREFIX, QV16_CTRL_C and
QV16JTAG_EXE name wine, its prefix and the programs)
"""
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "interactive"))
from pty_cases import LONG_RUN, SLOW_SIM, check, read, run_cases, write_image

PROGRAMMING = "calling funclet prog ..."   # in the cmdline log once prog_file writes the flash
INTERRUPTED = "ERROR: interrupted by user !"


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def run(work, signs, args=("-f", "run.jtag"), script=LONG_RUN, sim=SLOW_SIM, drive=None, extra_env=None):
    """qv16jtag.exe ARGS (-f run.jtag) with one Ctrl-C after each (file, text)
    sign, the simulator given SIM: the sender's report (the tool's exit status,
    its children left) and what the tool printed. DRIVE, when given, is called
    with the sender's process while it runs, to make signs; EXTRA_ENV is set
    for the tool besides."""
    write_image(os.path.join(work, "big.hex"))
    with open(os.path.join(work, "run.jtag"), "w") as f:
        f.write(script)
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": work,
        "WINEPREFIX": os.environ["QV16_WINE_PREFIX"],
        "WINEDEBUG": "-all",
        "WINETMP": windows_path(os.path.join(work, "tmp")),   # TMP as the Windows program sees it
        "QV16_NO_MESSAGE_BOX": "1",
        "QV16SIM_OPTIONS": sim,
        "JTAG_EXIT_STATUS": "1",
    }
    env.update(extra_env or {})
    command = [os.environ["QV16_WINE"], os.environ["QV16_CTRL_C"], "out.txt"]
    for sign in signs:
        command += sign
    command += ["--", os.environ["QV16JTAG_EXE"], *args]
    # To a file: every program wine starts keeps the standard error of the one
    # that started it, and the console's host may outlive the run.
    with open(os.path.join(work, "report.txt"), "wb") as report_file:
        sender = subprocess.Popen(command, cwd=work, env=env, stdin=subprocess.DEVNULL, stdout=report_file,
                                  stderr=subprocess.STDOUT)
        try:
            if drive:
                drive(sender)
            status = sender.wait(timeout=250)
        except subprocess.TimeoutExpired:
            sender.kill()
            sender.wait()
            status = "timed out"
    report = read(work, "report.txt").replace("\r", "")
    out = read(work, "out.txt").replace("\r", "") if os.path.exists(os.path.join(work, "out.txt")) else ""
    check(status == 0, "qv16_ctrl_c (%s):\n%s\n--- qv16jtag ---\n%s" % (status, report, out))
    return report, out


def read_if(work, name):
    return read(work, name) if os.path.exists(os.path.join(work, name)) else ""


def wait_until(done, sender, seconds=60):
    """Polls DONE until it holds: false when the sender ended first or SECONDS passed."""
    end = time.monotonic() + seconds
    while not done():
        if sender.poll() is not None or time.monotonic() > end:
            return False
        time.sleep(0.002)
    return True


def wine_process(work, name):
    """The Linux process number of the Windows program NAME running in WORK, or None."""
    where = os.path.realpath(work)
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.readlink("/proc/%s/cwd" % pid) == where and read("/proc/" + pid, "comm").strip() == name:
                return int(pid)
        except OSError:
            continue
    return None


def sigint_pending(pid):
    """True while a SIGINT waits to be taken by the process or one of its threads."""
    try:
        places = ["/proc/%d/status" % pid] + ["/proc/%d/task/%s/status" % (pid, t)
                                               for t in os.listdir("/proc/%d/task" % pid)]
        for place in places:
            with open(place) as f:
                for line in f:
                    if line.startswith(("SigPnd:", "ShdPnd:")) and int(line.split()[1], 16) & (1 << (signal.SIGINT - 1)):
                        return True
    except OSError:   # it has ended
        pass
    return False


def case_ctrl_c_during_prog_file(work):
    report, out = run(work, [("run.log", PROGRAMMING)])
    check("exit status 130\n" in report, "after Ctrl-C, expected exit status 130:\n" + report)
    check("children 1, running 0\n" in report, "the simulator is still there, or was not seen:\n" + report)
    check(INTERRUPTED + "\n" in out and "[JTAG CMD FAIL]" in out, "no FAIL for the Ctrl-C:\n" + out)
    check("not reached" not in out, "the script went on after Ctrl-C:\n" + out)
    pfl = read(work, "run.pfl").split()
    check(pfl == ["PASS"] * 4 + ["FAIL"], "PASS/FAIL log %s: prog_file must be the one FAIL, last" % pfl)
    check("powered_at_exit 0" in read(work, "stats.txt"), "the supply was left on:\n" + read(work, "stats.txt"))
    log = read(work, "run.log")
    check(INTERRUPTED in log and "[JTAG CMD FAIL]" in log, "the cmdline log lacks the FAIL:\n" + log)


def case_second_ctrl_c_ends_at_once(work):
    # Two Ctrl-Cs while prog_file waits for a reply that the simulator, gone
    # silent on a sign, never gives: the tool cannot act on the first before
    # the second comes (an exchange gives up only after 10 s of silence). The
    # second ends it at once: no "interrupted" line, no FAIL, no verdict for
    # prog_file in the PASS/FAIL log (the simulator, in the tool's job, ends
    # with it and writes no figures).
    silent = os.path.join(work, "silent.txt")

    def press_twice(sender):
        if not wait_until(lambda: PROGRAMMING in read_if(work, "run.log"), sender):
            return
        tool = wine_process(work, "qv16jtag.exe")
        open(silent, "w").close()   # the simulator answers no more, and says so in the file
        if tool is None or not wait_until(lambda: "pressed 1" in read_if(work, "report.txt"), sender):
            return
        # Wine passes each Ctrl-C on as a SIGINT: two that come while the tool
        # waits for the processor would be one. The second goes once the first is taken.
        wait_until(lambda: not sigint_pending(tool), sender, 10)
        with open(os.path.join(work, "press.txt"), "w") as f:
            f.write("again")

    report, out = run(work, [("silent.txt", "silent"), ("press.txt", "again")],
                      sim=SLOW_SIM + " --fault silent-on=silent.txt", drive=press_twice)
    check("pressed 2\n" in report, "the second Ctrl-C was not sent:\n" + report)
    check("exit status 130\n" in report, "after two Ctrl-C, expected exit status 130:\n" + report)
    check("children 1, running 0\n" in report, "the simulator is still there, or was not seen:\n" + report)
    check("not reached" not in out, "the script went on after Ctrl-C:\n" + out)
    check(INTERRUPTED not in out and "[JTAG CMD FAIL]" not in out, "the tool went on after the second Ctrl-C:\n" + out)
    pfl = read(work, "run.pfl").split()
    check(pfl == ["PASS"] * 4, "PASS/FAIL log %s: the second Ctrl-C leaves prog_file without a verdict" % pfl)


def case_ctrl_c_stops_every_gang_station(work):
    # A gang of two: Ctrl-C on the console once both stations program the
    # flash (their cmdline logs say so) reaches each station, which stops as
    # one tool stops (its last command FAILs, the supply goes off); the gang
    # ends with 130 and no station is left.
    def stations():
        runs = [d for d in os.listdir(work) if d.startswith("gang-")]
        return [os.path.join(work, runs[0], "station-%d" % n) for n in (1, 2)] if runs else []

    def press_once_both_program(sender):
        # The stations start together but need not keep step: a Ctrl-C that
        # came while one of them was still between two lines would leave it
        # no command to FAIL.
        def both_program():
            folders = stations()
            return folders and all(PROGRAMMING in read_if(d, "run.log") for d in folders)

        if wait_until(both_program, sender):
            with open(os.path.join(work, "press.txt"), "w") as f:
                f.write("go")

    report, out = run(work, [("press.txt", "go")], ("--gang", "sim,sim", "-f", "run.jtag"),
                      drive=press_once_both_program)
    check("exit status 130\n" in report, "after Ctrl-C, expected exit status 130:\n" + report)
    check("children 2, running 0\n" in report, "a station is still there, or was not seen:\n" + report)
    check("gang: 0 PASS, 2 FAIL in " in out, "no summary of two FAILs:\n" + out)
    runs = [d for d in os.listdir(work) if d.startswith("gang-")]
    check(len(runs) == 1, "run folders: %s" % runs)
    for n in (1, 2):
        station = os.path.join(work, runs[0], "station-%d" % n)
        pfl = read(station, "run.pfl").split()
        check(pfl[-1:] == ["FAIL"] and "FAIL" not in pfl[:-1], "station %d's PASS/FAIL log %s" % (n, pfl))
        check("powered_at_exit 0" in read(station, "stats.txt"), "station %d left the supply on" % n)
        check("not reached" not in read(station, "qv16jtag.out"), "station %d went on after Ctrl-C" % n)


def case_ctrl_c_ends_a_lock_wait(work):
    # Another run (qv16_lock_holder.exe) holds the counter's lock, then the
    # records file's: the tool says after a second what it waits for, and
    # Ctrl-C then ends the wait at once, while the lock is still held: exit
    # status 130, the counter as it was, no record of a number and no half
    # record in the file.
    board = "open sim\nident\nserial_file counter.txt\nprog_serial 1000\nquit\n"
    waits = (("counter.txt.lock", "prog_serial: waiting for the lock "),
             ("records.jsonl", 'waiting for the lock of result log file "records.jsonl"'))
    for n, (lock, sign) in enumerate(waits):
        with open(os.path.join(work, "counter.txt"), "w") as f:
            f.write("700\n")
        held, release = "held-%d.txt" % n, "release-%d.txt" % n
        holder = subprocess.Popen([os.environ["QV16_WINE"], os.environ["QV16_LOCK_HOLDER"], lock, held, release],
                                  cwd=work, env={"PATH": os.environ.get("PATH", ""), "HOME": work, "WINEDEBUG": "-all",
                                                 "WINEPREFIX": os.environ["QV16_WINE_PREFIX"]},
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            check(wait_until(lambda: read_if(work, held) == "held", holder), "the lock holder did not take " + lock)
            records_before = read_if(work, "records.jsonl")
            report, out = run(work, [("out.txt", sign)], script=board, sim="",
                              extra_env={"JTAG_RESULT_LOG": "records.jsonl"})
            check(holder.poll() is None, "the holder let go before the tool ended")
        finally:
            open(os.path.join(work, release), "w").close()
            holder.wait(timeout=60)
        check("exit status 130\n" in report, "Ctrl-C during the wait for %s, expected exit status 130:\n%s" % (lock, report))
        check(read(work, "counter.txt") == "700\n", "the counter moved: %r" % read(work, "counter.txt"))
        check("Serial number" not in out, "a number was taken:\n" + out)
        records = read_if(work, "records.jsonl")
        check(records == "" or records.endswith("\n"), "a record was half written:\n" + records[-300:])
        check('"event":"serial"' not in records, "a number has a record:\n" + records)
        if lock == "records.jsonl":
            check(records == records_before, "records were written while their lock was held:\n" + records)


CASES = {name[5:]: f for name, f in globals().items() if name.startswith("case_")}


def main():
    return run_cases(CASES, "ctrl_c_cases.py", "qv16ctrlc.", sys.argv)


if __name__ == "__main__":
    sys.exit(main())
