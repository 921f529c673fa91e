// Synchronising a CPU that halted itself (a funclet at its final jump to
// itself) in one exchange: syncCPU's shifts in syncCPU's order, sent as one
// batch, with a register read once the CPU is stopped and synchronised (the
// CPU port gives any register of a stopped CPU, and the clock words that
// still bring it to instruction load only finish the jump). The CPU was seen
// halted with a working JTAG port a moment before, so the stop needs no TAP
// resets or paced retries; when the batch shows anything else than a stopped,
// synchronised CPU, the full syncCPU runs as usual.
#include "cpu/cpu_jtag.h"
#include "adapter/gen_jtag.h"
#include "cpu/devices.h"
#include "diag/diagnostics.h"

// DR results of the batch, in the order the shifts go out.
enum SyncResult {
    R_STOP_1,
    R_STOP_2,   // the stop word, twice, as two good trials write it
    R_BASE_1,
    R_STOP,
    R_BASE_2,   // the stop pulse
    R_STATUS_1,
    R_STATUS_2,    // the standby tests
    R_POLL,        // the first poll for STAT_SYNC
    R_AFTER_POLL   // the EMEX pulse, when there is one, then the rest
};
constexpr int EMEX_SHIFTS    = 4;   // address and value, twice
constexpr int MAX_SYNC_READS = 2;   // registers read in the batch

static void queueEmexPulse() {
    const uint16_t values[2] = {3, 0};
    for (uint16_t v : values) {
        gen_jtag_instr(IR_EMEX_DATA_EXCHANGE);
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
    for (int trial = 0; trial < 2; trial++) queueControlWord(CTRL_STOP);
    queueControlWord(CTRL_BASE);
    queueControlWord(CTRL_STOP);
    queueControlWord(CTRL_BASE);
    int refused = queueInstrLoadTest() | queueInstrLoadTest();
    gen_jtag_shift_DR(16, 0);   // IR_CTRL_CAPTURE stays selected: the poll is a data shift alone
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
