// A child's standard handles on Windows: NUL as its input, so that it never
// reads the console, and the output and error its starter gives.
#include "platform/child_win32.h"

STARTUPINFOA child_startup(HANDLE out, HANDLE err) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE              null_in =
        CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOA si{};
    si.cb         = sizeof si;
    si.dwFlags    = STARTF_USESTDHANDLES;
    si.hStdInput  = null_in;
    si.hStdOutput = out;
    si.hStdError  = err;
    return si;
}

void child_startup_end(STARTUPINFOA* si) {
    if (si->hStdInput != INVALID_HANDLE_VALUE) CloseHandle(si->hStdInput);
    si->hStdInput = INVALID_HANDLE_VALUE;
}
