// Test helpers on Windows: _putenv_s, folders and files made unique under
// GetTempPath, and a temporary file in place of a memory stream.
#include "tests/unit/test_os.h"
#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

bool test_setenv(const char* name, const char* value) {
    if (value && !*value) return false;   // would remove the variable
    return _putenv_s(name, value ? value : "") == 0;
}

static std::string temp_name(const char* stem) {
    static unsigned serial = 0;
    char            folder[MAX_PATH + 1];
    DWORD           n = GetTempPathA(sizeof folder, folder);
    if (n == 0 || n >= sizeof folder) return std::string();
    char name[64];
    snprintf(name, sizeof name, "%s.%lu.%u", stem, GetCurrentProcessId(), ++serial);
    return std::string(folder) + name;
}

std::string test_temp_folder(const char* stem) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path = temp_name(stem);
        if (path.empty()) break;
        if (CreateDirectoryA(path.c_str(), nullptr)) return path;
    }
    return std::string();
}

std::string test_temp_file(const char* stem) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path = temp_name(stem);
        if (path.empty()) break;
        HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            return path;
        }
    }
    return std::string();
}

bool test_make_fifo(const std::string&) { return false; }

bool test_raise_interrupt() { return false; }

// The read-only attribute holds for every user.
bool test_may_write_any_file() { return false; }

const char* test_null_device() { return "NUL"; }

// A file that goes away when the stream closes (tmpfile writes to the root of
// the drive, where a user may not create files).
FILE* test_memory_stream(const std::string& data) {
    std::string path = temp_name("qv16-stream");
    HANDLE      h    = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    int fd = _open_osfhandle(intptr_t(h), _O_RDWR | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return nullptr;
    }
    FILE* f = _fdopen(fd, "w+b");
    if (!f) {
        _close(fd);
        return nullptr;
    }
    fwrite(data.data(), 1, data.size(), f);
    rewind(f);
    return f;
}
