// CPU register access: all 16 registers of the halted CPU read into or
// written from an array in one batch, and the library's register buffer.
#include "cpu/cpu_jtag.h"
#include "adapter/gen_jtag.h"
#include "diag/diagnostics.h"

constexpr int REGISTER_COUNT     = 16;
constexpr int CONSTANT_GENERATOR = 3;   // R3: never reported

uint32_t register_buffer[REGISTER_COUNT] = {};

int readAllDeviceRegisters(uint32_t* array) {
    // Two data shifts per register: the number, then the value.
    uint32_t results[2 * REGISTER_COUNT] = {};
    gen_jtag_queue_init();
    for (int n = 0; n < REGISTER_COUNT; n++) readCpuRegister(n);
    if (gen_jtag_queue_exec(results) != 0) return -1;
    for (int n = 0; n < REGISTER_COUNT; n++) {
        array[n] = results[2 * n + 1] & 0xFFFF;
        dbg_print(3, "RRegister %d = 0x%04x\n", n, array[n]);
    }
    array[CONSTANT_GENERATOR] = 0;
    return 0;
}

int writeAllDeviceRegisters(const uint32_t* array) {
    gen_jtag_queue_init();
    for (int n = 0; n < REGISTER_COUNT; n++) {
        dbg_print(3, "WRegister %d = 0x%04x\n", n, array[n]);
        writeCpuRegister(n, uint16_t(array[n]));
    }
    return gen_jtag_queue_exec(nullptr);
}
