// CPU JTAG control: the target CPU's JTAG instructions, control word and status
// bits, and the operations built on them (instruction load, registers, release,
// CPU selection, pin sequences, synchronisation and reset, memory cycles).
// Talks to the chip only through the generic JTAG operations (adapter/gen_jtag.h);
// the chip's memory map and the selected CPU come from the device database
// (cpu/devices.h).
#pragma once
#include <cstdint>
#include "cpu/devices.h"

// JTAG instructions (8-bit IR; every data register is shifted 16 bits wide).
constexpr uint32_t IR_CPU_VERSION        = 0x00;
constexpr uint32_t IR_CTRL_WRITE         = 0x03;
constexpr uint32_t IR_CTRL_CAPTURE       = 0x05;
constexpr uint32_t IR_CPU_RELEASE        = 0x06;
constexpr uint32_t IR_MEM_ADDR           = 0x09;
constexpr uint32_t IR_MEM_DATA           = 0x0A;
constexpr uint32_t IR_REG_SELECT         = 0x11;
constexpr uint32_t IR_REG_WRITE          = 0x12;
constexpr uint32_t IR_REG_READ           = 0x14;
constexpr uint32_t IR_EMEX_DATA_EXCHANGE = 0x17;
constexpr uint32_t IR_CPU_SELECT         = 0x1E;
constexpr uint32_t IR_DEVICE_ID_0        = 0x20;
constexpr uint32_t IR_DEVICE_ID_1        = 0x21;
constexpr uint32_t IR_DEVICE_ID_2        = 0x22;
constexpr uint32_t IR_DEVICE_ID_3        = 0x23;
constexpr uint32_t IR_SIGNATURE_0        = 0xF0;
constexpr uint32_t IR_SIGNATURE_1        = 0xF1;
constexpr uint32_t IR_SIGNATURE_2        = 0xF2;
constexpr uint32_t IR_SIGNATURE_3        = 0xF3;
constexpr uint32_t BYPASS                = 0xFF;

// Control words written through IR_CTRL_WRITE.
constexpr uint16_t CTRL_BASE       = 0x0020;
constexpr uint16_t CTRL_CLOCK      = 0x0820;
constexpr uint16_t CTRL_STOP       = 0x8020;
constexpr uint16_t CTRL_STOP_CLOCK = 0x8820;
constexpr uint16_t CTRL_PUC        = 0x0030;
constexpr uint16_t CTRL_READ_WORD  = 0x012C;
constexpr uint16_t CTRL_READ_BYTE  = 0x012E;
constexpr uint16_t CTRL_WRITE_WORD = 0x032D;
constexpr uint16_t CTRL_WRITE_BYTE = 0x032F;

// Status bits captured through IR_CTRL_CAPTURE.
constexpr uint16_t STAT_SYNC       = 0x0040;
constexpr uint16_t STAT_INSTR_LOAD = 0x0080;
constexpr uint16_t STAT_STANDBY    = 0x4000;

constexpr uint16_t EMEX_CONTROL = 0x82;

enum jtagCommandKind { J_INSTR = 0, J_WORD = 1 };

// ---- primitives -------------------------------------------------------------
int      jtagCommand(uint16_t value, jtagCommandKind kind, uint16_t* result);   // 0 / -1
void     writeControlWord(uint16_t word);
int      isInstrLoad();                         // 0 at instruction load, else -1
// True when the last thing sent to the target was a test that found the CPU at
// instruction load: a halted CPU stays there, so isInstrLoad answers 0 without
// a shift, and others may leave their own test out too.
bool cpuKnownAtInstrLoad();
void cpuForgetInstrLoad();   // nothing is known any more (another target, in the unit tests)
int      setInstrLoad();                        // 0 / -1
uint16_t readCpuRegister(int n);                // no batch of its own
void     writeCpuRegister(int n, uint16_t v);   // no batch of its own
int      releaseCPU();                          // 0 / -1 (the MAB trace read only when shown)
// Starts code at `pc`: status register cleared, PC set, then releaseCPU (its
// test and trace, its message); the release, a wait of `wait_us` where the
// hardware is, and `reads` PC reads (at most 4) go out as one batch. With
// `at_instr_load` (the caller's last shifts found the CPU at instruction load)
// releaseCPU's test is not repeated and all of it is one batch. 0 with the
// reads in pcs[]; -1 not at instruction load, the release refused or the batch lost.
int  releaseCpuAt(uint16_t pc, uint32_t wait_us, int reads, uint16_t* pcs, bool at_instr_load);
void selectCpuMask(uint16_t mask);   // CPU-select shift: bit n addresses CPU n
int  selectCPU();                    // 0; selects selected_cpu_index
int  resetAndReleaseTarget();        // 0
int  rstReset();                     // RST low, then Z; 0, or -1 when a pin change failed
int  tstReset();                     // supply off and on, TAP reset; 0, or -1 when a step failed

