// Parallel-port JTAG driver: a passive cable bit-banged through the port's
// registers (platform/port_io.h), with every TCK edge paced by delay_us, and the
// recording that lets batched shifts deliver their results like the USB adapter.
//
// Register bits (the registers are never read back; each change edits a shadow
// byte and writes the whole byte):
//   register           bit   use
//   data    (base+0)   0     TDI (4-wire); held at 0 in 2-wire form
//                      1     TMS (4-wire); 2-wire: the data line, 1 leaves it to the target
//                      2     TCK
//                      4-7   1 from open on
//   status  (base+1)   5     TDO (4-wire); 2-wire: the data line as the host sees it
//   control (base+2)   0,1   RST: both set = level 0, both clear = level 2 (Z)
//                      2     VCC (target supply)
//                      3     1 from open on
#include "adapter/pp_jtag.h"
#include "adapter/gen_jtag.h"
#include "adapter/jtag_driver.h"
#include "diag/diagnostics.h"
#include "platform/clock.h"
#include "platform/port_io.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>

ShiftRecord shift_record;

namespace {

constexpr uint8_t DATA_TDI      = 0x01;
constexpr uint8_t DATA_TMS      = 0x02;   // also the 2-wire data line
constexpr uint8_t DATA_TCK      = 0x04;
constexpr uint8_t DATA_FIXED    = 0xF0;
constexpr uint8_t STATUS_TDO    = 0x20;
constexpr uint8_t CONTROL_RST   = 0x03;
constexpr uint8_t CONTROL_VCC   = 0x04;
constexpr uint8_t CONTROL_FIXED = 0x08;

constexpr uint32_t TCK_HALF_PERIOD_US = 10;
constexpr uint32_t LINE_SETTLE_MS     = 10;   // before and after an RST or VCC change
constexpr int      CALIBRATION_SLEEPS = 8;
constexpr uint32_t CALIBRATION_MS     = 10;
constexpr int      MAX_SCAN_BITS      = 32;
constexpr int      TAP_RESET_CLOCKS   = 8;

constexpr uint32_t LAST_BASE_ADDRESS = 0xFFFD;   // its three registers end the 16-bit I/O space

constexpr const char* SIM_CABLE_NAME  = "sim-pp";
constexpr int         PP_ADDRESS_TEXT = 255;   // of the address in a reason

uint8_t data_shadow    = 0;
uint8_t control_shadow = 0;
int     link_reported  = 0;

void write_data(uint8_t bits, bool on) {
    data_shadow = on ? uint8_t(data_shadow | bits) : uint8_t(data_shadow & ~bits);
    port_io_write_data(data_shadow);
}

// Levels 0 and 1 of a data-register pin; anything else is refused.
int set_data_pin(uint8_t bits, int level) {
    if (level != 0 && level != 1) return JTAG_INVALID_ARG;
    write_data(bits, level == 1);
    port_io_flush();
    return JTAG_OK;
}

// RST and VCC lines: the target gets 10 ms on either side of the change.
int set_control_pin(int pin, int level) {
    clock_sleep_ms(LINE_SETTLE_MS);
    if (pin == PIN_RST && level == 0)
        control_shadow |= CONTROL_RST;
    else if (pin == PIN_RST && level == 2)
        control_shadow &= uint8_t(~CONTROL_RST);
    else if (pin == PIN_VCC && level == 0)
        control_shadow &= uint8_t(~CONTROL_VCC);
    else if (pin == PIN_VCC && level == 1)
        control_shadow |= CONTROL_VCC;
    else
        return JTAG_INVALID_ARG;
    port_io_write_control(control_shadow);
    port_io_flush();
    clock_sleep_ms(LINE_SETTLE_MS);
    return JTAG_OK;
}

// One TCK pulse (low, then high, each after half a period), then the status
// read; returns the line sampled after the rising edge, or 0 when the caller
// drops it (`want_tdo` false).
int tck_pulse(bool want_tdo) {
    delay_us(TCK_HALF_PERIOD_US);
    write_data(DATA_TCK, false);
    delay_us(TCK_HALF_PERIOD_US);
    write_data(DATA_TCK, true);
    if (!want_tdo) {
        port_io_discard_status();
        return 0;
    }
    return (port_io_read_status() & STATUS_TDO) ? 1 : 0;
}

// 2-wire: one time slot carries `line` on the shared data line (TDI bit at 0).
int two_wire_slot(int line, bool want_tdo) {
    data_shadow = uint8_t((data_shadow & ~(DATA_TMS | DATA_TDI)) | (line ? DATA_TMS : 0));
    port_io_write_data(data_shadow);
    return tck_pulse(want_tdo);
}

// One JTAG clock in the current wiring. Scans want TDO only while shifting.
int jtag_clock(int tms, int tdi, bool want_tdo) {
    switch (jtag_wire_mode) {
    case FourWire:
        data_shadow = uint8_t((data_shadow & ~(DATA_TMS | DATA_TDI)) | (tms ? DATA_TMS : 0) | (tdi ? DATA_TDI : 0));
        port_io_write_data(data_shadow);
        return tck_pulse(want_tdo);
    case TwoWire:
        two_wire_slot(tms, false);
        two_wire_slot(tdi, false);
        return two_wire_slot(1, want_tdo);   // line released: the target answers with TDO
    case TwoWirePP: break;
    }
    return 0;
}

// A simulated cable, or a parallel-port device, can go mid-session; say so
// once instead of letting every later scan fail silently.
void report_lost_link() {
    if (!port_io_link_lost() || link_reported) return;
    link_reported = 1;
    dbg_print(1, "ERROR: parallel port cable not responding !\n");
}

// Full hexadecimal text ("378", "0x378"), a base whose three registers lie in
// the 16-bit I/O space.
bool parse_base_address(const char* text, uint32_t* base) {
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
    size_t digits = strspn(text, "0123456789abcdefABCDEF");
    if (digits == 0 || text[digits] != '\0') return false;
    unsigned long value = strtoul(text, nullptr, 16);
    if (value == 0 || value > LAST_BASE_ADDRESS) return false;
    *base = uint32_t(value);
    return true;
}

char open_error[PP_ADDRESS_TEXT + 192];

// "<address>: <reason>" for the port that did not open.
void note_open_error(const char* address, const char* reason) {
    snprintf(open_error, sizeof open_error, "%.*s: %s", PP_ADDRESS_TEXT, address, reason);
}

int open_port(const char* address) {
    if (strcmp(address, SIM_CABLE_NAME) == 0) {
        const char* type = getenv("JTAG_PORT_TYPE");
        return port_io_open_sim(type && strcmp(type, "2W") == 0 ? 2 : 4);
    }
    if (address[0] == '/') return port_io_open_device(address);
    uint32_t base = 0;
    if (!parse_base_address(address, &base)) {
        note_open_error(address, "no parallel port (neither a device path nor a hexadecimal base address)");
        return -1;
    }
    return port_io_open_direct(base);
}

}   // namespace

