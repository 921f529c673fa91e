// Shared files on Windows. The lock is LockFileEx on one byte far beyond any
// data (a lock on the data itself would make other processes' reads of it
// fail while it is held): every process that appends or replaces takes it
// first, so it excludes them from each other as flock does on POSIX, and
// readers of the file are never refused. Replacement: a temporary file,
// FlushFileBuffers and MoveFileExA with MOVEFILE_REPLACE_EXISTING. Run
// identities from the C runtime's rand_s (the system's random source).
#define _CRT_RAND_S   // rand_s of <stdlib.h>
#include "platform/shared_file.h"
#include "platform/file_steps.h"
#include "platform/file_steps_win32.h"
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <windows.h>

struct AppendFile {
    HANDLE handle;
};

struct FileLock {
    HANDLE handle;
};

constexpr DWORD LOCK_OFFSET_HIGH = 0x40000000;   // byte 2^62: no file holds data there

// A sharing violation is told as a refusal: the other stations' opens share all.
static void set_errno_from(DWORD error) { file_set_errno(error, EACCES); }

// Shared for reading, writing and renaming: the other stations open the same file.
static HANDLE open_shared(const char* path, DWORD access) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};   // not inherited by children
    HANDLE h = CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) set_errno_from(GetLastError());
    return h;
}

// One try at the lock byte: 1 taken, 0 held by another, -1 failed.
static int try_exclusive(void* handle) {
    OVERLAPPED at{};
    at.OffsetHigh = LOCK_OFFSET_HIGH;
    if (LockFileEx(*static_cast<HANDLE*>(handle), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
        return 1;
    DWORD error = GetLastError();
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return 0;
    set_errno_from(error);
    return -1;
}

// Waits for the lock byte; false when it cannot be had (errno says why).
static bool lock_exclusive(HANDLE h, int wait_ms) { return file_wait_for_lock(try_exclusive, &h, wait_ms) == 0; }

static void unlock(HANDLE h) {
    OVERLAPPED at{};
    at.OffsetHigh = LOCK_OFFSET_HIGH;
    UnlockFileEx(h, 0, 1, 0, &at);
}

static bool write_all(HANDLE h, const char* data, size_t size) {
    while (size > 0) {
        DWORD chunk = size > 0x40000000 ? 0x40000000 : DWORD(size);
        DWORD done  = 0;
        if (!WriteFile(h, data, chunk, &done, nullptr) || done == 0) {
            set_errno_from(GetLastError());
            return false;
        }
        data += done;
        size -= done;
    }
    return true;
}

AppendFile* append_file_open(const char* path) {
    HANDLE h = open_shared(path, GENERIC_WRITE);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    return new AppendFile{h};
}

// Written at the end as found under the lock: every writer takes the lock first.
int append_file_write(AppendFile* file, const char* data, size_t size, int wait_ms) {
    if (!file) {
        errno = EBADF;
        return -1;
    }
    if (!lock_exclusive(file->handle, wait_ms)) return -1;
    LARGE_INTEGER zero{}, end{};
    bool          ok = SetFilePointerEx(file->handle, zero, &end, FILE_END) != 0;
    if (!ok) set_errno_from(GetLastError());
    if (ok && !write_all(file->handle, data, size)) {
        int err = errno;
        if (SetFilePointerEx(file->handle, end, nullptr, FILE_BEGIN)) SetEndOfFile(file->handle);
        errno = err;
        ok    = false;
    }
    int err = errno;
    unlock(file->handle);
    errno = err;
    return ok ? 0 : -1;
}

void append_file_close(AppendFile* file) {
    if (!file) return;
    CloseHandle(file->handle);
    delete file;
}

FileLock* file_lock_take(const char* path, int wait_ms) {
    HANDLE h = open_shared(path, GENERIC_READ | GENERIC_WRITE);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    if (!lock_exclusive(h, wait_ms)) {
        int err = errno;
        CloseHandle(h);
        errno = err;
        return nullptr;
    }
    return new FileLock{h};
}

void file_lock_release(FileLock* lock) {
    if (!lock) return;
    unlock(lock->handle);
    CloseHandle(lock->handle);
    delete lock;
}

// An open of the file itself, for what it is: no access to its data asked.
static HANDLE open_to_look(const char* path) {
    HANDLE h = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) set_errno_from(GetLastError());
    return h;
}

// The final path of the open file, without the \\?\ (or \\?\UNC\) that marks it.
int file_resolve(const char* path, char* target, size_t size) {
    HANDLE h = open_to_look(path);
    if (h == INVALID_HANDLE_VALUE) return -1;
    char  final_path[MAX_PATH * 4];
    DWORD n = GetFinalPathNameByHandleA(h, final_path, sizeof final_path, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    CloseHandle(h);
    if (n == 0 || n >= sizeof final_path) {
        errno = n == 0 ? EIO : ENAMETOOLONG;
        return -1;
    }
    std::string text = final_path;
    if (text.rfind("\\\\?\\UNC\\", 0) == 0)
        text = "\\\\" + text.substr(8);
    else if (text.rfind("\\\\?\\", 0) == 0)
        text = text.substr(4);
    if (text.size() >= size) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(target, text.c_str(), text.size() + 1);
    return 0;
}

int file_replaceable(const char* path) {
    HANDLE h = open_to_look(path);
    if (h == INVALID_HANDLE_VALUE) return -1;
    BY_HANDLE_FILE_INFORMATION info;
    bool                       known = GetFileInformationByHandle(h, &info) != 0;
    if (!known) set_errno_from(GetLastError());
    CloseHandle(h);
    if (!known) return -1;
    if (info.nNumberOfLinks > 1) {
        errno = EMLINK;
        return -1;
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) {
        errno = EACCES;
        return -1;
    }
    return 0;
}

int file_replace(const char* path, const char* temp_path, const char* data, size_t size) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};
    HANDLE h = CreateFileA(temp_path, GENERIC_WRITE, 0, &sa, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        set_errno_from(GetLastError());
        return -1;
    }
    bool ok = write_all(h, data, size);
    if (ok && !FlushFileBuffers(h)) {
        set_errno_from(GetLastError());
        ok = false;
    }
    int err = errno;
    CloseHandle(h);
    return file_put_in_place(ok, err, temp_path, path, EACCES);
}

const char* host_name() {
    static char name[256];
    DWORD       size = sizeof name;
    if (!GetComputerNameExA(ComputerNameDnsHostname, name, &size)) {
        size = sizeof name;
        if (!GetComputerNameA(name, &size)) name[0] = '\0';
    }
    return name;
}

bool system_random(void* bytes, size_t size) {
    unsigned char* out = static_cast<unsigned char*>(bytes);
    for (size_t i = 0; i < size; i += sizeof(unsigned int)) {
        unsigned int value;
        if (rand_s(&value) != 0) return false;
        memcpy(out + i, &value, size - i < sizeof value ? size - i : sizeof value);
    }
    return true;
}
