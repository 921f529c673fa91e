// Placeholder diagnostics until the console is built.
#include "console/diagnostics.h"
#include <cstdarg>
#include <cstdio>

unsigned debug_level = 3;

void dbg_print(unsigned level, const char* format, ...) {
    if (level >= debug_level) return;
    va_list ap;
    va_start(ap, format);
    vfprintf(stderr, format, ap);
    va_end(ap);
}
void report_result(int) {}
void open_cmdline_log() {}
void open_pass_fail_log() {}
