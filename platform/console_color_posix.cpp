// Banner colours on a POSIX terminal: ANSI escape sequences on standard error.
#include "platform/console_color.h"
#include <cstdio>
#include <unistd.h>

// clang-format off
static const char* const ESCAPE[] = {
    "\033[92m",   // COLOR_PASS: bright green
    "\033[91m",   // COLOR_FAIL: bright red
    "\033[0m",    // COLOR_NORMAL: attributes reset
};
// clang-format on

bool console_color_active() { return console_color_wanted() && isatty(fileno(stderr)); }

void console_color_set(ConsoleColor color) {
    if (!console_color_active()) return;
    fputs(ESCAPE[color], stderr);
    fflush(stderr);
}
