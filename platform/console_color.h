// Colour of the PASS/FAIL banner on standard error, the stream the banner is
// printed to. Only a terminal gets colour, and only while NO_COLOR is unset or
// empty and TERM is not "dumb": pipes, files and logs never see an escape sequence.
#pragma once

enum ConsoleColor {
    COLOR_PASS,    // bright green
    COLOR_FAIL,    // bright red
    COLOR_NORMAL   // the terminal's normal colour
};

// Switches the colour of what follows on standard error, where colour applies.
void console_color_set(ConsoleColor color);
// Whether console_color_set writes anything: standard error is a terminal,
// NO_COLOR is unset or empty, and TERM is not "dumb".
bool console_color_active();

// ---- the same on every system (console_color.cpp) ----------------------------------

// Whether the environment lets colour be shown: NO_COLOR counts only when it
// holds something, and a terminal that says it is dumb (TERM=dumb, set by some
// shells and editors that run the tool) takes no colour.
bool console_color_wanted();
