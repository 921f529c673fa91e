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
