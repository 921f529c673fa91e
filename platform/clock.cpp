// Counter scaling for every system (platform/clock.h).
#include "platform/clock.h"
#include <cstdint>

int64_t clock_scale(int64_t count, int64_t rate, int64_t per_second) {
    const int64_t whole = count / rate;
    const uint64_t part = uint64_t(count % rate);   // below rate
    const uint64_t d    = uint64_t(rate);
    // The usual rates (10 MHz, say) leave the product well inside 64 bits.
    if (per_second == 0 || part <= uint64_t(INT64_MAX) / uint64_t(per_second))
        return whole * per_second + int64_t(part * uint64_t(per_second) / d);
    // part * per_second / rate without a wider product: binary long division
    // over per_second's bits, most significant first. q and r hold the
    // quotient and remainder of part * (the bits so far) / rate; r stays below
    // rate < 2^63, so neither 2 * r nor r + part overflows.
    uint64_t q = 0, r = 0;
    for (int bit = 30; bit >= 0; --bit) {
        q <<= 1;
        r <<= 1;
        if (r >= d) { ++q; r -= d; }
        if ((uint64_t(per_second) >> bit) & 1) {
            r += part;
            if (r >= d) { ++q; r -= d; }
        }
    }
    return whole * per_second + int64_t(q);
}
