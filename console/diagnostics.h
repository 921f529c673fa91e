// Leveled diagnostics and the two console logs: every text the program prints,
// apart from the prompt, goes through dbg_print. Used by every layer.
#pragma once
#include <cstdint>

// Message levels; a message is shown when its level is below debug_level.
//   0 command output, 1 errors and listings, 2 command-line errors,
//   3 call and progress traces, 4 parameter traces and INFO, 5 every data shift.
extern unsigned debug_level;

// Prints the formatted text to standard error (and the cmdline log when open)
// if level < debug_level. Adds nothing: the format carries its own "\n".
void dbg_print(unsigned level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Reports a command result (0 PASS, anything else FAIL): PASS/FAIL log line and
// the coloured banner, when reporting is on.
void report_result(int result);

// Bodies of log_on and pfl_on.
void open_cmdline_log();
void open_pass_fail_log();

// Log names (up to 255 characters; longer names are cut) for log_file and
// pfl_file. An open log keeps writing to its file until it is closed.
void set_cmdline_log_name(const char* name);
void set_pass_fail_log_name(const char* name);
// log_off: closes the cmdline log if open; the name stays.
void close_cmdline_log();
// pfl_off: closes the PASS/FAIL log if open and switches reporting off.
void close_pass_fail_log();
// At program end: flushes and closes whatever log is still open.
void close_logs();
