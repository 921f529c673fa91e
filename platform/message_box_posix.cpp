// The message box on POSIX: one line on the standard error stream.
#include "platform/message_box.h"
#include <cstdio>
#include <cstring>

void message_box_error(const char* caption, const char* text) {
    if (!text) text = "";
    if (caption && *caption && std::strcmp(caption, text) != 0)
        std::fprintf(stderr, "%s: %s\n", caption, text);
    else
        std::fprintf(stderr, "%s\n", text);
    std::fflush(stderr);
}
