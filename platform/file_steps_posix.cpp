// The system's steps of a replacement on POSIX: fsync(2), rename(2), unlink(2).
#include "platform/file_steps.h"
#include <cerrno>
#include <cstdio>
#include <unistd.h>

std::string file_folder_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

int file_sync(FILE* stream) { return fsync(fileno(stream)); }

int file_move_over(const char* from, const char* to, int) { return rename(from, to); }

void file_remove(const char* path) {
    int err = errno;
    unlink(path);
    errno = err;
}
