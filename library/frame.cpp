// The library frame: last error, open flag, the error texts and the helpers
// with which every library entry traces its call and parameters and reports
// its outcome.
#include "library/msp430.h"
#include "cpu/cpu_jtag.h"
#include "diag/diagnostics.h"

// Outcomes travel on two paths: lib_ok and lib_fail hand the caller just 0 or -1, while the error
// number stays behind in last_error for MSP430_Error_String to turn into text. Each later outcome
// overwrites that one global, so the number has to be fetched before another library call.
int32_t last_error   = 0;
// Set at the end of MSP430_Open and cleared by MSP430_Close; while it is set, a repeated open
// skips the adapter set-up but still cycles the target supply.
int32_t library_open = 0;

// Indexed by error number; the last entry answers every number out of range.
// clang-format off
static const char* const error_texts[ERROR_TEXT_COUNT] = {
    /*  0 */ "No error",
    /*  1 */ "Could not initialize device interface",
    /*  2 */ "Could not close device interface",
    /*  3 */ "Invalid parameter(s)",
    /*  4 */ "Could not find device (or device not supported)",
    /*  5 */ "Unknown device",
    /*  6 */ "Could not read device memory",
    /*  7 */ "Could not write device memory",
    /*  8 */ "Could not read device configuration fuses",
    /*  9 */ "Incorrectly configured device; device derivative not supported",
    /* 10 */ "Could not set device Vcc",
    /* 11 */ "Could not reset device",
    /* 12 */ "Could not preserve/restore device memory",
    /* 13 */ "Could not set device operating frequency",
    /* 14 */ "Could not erase device memory",
    /* 15 */ "Could not set device breakpoint",
    /* 16 */ "Could not single step device",
    /* 17 */ "Could not run device (to breakpoint)",
    /* 18 */ "Could not determine device state",
    /* 19 */ "Could not open Enhanced Emulation Module",
    /* 20 */ "Could not read Enhanced Emulation Module register",
    /* 21 */ "Could not write Enhanced Emulation Module register",
    /* 22 */ "Could not close Enhanced Emulation Module",
    /* 23 */ "File open error",
    /* 24 */ "Could not determine file type",
    /* 25 */ "Unexpected end of file encountered",
    /* 26 */ "File input/output error",
    /* 27 */ "File data error",
    /* 28 */ "Verification error",
    /* 29 */ "Could not blow device security fuse",
    /* 30 */ "Could not access device - security fuse is blown",
    /* 31 */ "Error within Intel Hex file",
    /* 32 */ "Could not write device Register",
    /* 33 */ "Invalid error number",
};
// clang-format on

const char* MSP430_Error_String(int32_t number) {
    // The number is signed and comes from the caller, so both ends are checked before it indexes
    // the table: -1 and 40 both give entry 33.
    if (number < 0 || number >= ERR_INVALID_NUMBER) return error_texts[ERR_INVALID_NUMBER];
    return error_texts[number];
}

void lib_trace_call(const char* traced_name) { dbg_print(3, "Function %s called\n", traced_name); }

void lib_trace_param(const char* traced_name, const char* param, uint32_t value) {
    dbg_print(4, "\t\t%-20s : %-20s = 0x%08x\n", traced_name, param, value);
}

void lib_trace_param16(const char* traced_name, const char* param, uint32_t value) {
    // The width of 4 is a minimum, not a mask: 0x12345 still prints all five digits.
    dbg_print(4, "\t\t%-20s : %-20s = 0x%04x\n", traced_name, param, value);
}

// Returns -1 whatever the error, so an entry can record and leave in one statement.
int lib_fail(int32_t error) {
    last_error = error;
    dbg_print(1, "RET_ERR(%d)\n", error);
    return -1;
}

int lib_ok() {
    last_error = ERR_NONE;
    return 0;
}

// Translates the EEM refusal alone; any other result passes through with last_error untouched, so
// a nonzero one still needs handling by the caller.
int lib_cpu_result(int result) {
    if (result == CPU_EEM_REFUSED) return lib_fail(ERR_EEM_OPEN);
    return result;
}
