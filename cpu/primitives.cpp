// The smallest CPU operations: instruction and word commands, the control
// word, the instruction-load test and set, single-register access, release,
// CPU selection and the pin sequences on RST and the target supply.
#include "cpu/cpu_jtag.h"
#include "adapter/gen_jtag.h"
#include "diag/diagnostics.h"
#include "cpu/devices.h"

// Clock words tried by setInstrLoad before it gives up.
constexpr int INSTR_LOAD_TRIALS = 10;

constexpr int REG_PC = 0, REG_SR = 2;
constexpr int MAX_PC_READS = 4;   // of releaseCpuAt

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

void queueControlWord(uint16_t word) {
    gen_jtag_instr(IR_CTRL_WRITE);   // inside a batch its answer means nothing
    gen_jtag_shift_DR(16, word);
}

void writeControlWord(uint16_t word) {
    gen_jtag_queue_init();
    queueControlWord(word);
    gen_jtag_queue_exec(nullptr);
}

int queueInstrLoadTest() {
    // The parallel port shifts at once, so a refused instruction shows here.
    if (gen_jtag_instr(IR_CTRL_CAPTURE) != JTAG_ID) return -1;
    gen_jtag_shift_DR(16, 0);
    return 0;
}

// A halted CPU at instruction load stays there until something reaches the
// target: a test that passed, as the last thing sent, answers every later
// test until the next operation (gen_jtag_activity moves). Such a test is
// passive, so leaving it out changes nothing the chip sees.
static bool     instr_load_known = false;
static uint32_t instr_load_at    = 0;

static void sawInstrLoad() {
    instr_load_known = true;
    instr_load_at    = gen_jtag_activity();
}

void cpuForgetInstrLoad() { instr_load_known = false; }

bool cpuKnownAtInstrLoad() { return instr_load_known && instr_load_at == gen_jtag_activity(); }

// The status test behind isInstrLoad: 0 at instruction load, -1 not there or
// refused, JTAG_LINK_FAILED when the adapter did not answer the batch.
static int instrLoadStatus() {
    if (cpuKnownAtInstrLoad()) return 0;
    uint32_t results[4] = {0, 0, 0, 0};
    gen_jtag_queue_init();
    if (queueInstrLoadTest() != 0) return -1;
    int batch = gen_jtag_queue_exec(results);
    if (batch == JTAG_LINK_FAILED) return JTAG_LINK_FAILED;
    if (batch != 0) return -1;
    if (!(results[0] & STAT_INSTR_LOAD)) return -1;
    sawInstrLoad();
    return 0;
}

int isInstrLoad() { return instrLoadStatus() == 0 ? 0 : -1; }

int queueSetInstrLoad() {
    queueControlWord(CTRL_BASE);
    return queueInstrLoadTest();
}

// One test of setInstrLoad from its batch: 0 at instruction load, -1 not (or
// the test refused), JTAG_LINK_FAILED when the adapter did not answer.
static int testOutcome(int queued, int batch, uint32_t status) {
    if (batch == JTAG_LINK_FAILED) return JTAG_LINK_FAILED;
    if (queued != 0 || batch != 0) return -1;
    return (status & STAT_INSTR_LOAD) ? 0 : -1;
}

// Each clock word goes out in one batch with the test after it: the same
// shifts in the same order as a word and a test of their own. The test that
// passes is the last shift of its batch (every caller queues it last).
int finishSetInstrLoad(int queued, int batch, uint32_t status) {
    int outcome = testOutcome(queued, batch, status);
    for (int trial = 1; outcome != 0; trial++) {
        if (outcome == JTAG_LINK_FAILED) break;   // no adapter to clock the CPU with
        if (trial == INSTR_LOAD_TRIALS) {
            writeControlWord(CTRL_CLOCK);   // the state after the last clock word is not tested
            break;
        }
        uint32_t results[4] = {0, 0, 0, 0};
        gen_jtag_queue_init();
        queueControlWord(CTRL_CLOCK);
        int test         = queueInstrLoadTest();
        int batch_result = gen_jtag_queue_exec(results);   // before results[] is read
        outcome          = testOutcome(test, batch_result, results[1]);
    }
    if (outcome == 0) {
        sawInstrLoad();
        return 0;
    }
    dbg_print(1, "ERROR: setInstrLoad failed\n");
    if (outcome == JTAG_LINK_FAILED) dbg_print(1, "ERROR: the adapter link was lost !\n");
    return -1;
}