// A failed open leaves no port open, like a successful one replaces the old.
int pp_jtag_open(const char* base_address) {
    pp_jtag_close();
    link_reported = 0;
    open_error[0] = '\0';
    if (!base_address) return JTAG_LINK_FAILED;
    if (open_port(base_address) != 0) {
        // The simulator's reason names the simulator; the others name the port.
        const char* reason = *port_io_open_error() ? port_io_open_error() : "cannot be had";
        if (!open_error[0] && strcmp(base_address, SIM_CABLE_NAME) == 0)
            snprintf(open_error, sizeof open_error, "%s", reason);
        else if (!open_error[0])
            note_open_error(base_address, reason);
        return JTAG_LINK_FAILED;
    }
    data_shadow    = DATA_FIXED;
    control_shadow = CONTROL_FIXED;
    port_io_write_data(data_shadow);
    port_io_write_control(control_shadow);
    port_io_flush();
    return JTAG_OK;
}

void pp_jtag_close() { port_io_close(); }

const char* pp_jtag_open_error() { return open_error; }

int pp_jtag_set_pin(int pin, int level) {
    switch (pin) {
    case PIN_RST:
    case PIN_VCC: return set_control_pin(pin, level);
    case PIN_TMS: return set_data_pin(DATA_TMS, level);
    case PIN_TCK: return set_data_pin(DATA_TCK, level);
    case PIN_TDI: return set_data_pin(DATA_TDI, level);
    }
    return JTAG_INVALID_ARG;
}

int pp_jtag_clock(int tms, int tdi) {
    int tdo = jtag_clock(tms, tdi, true);
    port_io_flush();
    return tdo;
}

