// Terminal tests on POSIX: isatty on the standard descriptors, the width from
// TIOCGWINSZ.
#include "platform/terminal.h"
#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>

constexpr int DEFAULT_COLUMNS = 80;

bool terminal_interactive() { return isatty(STDIN_FILENO) && isatty(STDOUT_FILENO); }

bool terminal_stderr() { return isatty(STDERR_FILENO); }

int terminal_stderr_columns() {
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return DEFAULT_COLUMNS;
    return size.ws_col;
}

// Carriage return, the text, and "erase to the end of the line" for whatever
// a longer earlier text left.
void terminal_status_show(const char* text) {
    int width = terminal_stderr_columns() - 1;
    fprintf(stderr, "\r%.*s\033[K", width > 0 ? width : 0, text);
    fflush(stderr);
}

void terminal_status_clear() {
    fputs("\r\033[K", stderr);
    fflush(stderr);
}
