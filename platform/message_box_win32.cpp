// The message box on Windows: MessageBoxA where a person can see it, and the
// same text as one line on standard error in every case. A process without an
// interactive desktop (a service, a job run by a scheduler) or one that has
// QV16_NO_MESSAGE_BOX set (tests, unattended production lines) gets the line
// only: a modal box there would wait for a click that never comes.
#include "platform/message_box.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <windows.h>

static bool interactive_desktop() {
    HWINSTA         station = GetProcessWindowStation();
    USEROBJECTFLAGS flags{};
    DWORD           needed = 0;
    if (!station || !GetUserObjectInformationA(station, UOI_FLAGS, &flags, sizeof flags, &needed)) return false;
    return (flags.dwFlags & WSF_VISIBLE) != 0;
}

void message_box_error(const char* caption, const char* text) {
    if (!text) text = "";
    if (caption && *caption && std::strcmp(caption, text) != 0)
        std::fprintf(stderr, "%s: %s\n", caption, text);
    else
        std::fprintf(stderr, "%s\n", text);
    std::fflush(stderr);
    if (std::getenv("QV16_NO_MESSAGE_BOX") || !interactive_desktop()) return;
    MessageBoxA(nullptr, text, caption && *caption ? caption : text, MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}
