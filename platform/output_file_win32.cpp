// Output files on Windows. A folder is refused by its attributes before the
// open, and the open handle must be a disk file or a character device (NUL,
// CON): a pipe is refused. CreateFile never waits for the other end of a pipe.
// The hold of a log is the share mode: others may read the file but not
// write it until the handle is closed or the process ends. A whole file is
// written under a temporary name (GetTempFileName) in the same folder and
// moved over the target (MoveFileEx, replacing it) once complete and flushed.
#include "platform/output_file.h"
#include "platform/file_steps.h"
#include "platform/file_steps_win32.h"
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <windows.h>

// A sharing violation: another process holds the file.
static void set_errno_from(DWORD error) { file_set_errno(error, EBUSY); }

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
    FILE* f = file_stream_on(h, flags, mode);
    *status = f ? OUTPUT_OPENED : OUTPUT_FAILED;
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

FILE* output_replace_open(const char* path, int* status, std::string* target, std::string* temporary) {
    DWORD existing = type_at(path);
    if (existing == FILE_TYPE_CHAR) {
        DWORD  type = FILE_TYPE_UNKNOWN;
        HANDLE h    = open_output(path, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, status, &type);
        if (h == INVALID_HANDLE_VALUE) return nullptr;
        return stream_on(h, _O_WRONLY, "wb", status);
    }
    if (is_folder(path) || existing == FILE_TYPE_PIPE) {
        *status = OUTPUT_NOT_REGULAR;
        return nullptr;
    }
    char temp[MAX_PATH];
    if (GetTempFileNameA(file_folder_of(path).c_str(), "q16", 0, temp) == 0) {
        set_errno_from(GetLastError());
        return nullptr;
    }
    DWORD  type = FILE_TYPE_UNKNOWN;
    HANDLE h    = open_output(temp, 0, TRUNCATE_EXISTING, status, &type);
    if (h == INVALID_HANDLE_VALUE) {
        file_remove(temp);
        return nullptr;
    }
    FILE* f = stream_on(h, _O_WRONLY, "wb", status);
    if (!f) {
        file_remove(temp);
        return nullptr;
    }
    *target    = path;
    *temporary = temp;
    return f;
}
