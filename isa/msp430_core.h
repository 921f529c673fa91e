// The MSP430 instruction set core: registers, instruction decoder, flags and
// cycle counts. It reaches memory only through the bus its user plugs in: the
// simulator's chip model (RAM, flash, peripherals) or the debugger's host-side
// step (the target's memory over JTAG).
#pragma once
#include <cstdint>

// Status register bits.
constexpr uint16_t SR_C      = 0x0001;
constexpr uint16_t SR_Z      = 0x0002;
constexpr uint16_t SR_N      = 0x0004;
constexpr uint16_t SR_GIE    = 0x0008;
constexpr uint16_t SR_CPUOFF = 0x0010;
constexpr uint16_t SR_OSCOFF = 0x0020;
constexpr uint16_t SR_SCG0   = 0x0040;
constexpr uint16_t SR_SCG1   = 0x0080;
constexpr uint16_t SR_V      = 0x0100;

// The memory bus. `mem` is the chip's 64 KiB backing store; where the flag of a
// 256-byte page (address >> 8) is non-zero in `direct_read` / `direct_write`
// the core reads or writes `mem` itself (the fast path for RAM and readable
// flash); every other access goes through the hooks. A word access at an odd
// address uses the even address below it (the core clears bit 0 before any
// word access, on both paths). The hooks get `byte` = 1 for byte accesses.
// The core needs `mem` and both flag tables; without them it executes nothing.
// A hook left null reads 0xFFFF and drops writes. A hook called while the
// core executes finds the CPU record up to date (PC past the words fetched so
// far, `cycles` and `instructions` without the current instruction) and may
// change it; the core goes on from what the hook left.
struct Msp430Bus {
    uint8_t*       mem;
    const uint8_t* direct_read;    // 256 page flags
    const uint8_t* direct_write;   // 256 page flags
    void*          ctx;
    uint16_t (*read)(void* ctx, uint16_t addr, int byte);
    void (*write)(void* ctx, uint16_t addr, uint16_t value, int byte);
};

// Why the core does not execute.
enum CpuState {
    CPU_EXECUTING = 0,   // runs instructions
    CPU_LOW_POWER = 1,   // SR.CPUOFF set: waits until the chip wakes it
    CPU_FAULT     = 2    // stopped on an undefined encoding; see fault_pc / fault_word
};

struct Msp430Cpu {
    uint16_t  r[16];   // R0 = PC, R1 = SP, R2 = SR, R3 = CG2
    Msp430Bus bus;
    CpuState  state;
    uint16_t  fault_pc;       // address of the undefined instruction
    uint16_t  fault_word;     // its first word
    uint64_t  cycles;         // cycles executed since cpu_reset
    uint64_t  instructions;   // instructions executed since cpu_reset
};

// Power-up clear: all registers 0, PC from the reset vector at 0xFFFE, state
// CPU_EXECUTING, counters 0. The bus stays as it was set.
void cpu_reset(Msp430Cpu* cpu);

// Executes one instruction; returns its cycle count, or 0 when the CPU does not
// execute (low power or fault; nothing changes then).
// An undefined first word (0x0000-0x0FFF, 0x1380-0x13FF, 0x1400-0x1FFF, the
// byte forms of SWPB, SXT and CALL, RETI other than 0x1300) leaves every
// register as it was (PC at that word), sets CPU_FAULT and returns 0.
// Cycle counts follow the classic MSP430 instruction timing; an instruction
// whose result goes into SR keeps that result rather than its flag update.
int cpu_step(Msp430Cpu* cpu);

// Executes instructions until at least `budget` cycles have been spent or the
// CPU stops executing; returns the cycles spent (may overshoot by less than one
// instruction's count).
uint64_t cpu_run(Msp430Cpu* cpu, uint64_t budget);

// Interrupt entry: push PC, push SR, clear SR (except SCG0), PC = word at
// `vector`; a CPU in low power wakes up (its saved SR keeps CPUOFF, so RETI
// returns to low power). Returns the cycles spent (6).
// A faulted CPU takes no interrupt: nothing changes and the result is 0.
int cpu_interrupt(Msp430Cpu* cpu, uint16_t vector);

// Leaves low power: clears CPUOFF in SR and resumes executing (the chip's
// wake-up from standby). No effect on a faulted CPU.
void cpu_wake(Msp430Cpu* cpu);

// Register access for the chip's JTAG register port. Writing R2 updates the
// state (CPUOFF set means low power); writing R0 clears bit 0.
// Also: writing R1 clears bit 0 (SP stays even, as for instruction results);
// R3 always reads 0 and ignores writes; writing R0 on a faulted CPU leaves the
// fault (state from CPUOFF), so a debugger can point the CPU at new code.
// A register number outside 0..15 reads 0 and writes nothing.
uint16_t cpu_get_reg(const Msp430Cpu* cpu, int n);
void     cpu_set_reg(Msp430Cpu* cpu, int n, uint16_t v);
