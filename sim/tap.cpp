// The chip's JTAG port: the 16-state TAP controller clocked edge by edge, the
// instruction and data shift registers, and the 4-wire and 2-wire pin front
// ends. Captures and updates go to the instruction logic in chip.cpp.
#include "sim/chip_internal.h"

TapState tap_next_state(TapState s, int tms) {
    switch (s) {
    case TAP_TEST_LOGIC_RESET: return tms ? TAP_TEST_LOGIC_RESET : TAP_RUN_TEST_IDLE;
    case TAP_RUN_TEST_IDLE: return tms ? TAP_SELECT_DR_SCAN : TAP_RUN_TEST_IDLE;
    case TAP_SELECT_DR_SCAN: return tms ? TAP_SELECT_IR_SCAN : TAP_CAPTURE_DR;
    case TAP_CAPTURE_DR: return tms ? TAP_EXIT1_DR : TAP_SHIFT_DR;
    case TAP_SHIFT_DR: return tms ? TAP_EXIT1_DR : TAP_SHIFT_DR;
    case TAP_EXIT1_DR: return tms ? TAP_UPDATE_DR : TAP_PAUSE_DR;
    case TAP_PAUSE_DR: return tms ? TAP_EXIT2_DR : TAP_PAUSE_DR;
    case TAP_EXIT2_DR: return tms ? TAP_UPDATE_DR : TAP_SHIFT_DR;
    case TAP_UPDATE_DR: return tms ? TAP_SELECT_DR_SCAN : TAP_RUN_TEST_IDLE;
    case TAP_SELECT_IR_SCAN: return tms ? TAP_TEST_LOGIC_RESET : TAP_CAPTURE_IR;
    case TAP_CAPTURE_IR: return tms ? TAP_EXIT1_IR : TAP_SHIFT_IR;
    case TAP_SHIFT_IR: return tms ? TAP_EXIT1_IR : TAP_SHIFT_IR;
    case TAP_EXIT1_IR: return tms ? TAP_UPDATE_IR : TAP_PAUSE_IR;
    case TAP_PAUSE_IR: return tms ? TAP_EXIT2_IR : TAP_PAUSE_IR;
    case TAP_EXIT2_IR: return tms ? TAP_UPDATE_IR : TAP_SHIFT_IR;
    case TAP_UPDATE_IR: return tms ? TAP_SELECT_DR_SCAN : TAP_RUN_TEST_IDLE;
    case TAP_STATE_COUNT: break;
    }
    return TAP_TEST_LOGIC_RESET;
}

// Test-Logic-Reset selects BYPASS; TDO is not driven (the line floats high).
static void tap_enter_reset(SimTap* t) {
    t->ir       = IR_BYPASS;
    t->dr_width = 1;
    t->tdo      = 1;
}

void tap_power_up(SimTap* t) {
    t->state    = TAP_TEST_LOGIC_RESET;
    t->ir_shift = 0;
    t->dr_shift = 0;
    tap_enter_reset(t);
}

// Rising edge: the state acts on TDI (capture, shift), then TMS moves it on.
static inline void tap_rise(SimChip* c, int tms, int tdi) {
    SimTap* t = &c->tap;
    switch (t->state) {
    case TAP_CAPTURE_IR: t->ir_shift = chip_capture_ir(c); break;
    case TAP_SHIFT_IR: t->ir_shift = uint8_t((t->ir_shift >> 1) | (tdi << 7)); break;
    case TAP_CAPTURE_DR:
        t->dr_width = uint8_t(chip_dr_width(t->ir));
        t->dr_shift = t->dr_width == 16 ? chip_capture_dr(c, t->ir) : 0;
        break;
    case TAP_SHIFT_DR:
        // Data registers shift most significant bit first: in at bit 0, out of the top.
        t->dr_shift = t->dr_width == 16 ? uint16_t((t->dr_shift << 1) | tdi) : uint16_t(tdi);
        break;
    default: break;
    }
    t->state = tap_next_state(t->state, tms);
}

// Falling edge: TDO changes, updates latch.
static inline void tap_fall(SimChip* c) {
    SimTap* t = &c->tap;
    switch (t->state) {
    case TAP_SHIFT_IR: t->tdo = t->ir_shift & 1; break;
    case TAP_SHIFT_DR: t->tdo = uint8_t((t->dr_shift >> (t->dr_width - 1)) & 1); break;
    case TAP_UPDATE_IR:
        t->ir  = t->ir_shift;
        t->tdo = 1;
        c->stats.ir_updates++;
        chip_update_ir(c, t->ir);
        break;
    case TAP_UPDATE_DR:
        t->tdo = 1;
        c->stats.dr_updates++;
        if (t->dr_width == 16) chip_update_dr(c, t->ir, t->dr_shift);
        break;
    case TAP_TEST_LOGIC_RESET: tap_enter_reset(t); break;
    default: t->tdo = 1; break;
    }
}

// ---- pin front ends ---------------------------------------------------------------
// 4-wire: TMS and TDI are sampled at the TCK rising edge, TDO changes at the
// falling edge. 2-wire: TMS is one data line carrying three time slots per JTAG
// clock, each a TCK pulse: TMS, TDI, then TDO driven by the chip from the third
// rising edge until the following falling edge (the host drives 1 meanwhile).

