// Trace files on POSIX: open(2) with O_NOFOLLOW so that a link planted in a
// shared temporary folder cannot redirect the write, then a stdio stream on it.
// The hold is an flock(2) on the open file, released when the file is closed
// or the process ends, whichever way it ends.
#include "platform/log_file.h"
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

static FILE* stream_on(int fd) {
    FILE* f = fdopen(fd, "w");
    if (!f) {
        int err = errno;
        close(fd);
        errno = err;
    }
    return f;
}

// What may be written at an open path: 0 when it is our own regular file.
static int check_file(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return LOG_FILE_FAILED;
    if (!S_ISREG(st.st_mode)) return LOG_FILE_NOT_REGULAR;
    if (st.st_uid != geteuid()) return LOG_FILE_FOREIGN;
    return LOG_FILE_OPENED;
}

// Not truncated at open: the file may be another run's, which must keep it
// whole. O_NONBLOCK only keeps a FIFO at the path from stalling the open.
FILE* log_file_open_held(const char* path, int* status) {
    *status = LOG_FILE_FAILED;
    int fd  = open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
    if (fd < 0) return nullptr;
    int verdict = check_file(fd);
    if (verdict == LOG_FILE_OPENED && flock(fd, LOCK_EX | LOCK_NB) != 0)
        verdict = errno == EWOULDBLOCK ? LOG_FILE_HELD : LOG_FILE_FAILED;
    if (verdict == LOG_FILE_OPENED && (fcntl(fd, F_SETFL, 0) != 0 || ftruncate(fd, 0) != 0)) verdict = LOG_FILE_FAILED;
    if (verdict != LOG_FILE_OPENED) {
        int err = errno;
        close(fd);
        errno   = err;
        *status = verdict;
        return nullptr;
    }
    FILE* f = stream_on(fd);
    if (f) *status = LOG_FILE_OPENED;
    return f;
}

const char* log_file_temp_folder() { return P_tmpdir; }

long log_file_process_id() { return long(getpid()); }
