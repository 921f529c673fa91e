// Synchronising a CPU that halted itself (a funclet at its final jump to
// itself) in one exchange: syncCPU's data shifts in syncCPU's order, sent as
// one batch, each instruction shifted once for the data shifts that follow
// it, with registers read once the CPU is stopped and synchronised (the
// CPU port gives any register of a stopped CPU, and the clock words that
// still bring it to instruction load only finish the jump). The CPU was seen
// halted with a working JTAG port a moment before, so the stop needs no TAP
// resets or paced retries; when the batch shows anything else than a stopped,
// synchronised CPU, the full syncCPU runs as usual.
#include "cpu/cpu_jtag.h"
#include "adapter/gen_jtag.h"
#include "cpu/devices.h"
#include "diag/diagnostics.h"
#include <initializer_list>

// DR results of the batch, in the order the shifts go out. The control words
// go through one IR_CTRL_WRITE and the status captures through one
// IR_CTRL_CAPTURE: every data shift writes (or captures) the register again,
// as a shift after its own instruction would.
enum SyncResult {
    R_STOP,   // the stop word, once: a second write of it finds it latched already
    R_BASE_1,
    R_PULSE,
    R_BASE_2,   // the stop pulse
    R_STATUS_1,
    R_STATUS_2,    // the standby tests
    R_POLL,        // the first poll for STAT_SYNC
    R_AFTER_POLL   // the EMEX pulse, when there is one, then the rest
};
constexpr int EMEX_SHIFTS    = 4;   // address and value, twice
constexpr int MAX_SYNC_READS = 2;   // registers read in the batch

// One exchange instruction for both writes: after it the data shifts take an
// address and a value in turn.
static void queueEmexPulse() {
    gen_jtag_instr(IR_EMEX_DATA_EXCHANGE);
    for (uint16_t v : {uint16_t(3), uint16_t(0)}) {
        gen_jtag_shift_DR(16, EMEX_CONTROL);
        gen_jtag_shift_DR(16, v);
    }
}

// The registers alone, as they would be read after syncCPU.
static int syncThenRead(const int* regs, int n, uint16_t* values) {
    int r = syncCPU();
    for (int k = 0; r == 0 && values && k < n; k++) values[k] = readCpuRegister(regs[k]);
    return r;
}

int syncHaltedCPURegisters(const int* regs, int n, uint16_t* values) {
    if (n < 0 || n > MAX_SYNC_READS) return -1;
    uint32_t results[R_AFTER_POLL + EMEX_SHIFTS + 2 * MAX_SYNC_READS + 2] = {};
    bool     emex = deviceEmulation() != 0;
    gen_jtag_queue_init();
    gen_jtag_instr(IR_CTRL_WRITE);   // inside a batch its answer means nothing
    for (uint16_t word : {CTRL_STOP, CTRL_BASE, CTRL_STOP, CTRL_BASE}) gen_jtag_shift_DR(16, word);
    int refused = gen_jtag_instr(IR_CTRL_CAPTURE) != JTAG_ID ? -1 : 0;
    for (int k = 0; k < 3; k++) gen_jtag_shift_DR(16, 0);   // the two standby tests and the first poll
    if (emex) queueEmexPulse();
    int at = R_AFTER_POLL + (emex ? EMEX_SHIFTS : 0);
    for (int k = 0; k < n; k++) readCpuRegister(regs[k]);
    int  test         = queueSetInstrLoad();
    int  batch        = gen_jtag_queue_exec(results);
    bool synchronised = batch == 0 && refused == 0 && !(results[R_STATUS_1] & STAT_STANDBY) &&
                        !(results[R_STATUS_2] & STAT_STANDBY) && (results[R_POLL] & STAT_SYNC);
    if (!synchronised) return syncThenRead(regs, n, values);
    dbg_print(4, "syncCPU: sync after %d trials.\n", 1);   // syncCPU's trace: the first poll saw it
    int r = finishSetInstrLoad(test, 0, results[at + 2 * n + 1]);
    for (int k = 0; r == 0 && values && k < n; k++) values[k] = uint16_t(results[at + 2 * k + 1]);
    return r;
}

int syncHaltedCPU(int reg, uint16_t* value) { return syncHaltedCPURegisters(&reg, 1, value); }
