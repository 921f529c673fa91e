// Banner colours on a POSIX terminal: ANSI escape sequences on standard error.
#include "platform/console_color.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

// clang-format off
static const char* const ESCAPE[] = {
    "\033[92m",   // COLOR_PASS: bright green
    "\033[91m",   // COLOR_FAIL: bright red
    "\033[0m",    // COLOR_NORMAL: attributes reset
};
// clang-format on

// NO_COLOR counts only when it holds something; a terminal that says it is
// dumb takes no escapes.
static bool color_wanted() {
    const char* no_color = getenv("NO_COLOR");
    const char* term     = getenv("TERM");
    return (!no_color || !*no_color) && !(term && strcmp(term, "dumb") == 0);
}

bool console_color_active() { return color_wanted() && isatty(fileno(stderr)); }

void console_color_set(ConsoleColor color) {
    if (!console_color_active()) return;
    fputs(ESCAPE[color], stderr);
    fflush(stderr);
}
