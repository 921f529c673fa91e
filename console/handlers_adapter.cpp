// Handlers of the adapter and plain JTAG commands: open and close the
// connection through the library, and raw TAP, reset, shift, wait and pin work
// through the generic JTAG operations.
#include "console/handlers.h"
#include "console/command_table.h"
#include "diag/diagnostics.h"
#include "adapter/gen_jtag.h"
#include "cpu/cpu_jtag.h"
#include "library/msp430.h"
#include <cstddef>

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
    return 0;
}

int cmd_close() {
    MSP430_Close();
    return 0;
}

int cmd_tap_reset() {
    gen_jtag_reset_tap();
    return 0;
}

int cmd_tst_reset() {
    tstReset();
    return 0;
}

int cmd_rst_reset() { return rstReset(); }

int cmd_ir() {
    uint32_t id = gen_jtag_instr(param[0].hex);
    dbg_print(0, "HIL_JTAG_IR(0x%02x) -> 0x%02x\n", param[0].hex, id);
    return 0;
}

int cmd_dr() {
    uint16_t bits = param[0].hex;
    if (bits > MAX_DR_BITS) {
        dbg_print(0, "ERROR: DR size %d out of range !\n", bits);
        return -1;
    }
    uint64_t data = param[1].hex64, capture;
    if (bits <= DR32_BITS)
        capture = gen_jtag_shift_DR(uint8_t(bits), uint32_t(data));
    else
        capture = gen_jtag_shift_DR64(uint8_t(bits), data);
    char data_text[DR_TEXT_SIZE] = {}, capture_text[DR_TEXT_SIZE] = {};
    // ceil(bits / 4) digits; above 64 bits the digits beyond the 64-bit word are zeros.
    int2hexString(bits, data_text, data);
    int2hexString(bits, capture_text, capture);
    dbg_print(0, "HIL_JTAG_DR(0x%s) -> 0x%s [%d BITS]\n", data_text, capture_text, bits);
    return 0;
}

int cmd_msleep() {
    gen_jtag_wait_us(uint32_t(param[0].hex) * 1000u);
    return 0;
}

int cmd_set_pin() {
    int pin = param[0].hex, level = param[1].hex;
    if (pin <= MAX_PIN && level <= MAX_PIN_LEVEL) gen_jtag_set_pin(pin, level);
    return 0;
}

int cmd_get_pin() {
    int pin = param[0].hex;
    if (pin > MAX_PIN) return 0;
    int level = 0;
    // Only the USB adapter can read a pin; the parallel cable reports 0.
    if (gen_jtag_get_pin(pin, &level) != 0) level = 0;
    static const char* const level_text[] = {"0", "1", "Z"};
    dbg_print(0, "get pin: [%x] -> %s\n", pin, level_text[level == 1 ? 1 : level == 2 ? 2 : 0]);
    return 0;
}
