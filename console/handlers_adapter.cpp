// Handlers of the adapter and plain JTAG commands: open and close the
// connection through the library, and raw TAP, reset, shift, wait and pin work
// through the generic JTAG operations.
#include "console/handlers.h"
#include "console/command_table.h"
#include "diag/diagnostics.h"
#include "adapter/gen_jtag.h"
#include "cpu/cpu_jtag.h"
#include "library/msp430.h"
#include "platform/interrupt.h"
#include <cstddef>
#include <cstdio>
#include <cstring>

constexpr int      MAX_PIN       = 7;
constexpr int      MAX_PIN_LEVEL = 2;     // 0, 1, 2 = Z
constexpr uint16_t MAX_DR_BITS   = 255;   // widest `dr` the text buffers take
constexpr uint16_t DR32_BITS     = 32;
constexpr size_t   DR_TEXT_SIZE  = (MAX_DR_BITS + 3) / 4 + 1;

int cmd_open() {
    int32_t version = 0;
    if (MSP430_Initialize(param[0].str, &version) != 0) {
        dbg_print(1, "ERROR: JTAG Port initialization failed !\n");
        const char* reason = gen_jtag_port_error();
        if (*reason) dbg_print(1, "ERROR: %s !\n", reason);
        return -1;
    }
    if (MSP430_VCC(1) != 0) {
        dbg_print(1, "ERROR: Adapter VCC ON failed !\n");
        return -1;
    }
    if (MSP430_Open() != 0) {
        dbg_print(1, "ERROR: Adapter open failed !\n");
        return -1;
    }
    // An adapter or cable that went during the open leaves nothing to work with.
    if (gen_jtag_link() == JTAG_LINK_LOST) {
        dbg_print(1, "ERROR: the adapter link was lost !\n");
        dbg_print(1, "ERROR: Adapter open failed !\n");
        return -1;
    }
    return 0;
}

// FAILs when the target supply could not be switched off: the board may still
// be powered.
int cmd_close() {
    if (MSP430_Close() == 0) return 0;
    dbg_print(1, "ERROR: the target supply could not be switched off: the board may still be powered !\n");
    return -1;
}

// ---- what the plain commands can reach ----------------------------------------------

// The plain commands work only on an open port whose adapter or cable is still
// there; before any open, after close or a failed open, and after the link
// was lost they FAIL with one line that says which, and touch nothing.
static int port_unusable() {
    switch (gen_jtag_link()) {
    case JTAG_NO_PORT: dbg_print(1, "ERROR: no JTAG port open: run open first !\n"); return -1;
    case JTAG_LINK_LOST: dbg_print(1, "ERROR: the adapter link was lost !\n"); return -1;
    case JTAG_LINK_UP: break;
    }
    return 0;
}

// Scans and TAP resets also need a wiring that clocks the TAP.
static int scans_unusable() {
    if (port_unusable() != 0) return -1;
    if (gen_jtag_clocks()) return 0;
    dbg_print(1, "ERROR: JTAG_PORT_TYPE=2W_PP has no clocking on %s: the TAP cannot be clocked !\n",
              gen_jtag_port_kind());
    return -1;
}

// A step that failed on the port: the lost link when that is why, else what
// failed. Ctrl-C is reported by the console, once.
static int step_failed(const char* what) {
    if (interrupt_pending()) return -1;
    if (gen_jtag_link() == JTAG_LINK_LOST)
        dbg_print(1, "ERROR: the adapter link was lost !\n");
    else
        dbg_print(1, "ERROR: %s failed !\n", what);
    return -1;
}

// ---- the commands ------------------------------------------------------------------

int cmd_tap_reset() {
    if (scans_unusable() != 0) return -1;
    return gen_jtag_reset_tap() == JTAG_OK ? 0 : step_failed("TAP reset");
}

// The supply goes off and on, then the TAP is reset: it needs the clocking too.
int cmd_tst_reset() {
    if (scans_unusable() != 0) return -1;
    return tstReset() == 0 ? 0 : step_failed("TST reset");
}

int cmd_rst_reset() {
    if (port_unusable() != 0) return -1;
    return rstReset() == 0 ? 0 : step_failed("RST reset");
}

// The captured value is shown whatever it is; only the JTAG ID PASSes.
int cmd_ir() {
    if (scans_unusable() != 0) return -1;
    uint32_t id = 0;
    if (gen_jtag_instr_status(param[0].hex, &id) != JTAG_OK) return step_failed("instruction shift");
    dbg_print(0, "HIL_JTAG_IR(0x%02x) -> 0x%02x\n", param[0].hex, id);
    return id == JTAG_ID ? 0 : -1;
}

