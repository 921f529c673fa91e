// The system's steps of a replacement on Windows: FlushFileBuffers, MoveFileExA
// (replacing, written through), DeleteFileA; and the pieces of
// file_steps_win32.h.
#include "platform/file_steps_win32.h"
#include "platform/file_steps.h"
#include <cerrno>
#include <fcntl.h>
#include <io.h>

void file_set_errno(DWORD error, int held_errno) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME: errno = ENOENT; break;
    case ERROR_ACCESS_DENIED: errno = EACCES; break;
    case ERROR_SHARING_VIOLATION: errno = held_errno; break;
    case ERROR_FILENAME_EXCED_RANGE: errno = ENAMETOOLONG; break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: errno = ENOSPC; break;
    default: errno = EIO; break;
    }
}

FILE* file_stream_on(HANDLE h, int flags, const char* mode) {
    int fd = _open_osfhandle(intptr_t(h), flags | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        errno = EMFILE;
        return nullptr;
    }
    FILE* f = _fdopen(fd, mode);
    if (!f) {
        int err = errno;
        _close(fd);   // closes the handle too
        errno = err;
    }
    return f;
}

std::string file_folder_of(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos) return ".";
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

int file_sync(FILE* stream) {
    if (FlushFileBuffers(HANDLE(_get_osfhandle(_fileno(stream))))) return 0;
    file_set_errno(GetLastError(), EBUSY);
    return -1;
}

// Windows refuses to replace a file that another process has open, even for a
// moment (another run looking at a shared counter, an indexer, an editor
// reading it): the replacement is tried again for a short while, as a held
// lock is, before that counts as a failure. A file marked read-only is refused
// at once.
constexpr int MOVE_HELD_BOUND_MS = 2000;

struct MoveTry {
    const char* from;
    const char* to;
    DWORD       error;   // of the last try
};

static bool target_held(DWORD error, const char* to) {
    if (error == ERROR_SHARING_VIOLATION) return true;
    if (error != ERROR_ACCESS_DENIED) return false;
    DWORD attributes = GetFileAttributesA(to);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY));
}

// One try, in file_wait_for_lock's terms: 1 moved, 0 held by another, -1 failed.
static int try_move(void* handle) {
    MoveTry* move = static_cast<MoveTry*>(handle);
    if (MoveFileExA(move->from, move->to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 1;
    move->error = GetLastError();
    return target_held(move->error, move->to) ? 0 : -1;
}

// A failure says the last try's error, whether the wait ended on it, on its
// bound or on a request to stop.
int file_move_over(const char* from, const char* to, int held_errno) {
    MoveTry move{from, to, ERROR_SUCCESS};
    if (file_wait_for_lock(try_move, &move, MOVE_HELD_BOUND_MS) == 0) return 0;
    file_set_errno(move.error, held_errno);
    return -1;
}

void file_remove(const char* path) {
    int err = errno;
    DeleteFileA(path);
    errno = err;
}
