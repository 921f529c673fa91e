// The steps of a replacement that are the same on every system, over each
// system's rename, removal and sync (file_steps_posix.cpp, file_steps_win32.cpp).
#include "platform/file_steps.h"
#include <cerrno>

int file_put_in_place(bool ok, int err, const char* temp, const char* target, int held_errno) {
    if (ok && file_move_over(temp, target, held_errno) != 0) {
        ok  = false;
        err = errno;
    }
    if (!ok) file_remove(temp);
    errno = err;
    return ok ? 0 : -1;
}
