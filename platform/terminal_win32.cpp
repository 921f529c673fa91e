// Terminal tests on Windows: a standard handle is a terminal when it is a
// console (GetConsoleMode succeeds). The status line is redrawn with a
// carriage return and blanks, which every console understands.
#include "platform/terminal.h"
#include <cstdio>
#include <cstring>
#include <windows.h>

constexpr int DEFAULT_COLUMNS = 80;

static bool is_console(DWORD which) {
    HANDLE h    = GetStdHandle(which);
    DWORD  mode = 0;
    return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode);
}

bool terminal_interactive() { return is_console(STD_INPUT_HANDLE) && is_console(STD_OUTPUT_HANDLE); }

bool terminal_stderr() { return is_console(STD_ERROR_HANDLE); }

int terminal_stderr_columns() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return DEFAULT_COLUMNS;
    int columns = info.srWindow.Right - info.srWindow.Left + 1;
    return columns > 0 ? columns : DEFAULT_COLUMNS;
}

static int shown_length = 0;   // characters of the status line on the screen

void terminal_status_show(const char* text) {
    int width  = terminal_stderr_columns() - 1;
    int length = int(strlen(text));
    if (length > width) length = width > 0 ? width : 0;
    int pad = shown_length > length ? shown_length - length : 0;
    fprintf(stderr, "\r%.*s%*s", length, text, pad, "");
    if (pad > 0) fprintf(stderr, "\r%.*s", length, text);
    fflush(stderr);
    shown_length = length;
}

void terminal_status_clear() {
    fprintf(stderr, "\r%*s\r", shown_length, "");
    fflush(stderr);
    shown_length = 0;
}
