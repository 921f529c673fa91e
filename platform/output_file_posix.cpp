// Output files on POSIX. The kind of file is taken before the open and again
// on the open descriptor: a FIFO would stall open(2) until a reader comes, so
// every open is O_NONBLOCK (which a regular file or a device ignores for the
// open itself) and the flag is cleared before anything is written. The hold of
// a log is an flock(2) on the open file, released when it is closed or the
// process ends. A whole file is written under a temporary name (mkstemp) in
// the same folder and renamed over the target once complete and on disk.
#include "platform/output_file.h"
#include "platform/file_steps.h"
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

static bool kind_taken(mode_t mode) { return S_ISREG(mode) || S_ISCHR(mode); }

bool output_path_refused(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && !kind_taken(st.st_mode);
}

const char* output_kind_text(const char* path) {
    struct stat st;
    if (stat(path, &st) != 0) return "not there";
    if (S_ISDIR(st.st_mode)) return "a folder";
    if (S_ISFIFO(st.st_mode)) return "a FIFO";
    if (S_ISSOCK(st.st_mode)) return "a socket";
    if (S_ISBLK(st.st_mode)) return "a block device";
    if (S_ISCHR(st.st_mode)) return "a character device";
    if (S_ISREG(st.st_mode)) return "a regular file";
    return "another kind of file";
}

static void close_keeping_errno(int fd) {
    int err = errno;
    close(fd);
    errno = err;
}

// Opens `path` for writing without waiting on it; -1 with *status set.
static int open_output(const char* path, int flags, int* status, struct stat* st) {
    *status = OUTPUT_FAILED;
    if (output_path_refused(path)) {
        *status = OUTPUT_NOT_REGULAR;
        return -1;
    }
    int fd = open(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | flags, 0666);
    if (fd < 0) {
        if (errno == ENXIO || errno == EISDIR) *status = OUTPUT_NOT_REGULAR;   // turned into a FIFO or a folder
        return -1;
    }
    if (fstat(fd, st) != 0) {
        close_keeping_errno(fd);
        return -1;
    }
    if (!kind_taken(st->st_mode)) {
        close(fd);
        *status = OUTPUT_NOT_REGULAR;
        return -1;
    }
    int fl = fcntl(fd, F_GETFL);
    if (fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
        close_keeping_errno(fd);
        return -1;
    }
    return fd;
}

static FILE* stream_on(int fd, const char* mode, int* status) {
    FILE* f = fdopen(fd, mode);
    if (!f) {
        close_keeping_errno(fd);
        *status = OUTPUT_FAILED;
        return nullptr;
    }
    *status = OUTPUT_OPENED;
    return f;
}

// Only a regular file is held and emptied: a device such as /dev/null may
// serve any number of runs at once.
FILE* output_open_log(const char* path, bool hold, int* status) {
    struct stat st;
    int         fd = open_output(path, O_APPEND, status, &st);
    if (fd < 0) return nullptr;
    if (hold && S_ISREG(st.st_mode)) {
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            *status = errno == EWOULDBLOCK ? OUTPUT_HELD : OUTPUT_FAILED;
            close_keeping_errno(fd);
            return nullptr;
        }
        if (ftruncate(fd, 0) != 0) {
            close_keeping_errno(fd);
            *status = OUTPUT_FAILED;
            return nullptr;
        }
    }
    return stream_on(fd, "a", status);
}

// ---- whole files ---------------------------------------------------------------------

// The file a path leads to: a symbolic link is followed, as a plain open
// would, so that the link stays and its file gets the new contents.
static std::string resolved_target(const char* path) {
    struct stat st;
    char        real[PATH_MAX];
    if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode) && realpath(path, real)) return real;
    return path;
}

FILE* output_replace_open(const char* path, int* status, std::string* target, std::string* temporary) {
    struct stat st;
    bool        exists = stat(path, &st) == 0;
    if (exists && S_ISCHR(st.st_mode)) {
        int fd = open_output(path, O_TRUNC, status, &st);
        if (fd < 0) return nullptr;
        return stream_on(fd, "w", status);
    }
    if (exists && !S_ISREG(st.st_mode)) {
        *status = OUTPUT_NOT_REGULAR;
        return nullptr;
    }
    // A file that could not be written in place is not replaced either.
    if (exists && access(path, W_OK) != 0) return nullptr;
    *target          = resolved_target(path);
    size_t      cut  = target->rfind('/');
    std::string base = target->substr(cut == std::string::npos ? 0 : cut + 1);
    std::string temp = file_folder_of(*target) + "/." + base + ".XXXXXX";
    int         fd   = mkostemp(&temp[0], O_CLOEXEC);
    if (fd < 0) return nullptr;
    // The new file gets the mode the old one had, or that of a file newly created.
    mode_t mask = umask(0);
    umask(mask);
    if (fchmod(fd, exists ? (st.st_mode & 07777) : (0666 & ~mask)) != 0) {
        close_keeping_errno(fd);
        file_remove(temp.c_str());
        return nullptr;
    }
    FILE* f = stream_on(fd, "w", status);
    if (!f) {
        file_remove(temp.c_str());
        return nullptr;
    }
    *temporary = temp;
    return f;
}
