// qv16_lock_holder.exe: another run that holds a lock, for the Windows tests
// of a wait for it. Takes the lock of platform/shared_file.h on LOCK-FILE (a
// counter's NAME.lock, or a records file itself, whose appends take the same
// lock), writes "held" to HELD-FILE, and lets go once RELEASE-FILE exists.
// Usage: qv16_lock_holder.exe LOCK-FILE HELD-FILE RELEASE-FILE
// Exit status: 0 after letting go; 1 when the lock could not be had or no
// release came within the bound; 2 on a usage error.
#include "platform/clock.h"
#include "platform/shared_file.h"
#include <cstdio>

constexpr int64_t RELEASE_TIMEOUT_MS = 240000;
constexpr int     POLL_STEP_MS       = 2;

static bool exists(const char* path) {
    FILE* f = std::fopen(path, "rb");
    if (f) std::fclose(f);
    return f != nullptr;
}

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: qv16_lock_holder LOCK-FILE HELD-FILE RELEASE-FILE\n");
        return 2;
    }
    FileLock* lock = file_lock_take(argv[1], LOCK_WAIT_ENDLESS);
    if (!lock) {
        std::perror(argv[1]);
        return 1;
    }
    FILE* held = std::fopen(argv[2], "wb");
    if (!held || std::fputs("held", held) < 0 || std::fclose(held) != 0) return 1;
    const int64_t end = clock_monotonic_ms() + RELEASE_TIMEOUT_MS;
    while (!exists(argv[3])) {
        if (clock_monotonic_ms() > end) return 1;
        clock_sleep_ms(POLL_STEP_MS);
    }
    file_lock_release(lock);
    return 0;
}
