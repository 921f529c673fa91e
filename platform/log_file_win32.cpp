// Trace files on Windows. The file is opened without following a reparse point
// (FILE_FLAG_OPEN_REPARSE_POINT): a symbolic link or junction planted at the
// path in a shared folder is then the object opened, is recognised by its
// attributes and refused before anything is written. A file created here gets
// a DACL that grants access to its owner only.
#include "platform/log_file.h"
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <sddl.h>

static void set_errno_from(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:     errno = ENOENT; break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: errno = EACCES; break;
    case ERROR_FILENAME_EXCED_RANGE: errno = ENAMETOOLONG; break;
    default:                     errno = EIO; break;
    }
}

// Owner only: protected DACL with one ACE, full access for the owner.
static const char OWNER_ONLY_SDDL[] = "D:P(A;;FA;;;OW)";

static HANDLE open_no_follow(const char* path) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};   // not inherited by children
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (ConvertStringSecurityDescriptorToSecurityDescriptorA(OWNER_ONLY_SDDL, SDDL_REVISION_1, &sd, nullptr))
        sa.lpSecurityDescriptor = sd;
    // OPEN_ALWAYS, not CREATE_ALWAYS: a reparse point must not be truncated
    // before it has been recognised. The truncation follows the check.
    HANDLE h = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, &sa, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    DWORD error = GetLastError();
    if (sd) LocalFree(sd);
    SetLastError(error);
    return h;
}

static bool is_plain_file(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return false;
    return (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0 &&
           GetFileType(h) == FILE_TYPE_DISK;
}

FILE* log_file_create(const char* path) {
    HANDLE h = open_no_follow(path);
    if (h == INVALID_HANDLE_VALUE) {
        set_errno_from(GetLastError());
        return nullptr;
    }
    if (!is_plain_file(h)) {
        CloseHandle(h);
        errno = ELOOP;
        return nullptr;
    }
    if (!SetEndOfFile(h)) {
        set_errno_from(GetLastError());
        CloseHandle(h);
        return nullptr;
    }
    int fd = _open_osfhandle(intptr_t(h), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        errno = EMFILE;
        return nullptr;
    }
    FILE* f = _fdopen(fd, "wb");
    if (!f) {
        int err = errno;
        _close(fd);   // closes the handle too
        errno = err;
    }
    return f;
}

const char* log_file_temp_folder() {
    static char folder[MAX_PATH + 1];
    DWORD n = GetTempPathA(sizeof folder, folder);
    if (n == 0 || n >= sizeof folder) return ".";
    // The caller adds its own separator.
    if (n > 1 && (folder[n - 1] == '\\' || folder[n - 1] == '/')) folder[n - 1] = '\0';
    return folder;
}
