// Time services: a monotonic high-resolution counter with its rate, sleeping in
// whole milliseconds, and the system time. Used by the adapter layer's delays
// and by the link log's time stamps.
#pragma once
#include <cstdint>

// Monotonic counter in ticks; never goes backwards, unrelated to the calendar.
int64_t clock_counter();
// Ticks of clock_counter per second (2,000,000,000: one tick is half a nanosecond).
int64_t clock_counter_rate();
// Sleeps at least `ms` milliseconds (continues after interruptions).
void clock_sleep_ms(uint32_t ms);
// System (wall-clock) time in microseconds since the epoch.
int64_t clock_system_time_us();
// Milliseconds on the monotonic clock, for time-outs.
int64_t clock_monotonic_ms();
// `count` ticks of a counter running at `rate` per second (rate > 0, count >= 0),
// in units of `per_second` (0 to 2^31 - 1), truncated: exact for every rate,
// in 64-bit arithmetic.
int64_t clock_scale(int64_t count, int64_t rate, int64_t per_second);