static void rising_edge(SimChip* c) {
    if (c->wires == 4) {
        tap_rise(c, c->pin_tms, c->pin_tdi);
        return;
    }
    switch (c->slot) {
    case 0:
        c->slot_tms = c->pin_tms;
        c->slot     = 1;
        break;
    case 1:
        c->slot_tdi = c->pin_tms;
        c->slot     = 2;
        break;
    default:
        tap_rise(c, c->slot_tms, c->slot_tdi);
        c->drives_data = 1;
        c->slot        = 0;
        break;
    }
}

static void falling_edge(SimChip* c) {
    if (c->wires == 4) {
        tap_fall(c);
        return;
    }
    if (c->drives_data) {
        c->drives_data = 0;
        tap_fall(c);
    }
}

void chip_pin_tck(SimChip* c, int level) {
    const uint8_t v = level ? 1 : 0;
    if (v == c->pin_tck) return;
    c->pin_tck = v;
    if (v) {
        c->now_ns += c->edge_ns;
        c->stats.tck_clocks++;
    }
    if (!c->powered) return;
    if (v)
        rising_edge(c);
    else
        falling_edge(c);
}

void chip_pin_tms(SimChip* c, int level) { c->pin_tms = level ? 1 : 0; }
void chip_pin_tdi(SimChip* c, int level) { c->pin_tdi = level ? 1 : 0; }

int chip_pin_tdo(const SimChip* c) {
    if (c->wires == 4) return c->powered ? c->tap.tdo : 1;
    // The data line is wired-AND: whoever pulls it low wins.
    const int chip_level = (c->powered && c->drives_data) ? c->tap.tdo : 1;
    return c->pin_tms & chip_level;
}

// ---- fast 4-wire path ------------------------------------------------------------

int chip_clock(SimChip* c, int tms, int tdi) {
    chip_pin_tms(c, tms);
    chip_pin_tdi(c, tdi);
    chip_pin_tck(c, 0);
    chip_pin_tck(c, 1);
    const int tdo = chip_pin_tdo(c);   // read after the rising edge: this clock's bit
    chip_pin_tck(c, 0);
    return tdo;
}

// One clock of the fast path: the edges of chip_clock without the pin bookkeeping.
static inline int fast_clock(SimChip* c, int tms, int tdi) {
    c->now_ns += c->edge_ns;
    c->stats.tck_clocks++;
    const int tdo = c->tap.tdo;
    tap_rise(c, tms, tdi);
    tap_fall(c);
    return tdo;
}

// The shift clocks with TMS 0 leave the TAP in its Shift state and do the same
// each time, so they run as a plain bit loop; the clocks into and out of the
// Shift state go through the state machine like any other.
static uint64_t shift_bits(SimChip* c, bool ir, int bits, uint64_t value) {
    SimTap*   t      = &c->tap;
    uint64_t  out    = 0;
    const int steady = (t->state == (ir ? TAP_SHIFT_IR : TAP_SHIFT_DR)) ? bits - 1 : 0;
    int       k      = 0;
    for (; k < steady; k++) {
        const int idx = ir ? k : bits - 1 - k;
        const int tdi = idx < 64 ? int((value >> idx) & 1) : 0;
        const int tdo = t->tdo;
        if (ir) {
            t->ir_shift = uint8_t((t->ir_shift >> 1) | (tdi << 7));
            t->tdo      = t->ir_shift & 1;
        } else if (t->dr_width == 16) {
            t->dr_shift = uint16_t((t->dr_shift << 1) | tdi);
            t->tdo      = uint8_t(t->dr_shift >> 15);
        } else {
            t->dr_shift = uint16_t(tdi);
            t->tdo      = uint8_t(tdi);
        }
        if (idx < 64) out |= uint64_t(tdo) << idx;
    }
    c->now_ns += uint64_t(steady) * c->edge_ns;
    c->stats.tck_clocks += uint64_t(steady);
    for (; k < bits; k++) {
        const int idx = ir ? k : bits - 1 - k;
        const int tdo = fast_clock(c, k == bits - 1, idx < 64 ? int((value >> idx) & 1) : 0);
        if (idx < 64) out |= uint64_t(tdo) << idx;
    }
    return out;
}

uint64_t chip_scan_unpowered(SimChip* c, bool ir, int bits, int edges_per_clock) {
    const uint64_t clocks = uint64_t(ir ? 2 : 1) + (bits == 0 ? 1 : 1 + uint64_t(bits)) + 3;
    const uint64_t edges  = clocks * uint64_t(edges_per_clock);
    c->now_ns += edges * c->edge_ns;
    c->stats.tck_clocks += edges;
    c->pin_tck = 0;
    c->pin_tms = 0;
    c->pin_tdi = 0;
    return bits >= 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1;
}

uint64_t chip_scan(SimChip* c, bool ir, int bits, uint64_t value) {
    if (!c->powered && c->wires == 4) return chip_scan_unpowered(c, ir, bits, 1);
    if (!c->powered || c->wires != 4) {
        auto pins = [c](int tms, int tdi) { return chip_clock(c, tms, tdi); };
        return sim_walk_scan(pins, ir, bits, value);
    }
    chip_pin_tck(c, 0);
    // The walk of sim_walk_scan.
    fast_clock(c, 1, 0);
    if (ir) fast_clock(c, 1, 0);
    fast_clock(c, 0, 0);
    uint64_t r = 0;
    if (bits == 0) {
        fast_clock(c, 1, 0);
    } else {
        fast_clock(c, 0, 0);
        r = shift_bits(c, ir, bits, value);
    }
    fast_clock(c, 1, 0);
    fast_clock(c, 0, 0);
    c->pin_tms = 0;
    c->pin_tdi = 0;
    return r;
}
