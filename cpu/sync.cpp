// Synchronisation and reset: the retried instruction/data pair, stopping and
// synchronising the CPU (also out of standby), the EMEX control pulse, parking
// the CPU in a self-loop at the start of RAM, and the power-up-clear reset.
#include "cpu/cpu_jtag.h"
#include "adapter/gen_jtag.h"
#include "diag/diagnostics.h"
#include "cpu/devices.h"

constexpr int      MAX_WAIT        = 2000;   // more trials than this and IR_DR_trial gives up
constexpr int      MAX_SYNC        = 2000;   // status polls of syncCPU
constexpr uint32_t TRIAL_WAIT_US   = 1000;
constexpr uint32_t IR_CAPTURE_MASK = 0xFF;   // the bits an 8-bit instruction shift captures

constexpr uint16_t JUMP_TO_SELF = 0x3FFF;   // MSP430 "jmp $"

// The adapter's status: JTAG_LINK_FAILED when it no longer answers.
static int trialWait() { return gen_jtag_wait_us(TRIAL_WAIT_US); }

static int trialLinkLost(uint32_t instruction, uint32_t data) {
    dbg_print(1, "IR_DR_trial: ERROR: adapter link failed (IR=0x%04x,DR=0x%04x) !\n", instruction, data);
    return -1;
}

int IR_DR_trial(uint32_t* instruction, uint32_t* data) {
    uint32_t capture[2] = {0, 0};
    int      good       = 0;
    uint32_t ir         = *instruction;
    gen_jtag_reset_tap();
    gen_jtag_shift_IR(8, &ir);
    for (int trial = 0;;) {
        if (trial > MAX_WAIT) {
            dbg_print(1, "IR_DR_trial: ERROR: MAX_WAIT reached (IR=0x%04x,DR=0x%04x) !\n", *instruction, *data);
            return -1;
        }
        // A lost adapter would make every one of the trials wait for it in vain;
        // one whose replies come garbled (a capture wider than the bits shifted)
        // can never bring the JTAG ID, and each of its failing TAP resets costs a
        // read time-out.
        if (trialWait() == JTAG_LINK_FAILED) return trialLinkLost(*instruction, *data);
        trial++;
        gen_jtag_reset_tap();
        ir = *instruction;
        if (gen_jtag_shift_IR(8, &ir) == JTAG_LINK_FAILED || ir > IR_CAPTURE_MASK)
            return trialLinkLost(*instruction, *data);
        capture[good] = gen_jtag_shift_DR(16, *data) & 0xFFFF;
        if (ir != JTAG_ID) {
            good = 0;
            continue;
        }
        if (++good == 2) {
            *data = capture[0];
            return 0;
        }
    }
}

static int stopSequence() {
    uint32_t ir = IR_CTRL_WRITE, data = CTRL_STOP;
    return IR_DR_trial(&ir, &data);
}

int stopCPU() {
    if (stopSequence() != 0) {
        dbg_print(1, "ERROR: stopCPU failed !\n");
        return -1;
    }
    return 0;
}

// Status capture by an immediate IR_CTRL_CAPTURE; -1 when the instruction is refused.
static int captureStatus(uint16_t* status) {
    if (gen_jtag_instr(IR_CTRL_CAPTURE) != JTAG_ID) return -1;
    *status = uint16_t(gen_jtag_shift_DR(16, 0));
    return 0;
}

static void pulseControl(uint16_t pulse) {
    writeControlWord(CTRL_BASE);
    writeControlWord(pulse);
    writeControlWord(CTRL_BASE);
}

int syncCPU() {
    uint16_t status = 0;
    stopCPU();
    pulseControl(CTRL_STOP);
    if (captureStatus(&status) != 0) return -1;
    if (status & STAT_STANDBY) pulseControl(CTRL_STOP_CLOCK);
    if (captureStatus(&status) != 0) return -1;
    if (status & STAT_STANDBY) {
        dbg_print(1, "syncCPU: ERROR: Unable to leave standby mode !\n");
        return -1;
    }
    // IR_CTRL_CAPTURE stays selected: each poll is a data shift alone.
    for (int trial = 1; trial <= MAX_SYNC; trial++) {
        if (trial > 1 && trialWait() == JTAG_LINK_FAILED) {
            dbg_print(1, "syncCPU: ERROR: adapter link failed !\n");
            return -1;
        }
        status = uint16_t(gen_jtag_shift_DR(16, 0));
        if (status & STAT_SYNC) {
            dbg_print(4, "syncCPU: sync after %d trials.\n", trial);
            if (deviceEmulation() != 0 && pulseEmexControl() != 0) return CPU_EEM_REFUSED;
            return setInstrLoad();
        }
    }
    dbg_print(1, "syncCPU: ERROR: MAX_SYNC reached !\n");
    return -1;
}

// One EMEX register write: the exchange instruction, the address, the value.
static int writeEmexRegister(uint16_t address, uint16_t value) {
    if (jtagCommand(IR_EMEX_DATA_EXCHANGE, J_INSTR, nullptr) != 0) return CPU_EEM_REFUSED;
    jtagCommand(address, J_WORD, nullptr);
    jtagCommand(value, J_WORD, nullptr);
    return 0;
}

int pulseEmexControl() {
    if (writeEmexRegister(EMEX_CONTROL, 3) != 0) return CPU_EEM_REFUSED;
    if (writeEmexRegister(EMEX_CONTROL, 0) != 0) return CPU_EEM_REFUSED;
    return 0;
}

// True when the two bytes at `address` read back as `loop`.
static bool readsBack(uint16_t address, const uint8_t loop[2]) {
    uint8_t back[2] = {0, 0};
    return directRead(address, 2, back) == 0 && back[0] == loop[0] && back[1] == loop[1];
}

int parkCPU() {
    int sync = syncCPU();
    if (sync != 0) return sync;
    const sMemArea* ram     = sMemAreaPointerByType(AREA_TYPE_RAM);
    const uint8_t   loop[2] = {uint8_t(JUMP_TO_SELF & 0xFF), uint8_t(JUMP_TO_SELF >> 8)};
    directProgram(ram->start, loop, 2);
    // A chip whose memory port is still locked (wrong access signature) loses
    // the write, and a CPU released there would run whatever RAM holds. Only a
    // device with a RAM area of its own can be checked.
    if (ram->areaType == AREA_TYPE_RAM && !readsBack(ram->start, loop)) {
        dbg_print(1, "ERROR: parkCPU: no self-loop at 0x%04x, memory access refused !\n", ram->start);
        return CPU_MEMORY_LOCKED;
    }
    writeCpuRegister(0, ram->start);
    return 0;
}

// syncCPU, then parkCPU; the first failure's result.
static int syncAndPark() {
    int sync = syncCPU();
    if (sync != 0) return sync;
    return parkCPU();
}

int PUCReset() {
    selectCpuMask(0x0001);
    stopCPU();
    writeControlWord(CTRL_PUC);
    writeControlWord(CTRL_BASE);
    int step = syncAndPark();
    if (step != 0) return step;
    if (selected_cpu_index == 1) {
        // The second CPU gets no PUC pulse of its own; it stays selected.
        selectCpuMask(0x0002);
        stopCPU();
        step = syncAndPark();
        if (step != 0) return step;
    }
    writeCpuRegister(1, uint16_t(ramEndAddress() + 1));
    if (dbg_shown(3)) dbg_print(3, "PUCReset: now on MAB = 0x%04x\n", readCpuRegister(0));
    return isInstrLoad();
}
