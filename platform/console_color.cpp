// What the environment says of colour, the same on every system; each system's
// console_color file asks it before it writes a colour.
#include "platform/console_color.h"
#include <cstdlib>
#include <cstring>

bool console_color_wanted() {
    const char* no_color = getenv("NO_COLOR");
    const char* term     = getenv("TERM");
    return (!no_color || !*no_color) && !(term && strcmp(term, "dumb") == 0);
}