// ---- the same inside a batch the caller opens and runs ------------------------
// They let a caller send a sequence in one exchange, in the order the single
// operations would shift it.
// The control word's two shifts; the next DR result is not used.
void queueControlWord(uint16_t word);
// `reads` reads of register n in a row: its select (left out when `selected`,
// the register being selected already) and the read instruction once, then
// one data shift per read, each capturing the register. DR results: the
// select's (when shifted), then one per read.
void queueRegisterReads(int n, int reads, bool selected);
// isInstrLoad's status capture; its DR result holds STAT_INSTR_LOAD. -1 when the
// instruction is refused at once (the parallel port shifts as it goes), else 0.
int queueInstrLoadTest();
// setInstrLoad's CTRL_BASE and first test (two DR results, the test second);
// queueInstrLoadTest's result.
int queueSetInstrLoad();
// The rest of setInstrLoad after a batch that ended with queueSetInstrLoad:
// `queued` is what queueSetInstrLoad gave, `batch` the batch's result and
// `status` the test's capture. Clock words and tests follow, one exchange each,
// until instruction load or the tenth test. 0 / -1 as setInstrLoad.
int finishSetInstrLoad(int queued, int batch, uint32_t status);

// ---- synchronisation and reset ----------------------------------------------
// syncCPU, pulseEmexControl, parkCPU and PUCReset return 0, -1, or CPU_EEM_REFUSED
// when the chip refused the EMEX exchange instruction; the library records that
// one as its error "Could not open Enhanced Emulation Module" (lib_cpu_result).
constexpr int CPU_EEM_REFUSED = -2;
// parkCPU and PUCReset: the self-loop written into RAM did not read back, the
// chip's memory port is locked (it refused the access signature).
constexpr int CPU_MEMORY_LOCKED = -3;
int           IR_DR_trial(uint32_t* instruction, uint32_t* data);   // 0, data = capture; -1 after MAX_WAIT
int           stopCPU();
int           syncCPU();
int           pulseEmexControl();
int           parkCPU();
int           PUCReset();
// syncCPU for a CPU that halted itself in a loop and was just seen there: the
// same shifts in one batch (the stop as two trials without TAP resets or
// waits) and register `reg` read into *value (may be null) once the CPU is
// stopped, before the clock words to instruction load; *value is set only on
// success. Falls back to syncCPU itself when the batch does not show a
// stopped, synchronised CPU out of standby. syncCPU's results.
int syncHaltedCPU(int reg, uint16_t* value);
// The same with `n` registers (at most 2) regs[] read into values[].
int syncHaltedCPURegisters(const int* regs, int n, uint16_t* values);

// ---- registers ----------------------------------------------------------------
extern uint32_t register_buffer[16];                              // the library's copy of R0..R15
int             readAllDeviceRegisters(uint32_t* array);          // 0 / -1 (array untouched)
int             writeAllDeviceRegisters(const uint32_t* array);   // batch result: 0, 2, 4 or 7

// ---- memory cycles (CPU halted at instruction load) ---------------------------
int directRead(uint16_t address, uint16_t count, uint8_t* buffer);            // 0 / -1
int directProgram(uint16_t address, const uint8_t* buffer, uint16_t count);   // 0 / -1
// A read of up to about 4,080 items goes out in one batch with setInstrLoad's first
// test; a longer one as a first batch, chunks of 4096 shifts and a last batch.
int readMemoryBlock(uint16_t address, int width, uint16_t count, uint8_t* buffer);
// One batch of cycles (with setInstrLoad's first test), then setInstrLoad. 0 / -1.
int writeMemoryBlock(uint16_t address, int width, uint16_t count, const uint8_t* buffer);
// Several blocks read in one batch, each with its control word and address,
// then setInstrLoad once: for pieces a caller needs together, such as the
// operands of one instruction. Widths and counts as for readMemoryBlock; each
// block's bytes go to its own buffer. Blocks too many for one parallel-port
// recording are read one by one. 0 / -1.
struct MemoryReadBlock {
    uint16_t address;
    int      width;   // 8, or 16 for an even address and count
    uint16_t count;   // bytes
    uint8_t* bytes;
};
int readMemoryBlocks(const MemoryReadBlock* blocks, int n);
// Several blocks of any widths in one batch, each with its control word and
// address, then setInstrLoad once: for pieces written together, such as a
// funclet's header words and its data. 0 / -1.
struct MemoryBlock {
    uint16_t       address;
    int            width;   // 8, or 16 for an even address and count
    uint16_t       count;   // bytes
    const uint8_t* bytes;
};
int writeMemoryBlocks(const MemoryBlock* blocks, int n);
// setInstrLoad, then writeMemoryBlocks, for code about to load RAM: the first
// test of setInstrLoad goes out in the batch of the cycles. 0 / -1 as the
// write; CPU_NO_INSTR_LOAD when setInstrLoad and the isInstrLoad after it both
// found the CPU elsewhere than at instruction load.
constexpr int CPU_NO_INSTR_LOAD = -3;
int           setInstrLoadAndWrite(const MemoryBlock* blocks, int n);
