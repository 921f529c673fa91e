// Test helpers on POSIX: setenv, mkdtemp and mkstemp under /tmp, mkfifo, tmpfile,
// a Ctrl-C by raise(SIGINT).
#include "tests/unit/test_os.h"
#include <csignal>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

// Thin wrappers over POSIX calls; the folders, files and FIFOs they make stay until the caller
// removes them.
bool test_setenv(const char* name, const char* value) { return (value ? setenv(name, value, 1) : unsetenv(name)) == 0; }

std::string test_temp_folder(const char* stem) {
    std::string pattern = std::string("/tmp/") + stem + ".XXXXXX";
    // mkdtemp overwrites the six X's in place, so `pattern` itself becomes the path: stem "run"
    // may give /tmp/run.a1B2c3.
    return mkdtemp(pattern.data()) ? pattern : std::string();
}

std::string test_temp_file(const char* stem) {
    std::string pattern = std::string("/tmp/") + stem + ".XXXXXX";
    int         fd      = mkstemp(pattern.data());
    if (fd < 0) return std::string();
    // Only the descriptor goes; the empty file stays and keeps its name taken.
    close(fd);
    return pattern;
}

bool test_make_fifo(const std::string& path) { return mkfifo(path.c_str(), 0600) == 0; }

bool test_raise_interrupt() { return raise(SIGINT) == 0; }

bool test_may_write_any_file() { return geteuid() == 0; }

const char* test_null_device() { return "/dev/null"; }

FILE* test_memory_stream(const std::string& data) {
    FILE* f = tmpfile();   // removed when closed
    if (!f) return nullptr;
    fwrite(data.data(), 1, data.size(), f);
    // Flushes the bytes and returns to the start; without it a read would begin after the data.
    rewind(f);
    return f;
}
