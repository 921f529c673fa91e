// Connection calls of the library: port selection, adapter open with the
// target power cycle, close with target release, the supply call, and the
// register-buffer access behind the console's software-register commands.
#include "library/msp430.h"
#include "adapter/gen_jtag.h"
#include "diag/diagnostics.h"
#include "cpu/cpu_jtag.h"

constexpr int32_t  LIBRARY_VERSION       = 619;
constexpr uint32_t SUPPLY_OFF_CONFIRM_US = 1000;   // the wait that confirms a supply-off

// Registers kept in the buffer only: PC, SR and the constant generator.
constexpr uint16_t BUFFER_ONLY_REGISTERS = (1u << 0) | (1u << 2) | (1u << 3);

// Set once MSP430_Initialize has opened a port; cleared when close releases
// it. Without an open port nothing may touch the hardware.
static int port_ready = 0;

int32_t MSP430_Initialize(const char* port, int32_t* version) {
    lib_trace_call("_MSP430_Initialize@8");
    if (version) {
        *version = LIBRARY_VERSION;
        dbg_print(2, "DLL version : %d\n", LIBRARY_VERSION);
    }
    port_ready = 0;
    if (gen_jtag_port_init(port) != 0) return lib_fail(ERR_INITIALIZE);
    port_ready = 1;
    cpu_chosen = 0;   // the next identification chooses the CPU afresh
    return lib_ok();
}

// Switches the target supply off: the adapter's initialisation without
// supply, and where that fails (a refused or garbled answer to one command is
// no proof that the next goes unheard) the supply pin itself, unless the
// adapter is lost. 0 once the adapter confirmed the supply off.
// The supply pin set off, unless the adapter is lost; 0 once sent.
static int supply_pin_off() { return gen_jtag_link() == JTAG_LINK_UP ? gen_jtag_set_pin(PIN_VCC, 0) : -1; }

static int switch_supply_off() {
    if (gen_jtag_init_adapter(0) == 0) return 0;
    // The pin has no answer of its own: a short wait after it, which the
    // adapter answers only once it has carried out what came before, confirms it.
    if (supply_pin_off() != 0) return -1;
    return gen_jtag_usleep(SUPPLY_OFF_CONFIRM_US) == 0 ? 0 : -1;
}

int32_t MSP430_Open() {
    lib_trace_call("_MSP430_Open@0");
    if (!port_ready) return lib_fail(ERR_INITIALIZE);
    if (!library_open) {
        jtag_initialised = 0;
        if (gen_jtag_init_adapter(0) != 0) return lib_fail(ERR_INITIALIZE);   // the supply is untouched
        if (gen_jtag_init() != 0) {
            // The initialisation with supply may have switched it on before it
            // failed: an open that fails leaves the target unpowered.
            supply_pin_off();
            jtag_initialised = 0;
            return lib_fail(ERR_INITIALIZE);
        }
    }
    gen_jtag_set_pin(PIN_VCC, 0);
    gen_jtag_set_vcc(1);
    gen_jtag_reset_tap();
    library_open = 1;
    return lib_ok();
}

int32_t MSP430_Close() {
    lib_trace_call("_MSP430_Close@4");
    if (port_ready) resetAndReleaseTarget();
    // The reset above leaves the supply on: it goes off whenever a port is
    // open, also after an open that failed or was stopped (by Ctrl-C, SIGTERM)
    // before the library counted as open. A supply that could not be switched
    // off fails the close: the board may still be powered.
    int supply = 0;
    if (port_ready) {
        jtag_initialised = 0;
        supply           = switch_supply_off();
        // Releases the port: the USB link, or the parallel port (whose
        // registers keep their last values; a simulated cable ends).
        gen_jtag_close();
        port_ready = 0;
    }
    library_open = 0;
    return supply == 0 ? lib_ok() : lib_fail(ERR_VCC);
}

int32_t MSP430_VCC(int32_t voltage) {
    lib_trace_call("_MSP430_VCC@4");
    lib_trace_param("_MSP430_VCC@4", "voltage", uint32_t(voltage));
    return lib_ok();
}

int32_t accessRegisterBuffer(uint32_t* array, uint16_t mask, int32_t rw) {
    if (!array || mask == 0) return lib_fail(ERR_PARAMETER);
    gen_jtag_queue_init();
    for (int n = 0; n < 16; n++) {
        uint16_t bit = uint16_t(1u << n);
        if (!(mask & bit)) continue;
        if (rw == RW_READ) {
            array[n] = register_buffer[n];
        } else {
            register_buffer[n] = array[n];
            if (!(BUFFER_ONLY_REGISTERS & bit)) writeCpuRegister(n, uint16_t(array[n]));
        }
    }
    gen_jtag_queue_exec(nullptr);   // a wrong-ID report there does not change the outcome
    return lib_ok();
}
