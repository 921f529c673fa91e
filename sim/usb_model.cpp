// The hardware-time model of the USB line: round trips and transfer times
// added to the chip's virtual time (see usb_model.h).
#include "sim/usb_model.h"

#include <cstring>

#include "sim/sim.h"

constexpr uint64_t MAX_RTT_US      = 10000000;
constexpr uint64_t MAX_BYTES_PER_S = 1000000000;

static bool parse_decimal(const char* s, const char* end, uint64_t max, uint64_t* v) {
    if (s == end || end - s > 10) return false;
    uint64_t x = 0;
    for (const char* p = s; p < end; p++) {
        if (*p < '0' || *p > '9') return false;
        x = x * 10 + uint64_t(*p - '0');
    }
    if (x > max) return false;
    *v = x;
    return true;
}

bool usb_model_parse(const char* text, SimUsbModel* m) {
    const char* comma  = strchr(text, ',');
    uint64_t    rtt_us = 0, rate = 0;
    if (!comma || !parse_decimal(text, comma, MAX_RTT_US, &rtt_us) ||
        !parse_decimal(comma + 1, comma + strlen(comma), MAX_BYTES_PER_S, &rate) || rate == 0)
        return false;
    *m             = SimUsbModel{};
    m->rtt_ns      = rtt_us * 1000;
    m->bytes_per_s = rate;
    return true;
}

bool usb_model_on(const SimUsbModel* m) { return m && m->bytes_per_s != 0; }

static void add(SimUsbModel* m, SimChip* c, uint64_t ns) {
    if (ns == 0) return;
    m->added_ns += ns;
    chip_advance(c, ns);
}

// Transfer time of `bytes` bytes in ns, without overflow for any count.
static uint64_t transfer_ns(const SimUsbModel* m, uint64_t bytes) {
    return bytes / m->bytes_per_s * 1000000000ull + bytes % m->bytes_per_s * 1000000000ull / m->bytes_per_s;
}

// The transfer time of all bytes so far less what was added for them before,
// so that rounding never adds up over many small reads.
void usb_model_bytes(SimUsbModel* m, SimChip* c, uint64_t n) {
    if (!usb_model_on(m) || n == 0) return;
    const uint64_t before = transfer_ns(m, m->bytes);
    m->bytes += n;
    add(m, c, transfer_ns(m, m->bytes) - before);
}

void usb_model_exchanges(SimUsbModel* m, SimChip* c, uint64_t exchanges) {
    if (!usb_model_on(m) || exchanges <= m->exchanges) return;
    const uint64_t fresh = exchanges - m->exchanges;
    m->exchanges         = exchanges;
    add(m, c, fresh * m->rtt_ns);
}
