// The parallel cable: the line carries writes of the port's data and control
// registers and reads of its status register; their bits drive the chip's
// JTAG pins, RST and supply, and the status shows TDO (or the 2-wire data line).
//
// Line bytes, host to simulator:
//   'D' v   data register    (bit 0 TDI, bit 1 TMS / 2-wire data, bit 2 TCK)
//   'C' v   control register (bits 0-1 RST low when set, bit 2 supply)
//   'S'     status register: answered with one byte (bit 5 TDO / data line)
//   'W' b3 b2 b1 b0   the host waited that many microseconds (informational)
// Any other byte is ignored. Example: "D" F4 (TCK high), "S" -> 20 (TDO 1).
// Each status read is one exchange for the faults; time is wall time.
#include "sim/chip_internal.h"

constexpr uint8_t MSG_DATA    = 'D';
constexpr uint8_t MSG_CONTROL = 'C';
constexpr uint8_t MSG_STATUS  = 'S';
constexpr uint8_t MSG_WAIT    = 'W';

constexpr uint8_t DATA_TDI    = 0x01;
constexpr uint8_t DATA_TMS    = 0x02;
constexpr uint8_t DATA_TCK    = 0x04;
constexpr uint8_t CONTROL_RST = 0x03;
constexpr uint8_t CONTROL_VCC = 0x04;
constexpr uint8_t STATUS_TDO  = 0x20;
constexpr uint8_t GARBAGE_XOR = 0xFF;

void cable_init(SimCable* cb, SimChip* chip, const SimFaults* faults) {
    *cb           = SimCable{};
    cb->chip      = chip;
    cb->faults    = *faults;
    chip->edge_ns = 0;   // the host's own waits make the time here
    chip_set_power(chip, false);
    chip_set_reset(chip, false);
}

// TMS and TDI settle before a TCK edge in the same write.
static void write_data(SimCable* cb, uint8_t v) {
    cb->data = v;
    chip_pin_tdi(cb->chip, (v & DATA_TDI) != 0);
    chip_pin_tms(cb->chip, (v & DATA_TMS) != 0);
    chip_pin_tck(cb->chip, (v & DATA_TCK) != 0);
}

static void write_control(SimCable* cb, uint8_t v) {
    cb->control = v;
    chip_set_reset(cb->chip, (v & CONTROL_RST) != 0);
    chip_set_power(cb->chip, (v & CONTROL_VCC) != 0);
}

static void read_status(SimCable* cb, std::vector<uint8_t>* out) {
    const int64_t    number = int64_t(cb->status_reads) + 1;
    const SimFaults& f      = cb->faults;
    if ((f.hangup_after >= 0 && number > f.hangup_after) || (f.silent_after >= 0 && number > f.silent_after)) {
        cb->hangup = f.hangup_after >= 0 && number > f.hangup_after;
        cb->silent = !cb->hangup;
        return;
    }
    if (fault_silence_due(f)) {   // the status read the host now waits for is the first unanswered
        cb->silent = true;
        fault_tell_silence(f);
        return;
    }
    cb->garbage = f.garbage_after >= 0 && number > f.garbage_after;
    uint8_t v   = chip_pin_tdo(cb->chip) ? STATUS_TDO : 0;
    if (cb->garbage) v ^= GARBAGE_XOR;
    out->push_back(v);
    cb->status_reads++;
    if (f.hangup_after >= 0 && int64_t(cb->status_reads) >= f.hangup_after) cb->hangup = true;
}

static void message_byte(SimCable* cb, uint8_t b, std::vector<uint8_t>* out) {
    switch (cb->expect) {
    case MSG_DATA:
        write_data(cb, b);
        cb->expect = 0;
        return;
    case MSG_CONTROL:
        write_control(cb, b);
        cb->expect = 0;
        return;
    case MSG_WAIT:
        cb->wait_word = (cb->wait_word << 8) | b;
        if (++cb->got == 4) {
            cb->waits_us += cb->wait_word;
            cb->expect = 0;
        }
        return;
    default: break;
    }
    if (b == MSG_DATA || b == MSG_CONTROL || b == MSG_WAIT) {
        cb->expect    = b;
        cb->got       = 0;
        cb->wait_word = 0;
    } else if (b == MSG_STATUS) {
        read_status(cb, out);
    }
}

void cable_input(SimCable* cb, const uint8_t* data, size_t n, std::vector<uint8_t>* out, uint64_t wall_ns) {
    chip_advance_to(cb->chip, wall_ns);
    for (size_t i = 0; i < n && !cb->hangup && !cb->silent; i++) message_byte(cb, data[i], out);
}
