// The PASS/FAIL reporting: a line in the PASS/FAIL log and the coloured banner
// for every command while reporting is on. Prints through the diagnostics.
#include "console/pass_fail_log.h"
#include "diag/diagnostics.h"
#include "platform/console_color.h"
#include "platform/output_file.h"
#include <cstdio>

constexpr size_t LOG_NAME_SIZE = 256;   // up to 255 characters and a terminator

static char  pass_fail_log_name[LOG_NAME_SIZE];
static FILE* pass_fail_log_file;
static bool  reporting = false;                        // pfl_on switches it on, pfl_off off
static char  pass_fail_log_open_name[LOG_NAME_SIZE];   // the file open now
static bool  pass_fail_log_write_failed;               // warned once per opened file

void set_pass_fail_log_name(const char* name) {
    snprintf(pass_fail_log_name, sizeof pass_fail_log_name, "%s", name ? name : "");
}

// Each pfl_on after a pfl_off starts the file afresh. Reporting goes on even
// without a file: the banners then show on the console alone. The file is held
// by this run while it is on, and written through an append handle: two runs
// that name one file would otherwise overwrite each other's verdicts, so the
// second one is refused and its pfl_on FAILs.
int open_pass_fail_log() {
    int result = 0;
    if (!pass_fail_log_file) {
        if (pass_fail_log_name[0] == '\0') {
            dbg_print(1, "WARNING: Missing PASS/FAIL log file name !\n");
        } else {
            int status         = OUTPUT_FAILED;
            pass_fail_log_file = output_open_log(pass_fail_log_name, true, &status);
            if (status == OUTPUT_HELD) {
                char shown[LOG_NAME_SIZE * 4];
                dbg_print(1, "ERROR: PASS/FAIL log file \"%s\" is held by another run !\n",
                          dbg_printable(pass_fail_log_name, shown, sizeof shown));
                result = -1;
            } else if (!pass_fail_log_file) {
                dbg_print(1, "WARNING: Failed to open PASS/FAIL log file !\n");
                if (status == OUTPUT_NOT_REGULAR) warn_not_regular(pass_fail_log_name);
            }
            snprintf(pass_fail_log_open_name, sizeof pass_fail_log_open_name, "%s", pass_fail_log_name);
            pass_fail_log_write_failed = false;
        }
    }
    reporting = true;
    return result;
}

static void close_pass_fail_file() {
    if (!pass_fail_log_file) return;
    fclose(pass_fail_log_file);
    pass_fail_log_file = nullptr;
}

void close_pass_fail_log() {
    close_pass_fail_file();
    reporting = false;
}

void close_logs() {
    close_cmdline_log();
    close_pass_fail_file();
}

// The colour is switched even when the level filter hides the banner, so the
// terminal always returns to normal.
void report_result(int result) {
    if (!reporting) return;
    bool pass = result == 0;
    if (pass_fail_log_file) {
        bool written = fputs(pass ? "PASS\n" : "FAIL\n", pass_fail_log_file) >= 0;
        // A verdict that does not reach the file is lost for production: say so once per file.
        if ((fflush(pass_fail_log_file) != 0 || !written) && !pass_fail_log_write_failed) {
            pass_fail_log_write_failed = true;
            dbg_print(1, "WARNING: Failed to write PASS/FAIL log file \"%s\" !\n", pass_fail_log_open_name);
        }
    }
    console_color_set(pass ? COLOR_PASS : COLOR_FAIL);
    dbg_print(1, pass ? "[JTAG CMD PASS]\n" : "[JTAG CMD FAIL]\n");
    console_color_set(COLOR_NORMAL);
}