int setInstrLoad() {
    uint32_t results[4] = {0, 0, 0, 0};
    gen_jtag_queue_init();
    int test  = queueSetInstrLoad();
    int batch = gen_jtag_queue_exec(results);
    return finishSetInstrLoad(test, batch, results[1]);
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
    if (dbg_shown(3)) dbg_print(3, "releaseCPU: on MAB = 0x%04x\n", readCpuRegister(0));
    return gen_jtag_instr(IR_CPU_RELEASE) == JTAG_ID ? 0 : -1;
}

void queueRegisterReads(int n, int reads, bool selected) {
    if (!selected) {
        gen_jtag_instr(IR_REG_SELECT);
        gen_jtag_shift_DR(16, uint32_t(n));
    }
    gen_jtag_instr(IR_REG_READ);
    for (int k = 0; k < reads; k++) gen_jtag_shift_DR(16, 0);
}

// The release, the wait and `reads` PC reads, appended to an open batch;
// false when the release instruction is refused at once (parallel port).
// Register 0 is still selected from the PC write before the release.
static bool queueRelease(uint32_t wait_us, int reads) {
    if (gen_jtag_instr(IR_CPU_RELEASE) != JTAG_ID) return false;
    if (wait_us > 0) gen_jtag_wait_us(wait_us);
    queueRegisterReads(REG_PC, reads, true);
    return true;
}

// The status register cleared and the PC set go out with releaseCPU's test (and
// its trace read, when shown); the release goes out with the wait and the
// first PC reads. Register writes leave the CPU where it is, so the test after
// them is the test releaseCPU makes; with `at_instr_load` the caller has just
// seen the CPU there, that test stands for releaseCPU's, and everything is one batch.
int releaseCpuAt(uint16_t pc, uint32_t wait_us, int reads, uint16_t* pcs, bool at_instr_load) {
    uint32_t results[6 + 2 * MAX_PC_READS] = {};
    if (reads > MAX_PC_READS) reads = MAX_PC_READS;
    bool trace = dbg_shown(3);
    int  at    = 4;   // DR results so far: two per register write
    gen_jtag_queue_init();
    writeCpuRegister(REG_SR, 0);
    writeCpuRegister(REG_PC, pc);
    int test = 0;
    if (!at_instr_load) {
        test = queueInstrLoadTest();
        at += 1;
    }
    if (trace) {
        readCpuRegister(REG_PC);
        at += 2;
    }
    if (!at_instr_load) {
        int batch = gen_jtag_queue_exec(results);
        if (test != 0 || batch != 0 || !(results[4] & STAT_INSTR_LOAD)) {
            dbg_print(1, "ERROR: releaseCPU: failed, because not on InstrLoad !\n");
            return -1;
        }
        if (trace) dbg_print(3, "releaseCPU: on MAB = 0x%04x\n", unsigned(results[at - 1] & 0xFFFF));
        at = 0;
        gen_jtag_queue_init();
    }
    if (!queueRelease(wait_us, reads)) {
        gen_jtag_queue_exec(nullptr);
        return -1;
    }
    if (gen_jtag_queue_exec(results) != 0) return -1;
    if (at_instr_load && trace) dbg_print(3, "releaseCPU: on MAB = 0x%04x\n", unsigned(results[at - 1] & 0xFFFF));
    for (int k = 0; k < reads; k++) pcs[k] = uint16_t(results[at + k]);
    return 0;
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
    int low      = gen_jtag_set_pin(PIN_RST, LEVEL_LOW);
    int released = gen_jtag_set_pin(PIN_RST, LEVEL_Z);
    return low == 0 && released == 0 ? 0 : -1;
}

// A link lost on the way also fails the TAP reset at the end.
int tstReset() {
    int off = gen_jtag_set_pin(PIN_VCC, LEVEL_LOW);
    gen_jtag_set_vcc(1);
    int tap = gen_jtag_reset_tap();
    return off == 0 && tap == 0 ? 0 : -1;
}
