// The PASS/FAIL reporting of the console: a line in the PASS/FAIL log and the
// coloured banner after every command, while reporting is on (pfl_on .. pfl_off).
#pragma once

// Reports a command result (0 PASS, anything else FAIL): PASS/FAIL log line and
// the coloured banner, when reporting is on.
void report_result(int result);

// pfl_file: the log name (up to 255 characters; longer names are cut). An open
// log keeps writing to its file until it is closed.
void set_pass_fail_log_name(const char* name);
// pfl_on: starts the named file afresh (a warning when there is no name or it
// does not open) and switches reporting on. The file is held until pfl_off:
// -1 after an error line when another run holds it, else 0.
int open_pass_fail_log();
// pfl_off: closes the PASS/FAIL log if open and switches reporting off.
void close_pass_fail_log();
// At program end: flushes and closes whatever log is still open (this one and
// the cmdline log).
void close_logs();
