// Time services on Windows: QueryPerformanceCounter for the counter and the
// time-outs, GetSystemTimeAsFileTime for the system time, Sleep for sleeping.
#include "platform/clock.h"
#include <windows.h>

// The counter runs at 2 GHz (half-nanosecond ticks) as on every system, so that
// the adapter layer's initial rate of 2000 ticks per microsecond holds; the
// performance counter's own rate (often 10 MHz) is scaled up to it.
constexpr int64_t COUNTER_RATE = 2000000000;
// FILETIME counts 100 ns from 1601-01-01; the epoch is 1970-01-01.
constexpr int64_t FILETIME_TO_EPOCH = 116444736000000000;

static int64_t performance_rate() {
    static int64_t rate = 0;
    if (rate == 0) {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);   // never fails on XP and later
        rate = f.QuadPart > 0 ? f.QuadPart : 1;
    }
    return rate;
}

// The performance counter converted to `per_second` units, without overflow.
static int64_t scaled_counter(int64_t per_second) {
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return clock_scale(c.QuadPart, performance_rate(), per_second);
}

int64_t clock_counter() { return scaled_counter(COUNTER_RATE); }

int64_t clock_counter_rate() { return COUNTER_RATE; }

void clock_sleep_ms(uint32_t ms) {
    // Sleep takes a DWORD, and INFINITE (0xFFFFFFFF) would never return.
    while (ms > 0) {
        DWORD step = ms < 0x7FFFFFFF ? ms : 0x7FFFFFFF;
        Sleep(step);
        ms -= step;
    }
}

int64_t clock_system_time_us() {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    int64_t t = (int64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    return (t - FILETIME_TO_EPOCH) / 10;
}

int64_t clock_monotonic_ms() { return scaled_counter(1000); }
