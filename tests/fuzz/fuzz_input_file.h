// For fuzz targets whose code under test reads a file: the input is written to
// one temporary file per process, rewritten for every input and removed at exit.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <sys/types.h>
#include <unistd.h>

// `path` is a mkstemp template the first call fills in; it then names the file.
inline void write_fuzz_input_file(char* path, const uint8_t* data, size_t size) {
    static int   fd      = -1;
    static char* created = nullptr;
    if (fd < 0) {
        fd = mkstemp(path);
        if (fd < 0) abort();
        created = path;
        atexit([] { unlink(created); });
    }
    if (ftruncate(fd, 0) != 0) abort();
    size_t done = 0;
    while (done < size) {
        ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0) abort();
        done += static_cast<size_t>(n);
    }
}
