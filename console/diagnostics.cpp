// Leveled diagnostics on standard error with their copy in the cmdline log,
// and the PASS/FAIL reporting: a line in the PASS/FAIL log and the coloured
// banner. Every layer prints through here; it rests on the platform only.
#include "console/diagnostics.h"
#include "platform/console_color.h"
#include <cstdarg>
#include <cstdio>
#include <cstring>

unsigned debug_level = 3;

constexpr size_t LOG_NAME_SIZE = 256;   // up to 255 characters and a terminator

struct LogFile {
    char  name[LOG_NAME_SIZE];
    FILE* file;
};

static LogFile cmdline_log;
static LogFile pass_fail_log;
static bool    reporting = false;   // pfl_on switches it on, pfl_off off

void dbg_print(unsigned level, const char* format, ...) {
    if (level >= debug_level) return;
    va_list ap;
    va_start(ap, format);
    if (cmdline_log.file) {
        va_list copy;
        va_copy(copy, ap);
        vfprintf(cmdline_log.file, format, copy);
        va_end(copy);
        // Kept current so that nothing is lost if the program is stopped.
        fflush(cmdline_log.file);
    }
    vfprintf(stderr, format, ap);
    va_end(ap);
}

static void set_name(LogFile& log, const char* name) {
    snprintf(log.name, sizeof log.name, "%s", name ? name : "");
}

static void close_log(LogFile& log) {
    if (!log.file) return;
    fclose(log.file);
    log.file = nullptr;
}

void set_cmdline_log_name(const char* name) { set_name(cmdline_log, name); }
void set_pass_fail_log_name(const char* name) { set_name(pass_fail_log, name); }

void open_cmdline_log() {
    if (cmdline_log.file) return;
    if (cmdline_log.name[0] == '\0') {
        dbg_print(1, "WARNING: Missing cmdline log file name !\n");
        return;
    }
    cmdline_log.file = fopen(cmdline_log.name, "a");
    if (!cmdline_log.file) dbg_print(1, "WARNING: Failed to open cmdline log file !\n");
}

// Each pfl_on after a pfl_off starts the file afresh. Reporting goes on even
// without a file: the banners then show on the console alone.
void open_pass_fail_log() {
    if (!pass_fail_log.file) {
        if (pass_fail_log.name[0] == '\0') {
            dbg_print(1, "WARNING: Missing PASS/FAIL log file name !\n");
        } else {
            pass_fail_log.file = fopen(pass_fail_log.name, "w");
            if (!pass_fail_log.file) dbg_print(1, "WARNING: Failed to open PASS/FAIL log file !\n");
        }
    }
    reporting = true;
}

void close_cmdline_log() { close_log(cmdline_log); }

void close_pass_fail_log() {
    close_log(pass_fail_log);
    reporting = false;
}

void close_logs() {
    close_log(cmdline_log);
    close_log(pass_fail_log);
}

// The colour is switched even when the level filter hides the banner, so the
// terminal always returns to normal.
void report_result(int result) {
    if (!reporting) return;
    bool pass = result == 0;
    if (pass_fail_log.file) {
        fputs(pass ? "PASS\n" : "FAIL\n", pass_fail_log.file);
        fflush(pass_fail_log.file);
    }
    console_color_set(pass ? COLOR_PASS : COLOR_FAIL);
    dbg_print(1, pass ? "[JTAG CMD PASS]\n" : "[JTAG CMD FAIL]\n");
    console_color_set(COLOR_NORMAL);
}
