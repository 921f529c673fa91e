// Shared files on POSIX: appends by O_APPEND under flock(2), replacement by a
// temporary file, fsync(2) and rename(2), then fsync of the folder so that the
// rename itself survives a power cut. Run identities from getrandom(2).
#include "platform/shared_file.h"
#include "platform/file_steps.h"
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

struct AppendFile {
    int fd;
};

struct FileLock {
    int fd;
};

// O_NONBLOCK only keeps a FIFO without a reader from stalling the open (it
// then fails); the writes block as usual.
AppendFile* append_file_open(const char* path) {
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd < 0) return nullptr;
    if (fcntl(fd, F_SETFL, O_APPEND) != 0) {
        int err = errno;
        close(fd);
        errno = err;
        return nullptr;
    }
    return new AppendFile{fd};
}

// One try at the lock: 1 taken, 0 held by another, -1 failed.
static int try_exclusive(void* handle) {
    int fd = *static_cast<int*>(handle);
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return 1;
    return errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
}

static int lock_exclusive(int fd, int wait_ms) { return file_wait_for_lock(try_exclusive, &fd, wait_ms); }

static bool write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

int append_file_write(AppendFile* file, const char* data, size_t size, int wait_ms) {
    if (!file) {
        errno = EBADF;
        return -1;
    }
    if (lock_exclusive(file->fd, wait_ms) != 0) return -1;
    struct stat st;
    bool        known = fstat(file->fd, &st) == 0;
    bool        ok    = write_all(file->fd, data, size);
    int         err   = errno;
    if (!ok && known && S_ISREG(st.st_mode)) (void)!ftruncate(file->fd, st.st_size);
    flock(file->fd, LOCK_UN);
    errno = err;
    return ok ? 0 : -1;
}

void append_file_close(AppendFile* file) {
    if (!file) return;
    close(file->fd);
    delete file;
}

FileLock* file_lock_take(const char* path, int wait_ms) {
    int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return nullptr;
    if (lock_exclusive(fd, wait_ms) != 0) {
        int err = errno;
        close(fd);
        errno = err;
        return nullptr;
    }
    return new FileLock{fd};
}

void file_lock_release(FileLock* lock) {
    if (!lock) return;
    close(lock->fd);   // ends the lock
    delete lock;
}

int file_resolve(const char* path, char* target, size_t size) {
    char resolved[PATH_MAX];
    if (!realpath(path, resolved)) return -1;
    if (strlen(resolved) >= size) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(target, resolved, strlen(resolved) + 1);
    return 0;
}

int file_replaceable(const char* path) {
    struct stat st;
    if (stat(path, &st) != 0) return -1;
    if (st.st_nlink > 1) {
        errno = EMLINK;
        return -1;
    }
    // A rename needs only the folder's permission: the file's own is checked here.
    return access(path, W_OK) == 0 ? 0 : -1;
}

int file_replace(const char* path, const char* temp_path, const char* data, size_t size) {
    int fd = open(temp_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0666);
    if (fd < 0) return -1;
    // The new file gets the old one's permissions and group (where this user
    // may give it): a counter shared by the group of stations' users stays
    // writable for all of them.
    struct stat old;
    if (stat(path, &old) == 0) {
        (void)!fchown(fd, uid_t(-1), old.st_gid);
        (void)!fchmod(fd, old.st_mode & 07777);
    }
    bool ok  = write_all(fd, data, size) && fsync(fd) == 0;
    int  err = errno;
    if (close(fd) != 0 && ok) {
        ok  = false;
        err = errno;
    }
    if (file_put_in_place(ok, err, temp_path, path, EACCES) != 0) return -1;
    // The folder that holds `path`, so that the rename itself reaches the disk.
    int dir = open(file_folder_of(path).c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY);
    if (dir >= 0) {
        fsync(dir);   // some file systems refuse it; the rename has been done either way
        close(dir);
    }
    return 0;
}

const char* host_name() {
    static char name[HOST_NAME_MAX + 1];
    if (gethostname(name, sizeof name) != 0) name[0] = '\0';
    name[sizeof name - 1] = '\0';
    return name;
}

bool system_random(void* bytes, size_t size) {
    // Not waiting for a random source that is not ready yet (early at boot).
    return getrandom(bytes, size, GRND_NONBLOCK) == ssize_t(size);
}
