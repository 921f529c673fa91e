// Time services on POSIX: CLOCK_MONOTONIC for the counter and time-outs,
// CLOCK_REALTIME for the system time, nanosleep for sleeping.
#include "platform/clock.h"
#include <cerrno>
#include <ctime>

// The counter runs at 2 GHz (half-nanosecond ticks) so that the adapter layer's
// initial rate of 2000 ticks per microsecond is exact before any calibration.
constexpr int64_t TICKS_PER_NS = 2;

static int64_t read_ns(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t clock_counter() { return read_ns(CLOCK_MONOTONIC) * TICKS_PER_NS; }

int64_t clock_counter_rate() { return 1000000000 * TICKS_PER_NS; }

void clock_sleep_ms(uint32_t ms) {
    timespec left{time_t(ms / 1000), long(ms % 1000) * 1000000};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {}
}

int64_t clock_system_time_us() { return read_ns(CLOCK_REALTIME) / 1000; }

int64_t clock_monotonic_ms() { return read_ns(CLOCK_MONOTONIC) / 1000000; }