int cmd_dr() {
    uint16_t bits = param[0].hex;
    if (bits > MAX_DR_BITS) {
        dbg_print(0, "ERROR: DR size %d out of range !\n", bits);
        return -1;
    }
    if (scans_unusable() != 0) return -1;
    if (bits > DR32_BITS && !gen_jtag_dr64()) {
        dbg_print(1, "ERROR: DR size %d: %s shifts at most %d bits !\n", bits, gen_jtag_port_kind(), DR32_BITS);
        return -1;
    }
    uint64_t data = param[1].hex64, capture;
    if (bits <= DR32_BITS)
        capture = gen_jtag_shift_DR(uint8_t(bits), uint32_t(data));
    else
        capture = gen_jtag_shift_DR64(uint8_t(bits), data);
    // A shift whose exchange failed leaves the data where the capture would be.
    if (gen_jtag_link() != JTAG_LINK_UP) return step_failed("DR shift");
    char data_text[DR_TEXT_SIZE] = {}, capture_text[DR_TEXT_SIZE] = {};
    // ceil(bits / 4) digits; above 64 bits the digits beyond the 64-bit word are zeros.
    int2hexString(bits, data_text, data);
    int2hexString(bits, capture_text, capture);
    dbg_print(0, "HIL_JTAG_DR(0x%s) -> 0x%s [%d BITS]\n", data_text, capture_text, bits);
    return 0;
}

// With no port the host waits, as it does for the parallel cable; a wait the
// USB adapter was to make FAILs when it did not reach the adapter.
int cmd_msleep() {
    uint32_t us = uint32_t(param[0].hex) * 1000u;
    int      r  = gen_jtag_link() == JTAG_NO_PORT ? delay_us(us) : gen_jtag_wait_us(us);
    return r == 0 ? 0 : step_failed("wait");
}

// "0, 1 and 2 (Z)" from a mask of levels (bit n = level n).
static void level_list(unsigned levels, char* out, size_t size) {
    static const char* const names[] = {"0", "1", "2 (Z)"};
    int                      count = 0, total = 0;
    for (int l = 0; l <= MAX_PIN_LEVEL; ++l) total += (levels >> l) & 1;
    out[0] = '\0';
    for (int l = 0; l <= MAX_PIN_LEVEL; ++l) {
        if (!((levels >> l) & 1)) continue;
        size_t      used = std::strlen(out);
        const char* sep  = count == 0 ? "" : count == total - 1 ? " and " : ", ";
        std::snprintf(out + used, size - used, "%s%s", sep, names[l]);
        ++count;
    }
}

// The pin numbers every port may have: 0 to 7 (5 to 7 only on the USB adapter).
static int pin_unknown(int pin) {
    if (pin <= MAX_PIN) return 0;
    dbg_print(1, "ERROR: no pin %x: the pins are 0 to %d !\n", pin, MAX_PIN);
    return -1;
}

// What the open port lacks: a pin (the parallel cable has 0 to 4) or a level on it.
static int pin_refused(int pin, int level) {
    unsigned levels = gen_jtag_pin_levels(pin);
    if (levels == 0) {
        dbg_print(1, "ERROR: %s has no pin %x: its pins are 0 to %d !\n", gen_jtag_port_kind(), pin,
                  gen_jtag_pin_count() - 1);
        return -1;
    }
    if ((levels >> level) & 1) return 0;
    char list[32];
    level_list(levels, list, sizeof list);
    dbg_print(1, "ERROR: pin %x takes the levels %s on %s, not %x !\n", pin, list, gen_jtag_port_kind(), level);
    return -1;
}

int cmd_set_pin() {
    int pin = param[0].hex, level = param[1].hex;
    if (pin_unknown(pin) != 0) return -1;
    if (level > MAX_PIN_LEVEL) {
        dbg_print(1, "ERROR: no level %x: the levels are 0, 1 and 2 (Z) !\n", level);
        return -1;
    }
    if (port_unusable() != 0 || pin_refused(pin, level) != 0) return -1;
    return gen_jtag_set_pin(pin, level) == JTAG_OK ? 0 : step_failed("pin setting");
}

int cmd_get_pin() {
    int pin = param[0].hex;
    if (pin_unknown(pin) != 0 || port_unusable() != 0) return -1;
    int level = 0;
    // Only the USB adapter can read a pin: a level the cable never read is no reading.
    int r = gen_jtag_get_pin(pin, &level);
    if (r == JTAG_INVALID_ARG) {
        dbg_print(1, "ERROR: the parallel cable cannot read pins: get_pin needs the USB adapter !\n");
        return -1;
    }
    if (r != JTAG_OK) return step_failed("pin reading");
    static const char* const level_text[] = {"0", "1", "Z"};
    dbg_print(0, "get pin: [%x] -> %s\n", pin, level_text[level == 1 ? 1 : level == 2 ? 2 : 0]);
    return 0;
}