// From Run-Test/Idle through Capture and Shift back to Run-Test/Idle. A DR is
// shifted most significant bit first, an IR least significant bit first; each
// bit's TDO lands at that bit's position in the result.
uint32_t pp_jtag_shift(uint32_t value, PpScanKind kind, int bits) {
    if (jtag_wire_mode == TwoWirePP || bits <= 0) return 0;
    if (bits > MAX_SCAN_BITS) bits = MAX_SCAN_BITS;
    int entry_tdi = (data_shadow & DATA_TDI) ? 1 : 0;
    jtag_clock(1, 0, false);                      // Select-DR-Scan
    if (kind == PP_IR) jtag_clock(1, 0, false);   // Select-IR-Scan
    jtag_clock(0, 0, false);                      // Capture
    jtag_clock(0, 0, false);                      // Shift
    uint32_t result = 0;
    for (int n = 0; n < bits; ++n) {
        int bit = kind == PP_DR ? bits - 1 - n : n;
        int tdo = jtag_clock(n == bits - 1, (value >> bit) & 1, true);   // TMS on the last: Exit1
        result |= uint32_t(tdo) << bit;
    }
    jtag_clock(1, entry_tdi, false);   // Update
    jtag_clock(0, entry_tdi, false);   // Run-Test/Idle
    port_io_flush();
    report_lost_link();
    return result;
}

int pp_jtag_reset_tap() {
    if (jtag_wire_mode == TwoWirePP) return JTAG_OK;
    for (int n = 0; n < TAP_RESET_CLOCKS; ++n) jtag_clock(1, 1, false);   // Test-Logic-Reset from anywhere
    jtag_clock(0, 0, false);
    jtag_clock(0, 0, false);   // Run-Test/Idle
    port_io_flush();
    report_lost_link();
    return JTAG_OK;
}

int pp_jtag_init(int supply) {
    pp_calibrate_delay();
    jtag_clock(jtag_wire_mode == TwoWire ? 1 : 0, 0, false);
    pp_jtag_set_pin(PIN_RST, 2);
    pp_jtag_set_pin(PIN_VCC, supply != 0 ? 1 : 0);
    return JTAG_OK;
}

// The eight sleeps are taken as exactly 80,000 µs: any oversleep makes the
// rate, and with it every delay, slightly longer, never shorter.
void pp_calibrate_delay() {
    int64_t sum = 0;
    for (int n = 0; n < CALIBRATION_SLEEPS; ++n) {
        int64_t start = clock_counter();
        clock_sleep_ms(CALIBRATION_MS);
        sum += clock_counter() - start;
    }
    ticks_per_us = sum / (int64_t(CALIBRATION_SLEEPS) * CALIBRATION_MS * 1000);
}

// ---- recording of batched shifts ---------------------------------------------------

int pp_record_shift(uint32_t value, char kind) {
    if (!shift_record.recording) return JTAG_OK;
    if (shift_record.count >= SHIFT_RECORD_SIZE) return JTAG_RECORD_FULL;
    shift_record.value[shift_record.count] = value;
    shift_record.kind[shift_record.count]  = uint8_t(kind);
    ++shift_record.count;
    return JTAG_OK;
}

int pp_queue_init() {
    shift_record.count = 0;
    if (shift_record.recording) return JTAG_BAD_REPLY;   // what was recorded is dropped, recording goes on
    shift_record.recording = 1;
    return JTAG_OK;
}

int pp_queue_exec(uint32_t* results) {
    if (!shift_record.recording) {
        shift_record.count = 0;
        return JTAG_BAD_REPLY;
    }
    int status = JTAG_OK;
    for (int n = 0; n < shift_record.count; ++n) {
        if (shift_record.kind[n] == 'D' && results) *results++ = shift_record.value[n];
        if (shift_record.kind[n] == 'I' && shift_record.value[n] != JTAG_ID) status = JTAG_WRONG_ID;
    }
    shift_record.recording = 0;
    shift_record.count     = 0;
    return status;
}

// ---- the parallel cable as a back end of the generic layer ----------------------------

// The cable is touched only once it has been opened.
static bool cable_open = false;

static int parallel_open(const char* address) {
    dbg_print(2, "JTAG: Parallel Port Base Address %s selected.\n", address);
    int r      = pp_jtag_open(address);
    cable_open = r == 0;
    return r;
}

static void parallel_close() {
    if (cable_open) pp_jtag_close();
    cable_open = false;
}

