// The steps of a replacement that are the same on every system, over each
// system's rename, removal and sync (file_steps_posix.cpp, file_steps_win32.cpp).
#include "platform/file_steps.h"
#include "platform/clock.h"
#include "platform/interrupt.h"
#include "platform/shared_file.h"
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

// How often a held lock is tried again: a request to stop ends the wait
// within this, and the holders of a counter's lock hold it for milliseconds.
constexpr uint32_t LOCK_RETRY_MS = 5;

int file_put_in_place(bool ok, int err, const char* temp, const char* target, int held_errno) {
    if (ok && file_move_over(temp, target, held_errno) != 0) {
        ok  = false;
        err = errno;
    }
    if (!ok) file_remove(temp);
    errno = err;
    return ok ? 0 : -1;
}

// Polled rather than blocked in the system's wait: the systems' lock calls
// cannot be ended by a request to stop without ending the process.
int file_wait_for_lock(int (*try_lock)(void* handle), void* handle, int wait_ms) {
    int64_t start = clock_monotonic_ms();
    for (;;) {
        int r = try_lock(handle);
        if (r != 0) return r > 0 ? 0 : -1;
        if (interrupt_pending()) {
            errno = EINTR;
            return -1;
        }
        if (wait_ms != LOCK_WAIT_ENDLESS && clock_monotonic_ms() - start >= wait_ms) {
            errno = ETIMEDOUT;
            return -1;
        }
        clock_sleep_ms(LOCK_RETRY_MS);
    }
}

void run_identity(char hex[33]) {
    unsigned char bytes[16];
    if (!system_random(bytes, sizeof bytes)) {
        // The clock twice (the calendar, the counter) and the host's name.
        uint64_t mix[2] = {uint64_t(clock_system_time_us()), uint64_t(clock_counter())};
        for (const char* p = host_name(); *p; ++p) mix[1] = (mix[1] ^ uint8_t(*p)) * 1099511628211u;
        memcpy(bytes, mix, sizeof bytes);
    }
    for (size_t i = 0; i < sizeof bytes; i++) snprintf(hex + 2 * i, 3, "%02x", bytes[i]);
}
