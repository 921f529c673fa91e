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
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "interactive"))
from pty_cases import LONG_RUN, SLOW_SIM, check, read, run_cases, write_image

PROGRAMMING = "calling funclet prog ..."   # in the cmdline log once prog_file writes the flash
INTERRUPTED = "ERROR: interrupted by user !"


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def run(work, signs, args=("-f", "run.jtag"), script=LONG_RUN):
    """qv16jtag.exe ARGS (-f run.jtag) with one Ctrl-C after each (file, text)
    sign: the sender's report (the tool's exit status, its children left) and
    what the tool printed."""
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
        "QV16SIM_OPTIONS": SLOW_SIM,
        "JTAG_EXIT_STATUS": "1",
    }
    command = [os.environ["QV16_WINE"], os.environ["QV16_CTRL_C"], "out.txt"]
    for sign in signs:
        command += sign
    command += ["--", os.environ["QV16JTAG_EXE"], *args]
    # To a file: every program wine starts keeps the standard error of the one
    # that started it, and the console's host may outlive the run.
    with open(os.path.join(work, "report.txt"), "wb") as report_file:
        try:
            status = subprocess.run(command, cwd=work, env=env, stdin=subprocess.DEVNULL, stdout=report_file,
                                    stderr=subprocess.STDOUT, timeout=250).returncode
        except subprocess.TimeoutExpired:
            status = "timed out"
    report = read(work, "report.txt").replace("\r", "")
    out = read(work, "out.txt").replace("\r", "") if os.path.exists(os.path.join(work, "out.txt")) else ""
    check(status == 0, "qv16_ctrl_c (%s):\n%s\n--- qv16jtag ---\n%s" % (status, report, out))
    return report, out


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
    # Two Ctrl-Cs back to back once the flash routine runs: the first waits
    # there for the routine's run to end, and the second ends the tool at
    # once, before anything acts on the first: no "interrupted" line, no FAIL,
    # no verdict for prog_file in the PASS/FAIL log; the simulator goes too.
    report, out = run(work, [("run.log", PROGRAMMING), ("run.log", PROGRAMMING)])
    check("exit status 130\n" in report, "after two Ctrl-C, expected exit status 130:\n" + report)
    check("children 1, running 0\n" in report, "the simulator is still there, or was not seen:\n" + report)
    check("not reached" not in out, "the script went on after Ctrl-C:\n" + out)
    check(INTERRUPTED not in out and "[JTAG CMD FAIL]" not in out, "the tool went on after the second Ctrl-C:\n" + out)
    pfl = read(work, "run.pfl").split()
    check(pfl == ["PASS"] * 4, "PASS/FAIL log %s: the second Ctrl-C leaves prog_file without a verdict" % pfl)


def case_ctrl_c_stops_every_gang_station(work):
    # A gang of two, both stations' cmdline logs in one file beside the
    # script: Ctrl-C on the console once the flash is being programmed reaches
    # each station, which stops as one tool stops (its last command FAILs,
    # the supply goes off); the gang ends with 130 and no station is left.
    log = windows_path(os.path.join(work, "run.log"))
    script = LONG_RUN.replace("log_file run.log", "log_file " + log)
    report, out = run(work, [("run.log", PROGRAMMING)], ("--gang", "sim,sim", "-f", "run.jtag"), script)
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


CASES = {name[5:]: f for name, f in globals().items() if name.startswith("case_")}


def main():
    return run_cases(CASES, "ctrl_c_cases.py", "qv16ctrlc.", sys.argv)


if __name__ == "__main__":
    sys.exit(main())
