// Reset and identification calls: the PUC reset through JTAG with the
// register read that follows it, and the whole identification of the chip
// (open, CPU version, device and CPU, access signature, reset, stack pointer).
#include "library/msp430.h"
#include "adapter/gen_jtag.h"
#include "cpu/cpu_jtag.h"

// Method bit that allows the RST line when the PUC reset fails.
constexpr int32_t RESET_METHOD_RST = 2;
// Method of the reset inside the identification.
constexpr int32_t RESET_METHOD_ALL = 7;

// The last reset failed because the memory port was locked.
static bool reset_found_locked = false;
// The last identification found the memory port locked; only an
// identification that succeeds clears it.
static bool memory_port_locked = false;

bool memoryPortLocked() { return memory_port_locked; }

int32_t MSP430_Reset(int32_t method, int32_t execute, int32_t releaseJTAG) {
    const char* name = "_MSP430_Reset@12";
    lib_trace_call(name);
    lib_trace_param(name, "method", uint32_t(method));
    lib_trace_param(name, "execute", uint32_t(execute));
    lib_trace_param(name, "releaseJTAG", uint32_t(releaseJTAG));
    gen_jtag_reset_tap();
    if (gen_jtag_instr(BYPASS) != JTAG_ID) return lib_fail(ERR_NO_DEVICE);
    int reset = lib_cpu_result(PUCReset());
    if (reset != 0 && (method & RESET_METHOD_RST)) {
        rstReset();
        reset = lib_cpu_result(PUCReset());
    }
    reset_found_locked = reset == CPU_MEMORY_LOCKED;
    if (reset != 0) return lib_fail(ERR_RESET);
    if (readAllDeviceRegisters(register_buffer) != 0) return lib_fail(ERR_RUN);
    return lib_ok();
}

int32_t MSP430_Identify(uint8_t* buffer, int32_t count, int32_t setId) {
    const char* name = "_MSP430_Identify@12";
    lib_trace_call(name);
    lib_trace_param(name, "count", uint32_t(count));
    lib_trace_param(name, "setId", uint32_t(setId));
    current_device = 0;
    last_error     = ERR_NONE;
    if (!buffer) return lib_fail(ERR_PARAMETER);
    if (MSP430_Open() != 0) return -1;
    checkCpuVersion();   // an unsupported version shows in its message only
    current_device = identifyDeviceAndCpu();
    // A signature that could not be sent (one badly formed in SIGNATURE_6410B)
    // leaves the memory port shut: the chip counts as not identified, so that
    // no command runs on it and fails with low-level errors.
    if (sendAccessSignature() != 0) {
        current_device = 0;
        return -1;
    }
    // A chip that refused the signature keeps its memory port locked: it reads
    // zeros and drops writes, so the memory commands must not run on it.
    if (MSP430_Reset(RESET_METHOD_ALL, 0, 0) != 0) {
        if (reset_found_locked) memory_port_locked = true;
        return -1;
    }
    writeCpuRegister(1, uint16_t(ramEndAddress() + 1));   // stack just above RAM
    int32_t result = MSP430_Device(current_device, buffer, count);
    if (result == 0) memory_port_locked = false;
    return result;
}
