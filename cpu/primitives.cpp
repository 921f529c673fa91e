// The smallest CPU operations: instruction and word commands, the control
// word, the instruction-load test and set, single-register access, release,
// CPU selection and the pin sequences on RST and the target supply.
#include "cpu/cpu_jtag.h"
#include "adapter/gen_jtag.h"
#include "diag/diagnostics.h"
#include "cpu/devices.h"

// Clock words tried by setInstrLoad before it gives up.
constexpr int INSTR_LOAD_TRIALS = 10;

// Pin levels of gen_jtag_set_pin.
constexpr int LEVEL_LOW = 0, LEVEL_Z = 2;

int jtagCommand(uint16_t value, jtagCommandKind kind, uint16_t* result) {
    if (kind == J_INSTR) {
        uint32_t id = gen_jtag_instr(value);
        if (result) *result = uint16_t(id);
        return id == JTAG_ID ? 0 : -1;
    }
    uint32_t capture = gen_jtag_shift_DR(16, value);
    if (result) *result = uint16_t(capture);
    return 0;
}

void writeControlWord(uint16_t word) {
    gen_jtag_queue_init();
    gen_jtag_instr(IR_CTRL_WRITE);   // inside a batch its answer means nothing
    gen_jtag_shift_DR(16, word);
    gen_jtag_queue_exec(nullptr);
}

// The status test behind isInstrLoad: 0 at instruction load, -1 not there or
// refused, JTAG_LINK_FAILED when the adapter did not answer the batch.
static int instrLoadStatus() {
    uint32_t results[4] = {0, 0, 0, 0};
    gen_jtag_queue_init();
    // The parallel port shifts at once, so a refused instruction shows here.
    if (gen_jtag_instr(IR_CTRL_CAPTURE) != JTAG_ID) return -1;
    gen_jtag_shift_DR(16, 0);
    int batch = gen_jtag_queue_exec(results);
    if (batch == JTAG_LINK_FAILED) return JTAG_LINK_FAILED;
    if (batch != 0) return -1;
    return (results[0] & STAT_INSTR_LOAD) ? 0 : -1;
}

int isInstrLoad() {
    return instrLoadStatus() == 0 ? 0 : -1;
}

int setInstrLoad() {
    writeControlWord(CTRL_BASE);
    for (int trial = 0; trial < INSTR_LOAD_TRIALS; trial++) {
        int status = instrLoadStatus();
        if (status == 0) return 0;
        if (status == JTAG_LINK_FAILED) break;   // no adapter to clock the CPU with
        writeControlWord(CTRL_CLOCK);
    }
    dbg_print(1, "ERROR: setInstrLoad failed\n");
    return -1;
}

uint16_t readCpuRegister(int n) {
    gen_jtag_instr(IR_REG_SELECT);
    gen_jtag_shift_DR(16, uint32_t(n));
    gen_jtag_instr(IR_REG_READ);
    return uint16_t(gen_jtag_shift_DR(16, 0));
}

void writeCpuRegister(int n, uint16_t v) {
    gen_jtag_instr(IR_REG_SELECT);
    gen_jtag_shift_DR(16, uint32_t(n));
    gen_jtag_instr(IR_REG_WRITE);
    gen_jtag_shift_DR(16, v);
}

int releaseCPU() {
    if (isInstrLoad() != 0) {
        dbg_print(1, "ERROR: releaseCPU: failed, because not on InstrLoad !\n");
        return -1;
    }
    dbg_print(3, "releaseCPU: on MAB = 0x%04x\n", readCpuRegister(0));
    return gen_jtag_instr(IR_CPU_RELEASE) == JTAG_ID ? 0 : -1;
}

void selectCpuMask(uint16_t mask) {
    gen_jtag_instr(IR_CPU_SELECT);   // a wrong ID is reported there; the mask goes on
    gen_jtag_shift_DR(16, mask);
}

int selectCPU() {
    selectCpuMask(uint16_t(1u << selected_cpu_index));
    cpu_chosen = 1;
    return 0;
}

int resetAndReleaseTarget() {
    gen_jtag_set_pin(PIN_VCC, LEVEL_LOW);
    gen_jtag_set_pin(PIN_RST, LEVEL_LOW);
    gen_jtag_set_vcc(1);
    gen_jtag_set_pin(PIN_RST, LEVEL_Z);
    gen_jtag_reset_tap();
    return 0;
}

int rstReset() {
    // Low, then released to Z: the parallel cable cannot drive RST high.
    gen_jtag_set_pin(PIN_RST, LEVEL_LOW);
    gen_jtag_set_pin(PIN_RST, LEVEL_Z);
    return 0;
}

int tstReset() {
    gen_jtag_set_pin(PIN_VCC, LEVEL_LOW);
    gen_jtag_set_vcc(1);
    gen_jtag_reset_tap();
    return 0;
}
