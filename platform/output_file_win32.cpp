// Output files on Windows. A folder is refused by its attributes before the
// open, and the open handle must be a disk file or a character device (NUL,
// CON): a pipe is refused. CreateFile never waits for the other end of a pipe.
// The hold of a log is the share mode: others may read the file but not
// write it until the handle is closed or the process ends. A whole file is
// written under a temporary name (GetTempFileName) in the same folder and
// moved over the target (MoveFileEx, replacing it) once complete and flushed.
#include "platform/output_file.h"
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <windows.h>

static void set_errno_from(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME: errno = ENOENT; break;
    case ERROR_ACCESS_DENIED: errno = EACCES; break;
    case ERROR_SHARING_VIOLATION: errno = EBUSY; break;
    case ERROR_FILENAME_EXCED_RANGE: errno = ENAMETOOLONG; break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: errno = ENOSPC; break;
    default: errno = EIO; break;
    }
}

static bool is_folder(const char* path) {
    DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A named pipe's path: opening it would connect to its server, so it is
// known by its name and never opened to find out.
static bool is_pipe_name(const char* path) {
    static const char PREFIX[] = "\\\\.\\pipe\\";
    for (size_t i = 0; i + 1 < sizeof PREFIX; i++) {
        char c = path[i], p = PREFIX[i];
        if (c == '/') c = '\\';
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != p) return false;
    }
    return true;
}

// The type of what is open at `path` now, FILE_TYPE_UNKNOWN when nothing opens.
static DWORD type_at(const char* path) {
    if (is_pipe_name(path)) return FILE_TYPE_PIPE;
    HANDLE h = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return FILE_TYPE_UNKNOWN;
    DWORD type = GetFileType(h);
    CloseHandle(h);
    return type;
}

bool output_path_refused(const char* path) { return is_folder(path) || type_at(path) == FILE_TYPE_PIPE; }

const char* output_kind_text(const char* path) {
    if (is_folder(path)) return "a folder";
    switch (type_at(path)) {
    case FILE_TYPE_PIPE: return "a pipe";
    case FILE_TYPE_CHAR: return "a character device";
    case FILE_TYPE_DISK: return "a regular file";
    default: return "another kind of file";
    }
}

static FILE* stream_on(HANDLE h, int flags, const char* mode, int* status) {
    int fd = _open_osfhandle(intptr_t(h), flags | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        errno   = EMFILE;
        *status = OUTPUT_FAILED;
        return nullptr;
    }
    FILE* f = _fdopen(fd, mode);
    if (!f) {
        int err = errno;
        _close(fd);   // closes the handle too
        errno   = err;
        *status = OUTPUT_FAILED;
        return nullptr;
    }
    *status = OUTPUT_OPENED;
    return f;
}

// Opens `path` for writing (created when missing) with the share mode given;
// INVALID_HANDLE_VALUE with *status set. *type is the handle's file type.
static HANDLE open_output(const char* path, DWORD share, DWORD disposition, int* status, DWORD* type) {
    *status = OUTPUT_FAILED;
    if (is_folder(path) || is_pipe_name(path)) {
        *status = OUTPUT_NOT_REGULAR;
        return INVALID_HANDLE_VALUE;
    }
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};   // not inherited by children
    HANDLE h = CreateFileA(path, GENERIC_WRITE, share, &sa, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (error == ERROR_SHARING_VIOLATION) *status = OUTPUT_HELD;
        set_errno_from(error);
        return INVALID_HANDLE_VALUE;
    }
    *type = GetFileType(h);
    if (*type != FILE_TYPE_DISK && *type != FILE_TYPE_CHAR) {
        CloseHandle(h);
        *status = OUTPUT_NOT_REGULAR;
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

// Only a disk file is emptied; writes go to its end (append mode of the stream).
FILE* output_open_log(const char* path, bool hold, int* status) {
    DWORD  share = hold ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE;
    DWORD  type  = FILE_TYPE_UNKNOWN;
    HANDLE h     = open_output(path, share, OPEN_ALWAYS, status, &type);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    if (hold && type == FILE_TYPE_DISK && !SetEndOfFile(h)) {
        set_errno_from(GetLastError());
        CloseHandle(h);
        return nullptr;
    }
    return stream_on(h, _O_WRONLY | _O_APPEND, "ab", status);
}

// ---- whole files ---------------------------------------------------------------------

static struct {
    FILE*       stream;
    bool        direct;   // writing a character device itself
    std::string target, temporary;
} replacing;

static std::string folder_of(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos) return ".";
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

FILE* output_replace_begin(const char* path, int* status) {
    *status = OUTPUT_FAILED;
    if (replacing.stream) {
        errno = EBUSY;
        return nullptr;
    }
    DWORD existing = type_at(path);
    if (existing == FILE_TYPE_CHAR) {
        DWORD  type = FILE_TYPE_UNKNOWN;
        HANDLE h    = open_output(path, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, status, &type);
        if (h == INVALID_HANDLE_VALUE) return nullptr;
        replacing.stream = stream_on(h, _O_WRONLY, "wb", status);
        replacing.direct = true;
        return replacing.stream;
    }
    if (is_folder(path) || existing == FILE_TYPE_PIPE) {
        *status = OUTPUT_NOT_REGULAR;
        return nullptr;
    }
    char temp[MAX_PATH];
    if (GetTempFileNameA(folder_of(path).c_str(), "q16", 0, temp) == 0) {
        set_errno_from(GetLastError());
        return nullptr;
    }
    DWORD  type = FILE_TYPE_UNKNOWN;
    HANDLE h    = open_output(temp, 0, TRUNCATE_EXISTING, status, &type);
    if (h == INVALID_HANDLE_VALUE) {
        int err = errno;
        DeleteFileA(temp);
        errno = err;
        return nullptr;
    }
    FILE* f = stream_on(h, _O_WRONLY, "wb", status);
    if (!f) {
        DeleteFileA(temp);
        return nullptr;
    }
    replacing.stream    = f;
    replacing.direct    = false;
    replacing.target    = path;
    replacing.temporary = temp;
    return f;
}

int output_replace_end(FILE* stream, bool keep) {
    if (!stream || stream != replacing.stream) {
        errno = EINVAL;
        return -1;
    }
    replacing.stream = nullptr;
    bool ok          = keep && fflush(stream) == 0 && !ferror(stream);
    if (ok && !replacing.direct && !FlushFileBuffers(HANDLE(_get_osfhandle(_fileno(stream))))) ok = false;
    int err = errno;
    if (fclose(stream) != 0) {
        ok  = false;
        err = errno;
    }
    if (replacing.direct) {
        errno = err;
        return ok ? 0 : -1;
    }
    if (ok && !MoveFileExA(replacing.temporary.c_str(), replacing.target.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        set_errno_from(GetLastError());
        err = errno;
        ok  = false;
    }
    if (!ok) DeleteFileA(replacing.temporary.c_str());
    errno = err;
    return ok ? 0 : -1;
}
