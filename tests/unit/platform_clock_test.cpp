// Scaling a counter to other units (clock_scale): the Windows clock turns the
// performance counter, at whatever rate the machine gives it, into 2 GHz ticks
// and milliseconds; the result must be exact without a product wider than
// 64 bits, also for rates so high that count % rate * per_second overflows.
#include "platform/clock.h"
#include <gtest/gtest.h>

namespace {

struct ScaleCase {
    int64_t count, rate, per_second, expected;
};

// Expected values computed exactly: count / rate * per_second + count % rate * per_second / rate.
const ScaleCase SCALE_CASES[] = {
    {0, 10000000, 2000000000, 0},
    {9999999, 10000000, 2000000000, 1999999800},                       // the last tick before a second
    {25920000000000, 10000000, 2000000000, 5184000000000000},          // 10 MHz, 30 days up
    {987654321987, 3579545, 2000000000, 551832326168269},              // the ACPI timer's rate
    {987654321987, 3579545, 1000, 275916163},
    {4999999999, 5000000000, 2000000000, 1999999999},                  // 5 GHz: the remainder's product exceeds 64 bits
    {19999999999, 5000000000, 2000000000, 7999999999},
    {4611686018427400248, 4611686018427400249, 2000000000, 1999999999},   // a rate near 2^62
    {4611686018427400248, 4611686018427400249, 1000, 999},
};

TEST(ClockScale, ExactForEveryRate) {
    for (const ScaleCase& c : SCALE_CASES)
        EXPECT_EQ(clock_scale(c.count, c.rate, c.per_second), c.expected)
            << c.count << " ticks at " << c.rate << " per second in units of 1/" << c.per_second;
}

}   // namespace
