// Leveled diagnostics on standard error with their copy in the cmdline log.
// Every layer prints through here.
#include "diag/diagnostics.h"
#include "diag/progress.h"
#include <cstdarg>
#include <cstdio>

unsigned debug_level = 3;

constexpr size_t LOG_NAME_SIZE = 256;   // up to 255 characters and a terminator

static char  cmdline_log_name[LOG_NAME_SIZE];
static FILE* cmdline_log_file;

void dbg_print(unsigned level, const char* format, ...) {
    if (level >= debug_level) return;
    va_list ap;
    va_start(ap, format);
    if (cmdline_log_file) {
        va_list copy;
        va_copy(copy, ap);
        vfprintf(cmdline_log_file, format, copy);
        va_end(copy);
        // Kept current so that nothing is lost if the program is stopped.
        fflush(cmdline_log_file);
    }
    progress_erase();
    vfprintf(stderr, format, ap);
    va_end(ap);
}

bool dbg_shown(unsigned level) { return level < debug_level; }

void set_cmdline_log_name(const char* name) {
    snprintf(cmdline_log_name, sizeof cmdline_log_name, "%s", name ? name : "");
}

void open_cmdline_log() {
    if (cmdline_log_file) return;
    if (cmdline_log_name[0] == '\0') {
        dbg_print(1, "WARNING: Missing cmdline log file name !\n");
        return;
    }
    cmdline_log_file = fopen(cmdline_log_name, "a");
    if (!cmdline_log_file) dbg_print(1, "WARNING: Failed to open cmdline log file !\n");
}

void close_cmdline_log() {
    if (!cmdline_log_file) return;
    fclose(cmdline_log_file);
    cmdline_log_file = nullptr;
}
