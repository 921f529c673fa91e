// Trace files on POSIX: open(2) with O_NOFOLLOW so that a link planted in a
// shared temporary folder cannot redirect the write, then a stdio stream on it.
#include "platform/log_file.h"
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

FILE* log_file_create(const char* path) {
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, "w");
    if (!f) {
        int err = errno;
        close(fd);
        errno = err;
    }
    return f;
}

const char* log_file_temp_folder() { return P_tmpdir; }
