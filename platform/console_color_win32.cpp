// Banner colours on a Windows console. Colour goes to standard error only when
// it is a console (GetConsoleMode succeeds) and NO_COLOR is unset or empty and TERM is not "dumb". A console
// that takes virtual-terminal sequences gets the same escapes as a POSIX
// terminal; an older one gets SetConsoleTextAttribute with the classic
// attributes 10 (bright green), 12 (bright red) and 7 (normal).
#include "platform/console_color.h"
#include <cstdio>
#include <windows.h>

// clang-format off
static const char* const ESCAPE[] = {
    "\033[92m",   // COLOR_PASS: bright green
    "\033[91m",   // COLOR_FAIL: bright red
    "\033[0m",    // COLOR_NORMAL: attributes reset
};
// clang-format on
// clang-format off
static const WORD ATTRIBUTE[] = {
    FOREGROUND_GREEN | FOREGROUND_INTENSITY,   // 10
    FOREGROUND_RED | FOREGROUND_INTENSITY,     // 12
    FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE,   // 7
};
// clang-format on

// ENABLE_VIRTUAL_TERMINAL_PROCESSING, named here for older headers.
constexpr DWORD VT_PROCESSING = 0x0004;

enum ColorWay { WAY_UNKNOWN, WAY_NONE, WAY_ESCAPES, WAY_ATTRIBUTES };

// Decided once: whether standard error is a console, and which way it takes colour.
static ColorWay color_way() {
    static ColorWay way = WAY_UNKNOWN;
    if (way != WAY_UNKNOWN) return way;
    HANDLE err  = GetStdHandle(STD_ERROR_HANDLE);
    DWORD  mode = 0;
    if (err == nullptr || err == INVALID_HANDLE_VALUE || !GetConsoleMode(err, &mode))
        way = WAY_NONE;
    else if ((mode & VT_PROCESSING) || SetConsoleMode(err, mode | VT_PROCESSING))
        way = WAY_ESCAPES;
    else
        way = WAY_ATTRIBUTES;
    return way;
}

bool console_color_active() { return console_color_wanted() && color_way() != WAY_NONE; }

void console_color_set(ConsoleColor color) {
    if (!console_color_active()) return;
    fflush(stderr);   // what was printed before keeps its colour
    if (color_way() == WAY_ESCAPES) {
        fputs(ESCAPE[color], stderr);
        fflush(stderr);
    } else {
        SetConsoleTextAttribute(GetStdHandle(STD_ERROR_HANDLE), ATTRIBUTE[color]);
    }
}