static void parallel_set_wiring(const char* type) {
    bool two_wire    = type && strcmp(type, "2W") == 0;
    bool two_wire_pp = type && strcmp(type, "2W_PP") == 0;
    jtag_wire_mode   = two_wire ? TwoWire : two_wire_pp ? TwoWirePP : FourWire;
    if (two_wire_pp)
        dbg_print(1, "WARNING: JTAG_PORT_TYPE=2W_PP has no clocking on the parallel cable: its scans and TAP "
                     "resets FAIL; 2W selects the 2-wire cable, no JTAG_PORT_TYPE the 4-wire one\n");
}

static int parallel_init(int supply) {
    if (!cable_open) return JTAG_LINK_FAILED;
    pp_jtag_init(supply);
    return JTAG_OK;
}

// A scan at once, recorded while a batch is open. On a lost cable the scan
// captures what its dead status reads give (0) and says the link failed.
static int parallel_scan(uint32_t* value, PpScanKind kind, uint8_t bits) {
    if (!cable_open) return JTAG_LINK_FAILED;
    *value = pp_jtag_shift(*value, kind, bits);
    int r  = pp_record_shift(*value, kind == PP_IR ? 'I' : 'D');
    return port_io_link_lost() ? JTAG_LINK_FAILED : r;
}

static int parallel_shift_IR(uint8_t bits, uint32_t* value) { return parallel_scan(value, PP_IR, bits); }
static int parallel_scan_DR(uint8_t bits, uint32_t* value) { return parallel_scan(value, PP_DR, bits); }

static int parallel_queue_init() { return cable_open ? pp_queue_init() : JTAG_LINK_FAILED; }
static int parallel_queue_exec(uint32_t* results) { return cable_open ? pp_queue_exec(results) : JTAG_LINK_FAILED; }
static int parallel_reset_tap() {
    if (!cable_open) return JTAG_LINK_FAILED;
    pp_jtag_reset_tap();
    return port_io_link_lost() ? JTAG_LINK_FAILED : JTAG_OK;
}

static int parallel_set_pin(int pin, int level) {
    if (!cable_open) return JTAG_LINK_FAILED;
    if (pin < 0 || pin > PIN_TDI) return JTAG_INVALID_ARG;   // the cable has no adapter pins
    int r = pp_jtag_set_pin(pin, level);
    // A pin change is only written; the next status read, or the flush, finds a dead line.
    return r == JTAG_OK && port_io_link_lost() ? JTAG_LINK_FAILED : r;
}

static int parallel_link_lost() { return cable_open && port_io_link_lost() ? 1 : 0; }

// 2W_PP clocks nothing on this cable (see jtag_clock).
static int parallel_clocks() { return jtag_wire_mode != TwoWirePP ? 1 : 0; }

constexpr uint8_t LEVELS_0_1 = 0x3;   // low, high
constexpr uint8_t LEVELS_0_Z = 0x5;   // low, released
// clang-format off
static const uint8_t CABLE_PIN_LEVELS[] = {
    // levels      pin
    LEVELS_0_Z,    // 0 RST: driven low or released, never driven high
    LEVELS_0_1,    // 1 VCC
    LEVELS_0_1,    // 2 TMS
    LEVELS_0_1,    // 3 TCK
    LEVELS_0_1,    // 4 TDI
};
// clang-format on

// No adapter-side wait: the host waits instead.
static int parallel_usleep(uint32_t us) { return cable_open ? delay_us(us) : JTAG_LINK_FAILED; }

const JtagDriver parallel_driver = {
    .open         = parallel_open,
    .close        = parallel_close,
    .set_wiring   = parallel_set_wiring,
    .init         = parallel_init,
    .shift_IR     = parallel_shift_IR,
    .scan_DR      = parallel_scan_DR,
    .shift_DR64   = nullptr,
    .mask_data    = nullptr,
    .queue_init   = parallel_queue_init,
    .queue_exec   = parallel_queue_exec,
    .reset_tap    = parallel_reset_tap,
    .set_pin      = parallel_set_pin,
    .get_pin      = nullptr,
    .adapter_wait = nullptr,
    .host_wait    = parallel_usleep,
    .open_error   = pp_jtag_open_error,
    .link_lost    = parallel_link_lost,
    .clocks       = parallel_clocks,
    .pin_levels   = CABLE_PIN_LEVELS,
    .pin_count    = int(sizeof CABLE_PIN_LEVELS),
    .name         = "the parallel cable",
};
