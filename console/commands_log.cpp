// The console commands of the diagnostics: debug level, print, and switching
// the cmdline log and the PASS/FAIL log. Every one of them PASSes but a pfl_on
// that finds its file held by another run; a log that cannot be opened shows
// a warning only (diagnostics.cpp).
#include "console/command_table.h"
#include "console/console.h"
#include "console/pass_fail_log.h"
#include "diag/diagnostics.h"

// Any 16-bit level is kept; everything above 6 shows all messages.
int cmd_debug() {
    debug_level = param[0].hex;
    return 0;
}

int cmd_print() {
    dbg_print(0, "%s\n", param[0].str);
    return 0;
}

int cmd_log_file() {
    set_cmdline_log_name(param[0].str);
    return 0;
}

int cmd_log_on() {
    open_cmdline_log();
    return 0;
}

int cmd_log_off() {
    close_cmdline_log();
    return 0;
}

int cmd_pfl_file() {
    set_pass_fail_log_name(param[0].str);
    return 0;
}

// FAILs only when another run holds the file: the clash shows in both runs' verdicts.
int cmd_pfl_on() { return open_pass_fail_log(); }

int cmd_pfl_off() {
    close_pass_fail_log();
    return 0;
}
