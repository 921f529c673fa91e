// The debugger's view of the target, for the session (gdb_session.cpp): the
// halted CPU's registers and memory with their cache, software breakpoints,
// the host-side step and the host run, release and stop, flash loading, and the one record of
// what must be undone when the session ends. Over the library and the CPU
// layer; the step runs isa/'s core on the target's memory.
//
// Memory as the debugger sees it is the program's: a breakpoint word the
// server has put into RAM or flash reads as the instruction it covers.
#pragma once
#include <cstdint>

constexpr int      TARGET_REGISTERS = 16;
constexpr uint16_t BREAKPOINT_WORD  = 0x3FFF;   // JMP $: the CPU stays on the address

// Stop signals of the stop replies.
constexpr int SIGNAL_INTERRUPT = 2;   // stopped by the debugger's interrupt
constexpr int SIGNAL_ILLEGAL   = 4;   // the step found an undefined instruction
constexpr int SIGNAL_TRAP      = 5;   // breakpoint or finished step

// Takes the target: the CPU stopped and synchronised, the state forgotten. 0 / -1.
int target_begin();

// Registers of the halted CPU, read once per stop. 0 / -1.
int target_get_registers(uint16_t regs[TARGET_REGISTERS]);
// Sets a register; it reaches the CPU before the CPU runs. 0 / -1 (R3 and
// numbers above 15 are refused).
int target_set_register(int n, uint16_t value);

// Reads memory as the program has it; read pieces stay cached while halted.
// 0 / -1.
int target_read(uint16_t address, uint32_t count, uint8_t* out);
// Writes memory: RAM and peripherals at once, flash by rewriting its segments.
// 0; -1, with nothing written, when a byte of it lies where the chip has no
// memory.
int target_write(uint16_t address, uint32_t count, const uint8_t* data);

// Breakpoints the debugger wants; they reach the target when it resumes.
// 0; -1 for an odd address, one outside RAM and flash, or a full table.
int target_breakpoint_insert(uint16_t address);
int target_breakpoint_remove(uint16_t address);

// One instruction on the host; *signal is the stop signal. 0 / -1.
int target_step(int* signal);
// Resumes the program at its PC. When breakpoint words would first have to
// go into flash, it runs on the host first (host_run.h) and the CPU takes
// over only when the host run's budget is spent; else the CPU runs at once
// (stepping the original instruction first when it rests on a breakpoint).
// 1 when it runs; 0 when it already stopped on a breakpoint (*signal set);
// -1 on failure (the program has not run on the CPU).
int target_resume(int* signal);
// One look at the running program: a slice of the host run, or one look at
// the running CPU (about 10 ms of its time). 1 and *signal when it reached a
// breakpoint and was stopped there, 0 while it runs, TARGET_REFUSED when the
// CPU could not take over from the host run (the program stays halted there,
// the resume counts as refused), -1 on failure.
constexpr int TARGET_REFUSED = 2;
int           target_poll(int* signal);
// Stops the running CPU. 0 / -1.
int  target_halt();
bool target_running();

// True, with the PC in *pc, when the halted CPU sits in the tool's own
// routine in RAM (where a reset or a flash routine left it) and not in the
// program: a resume there spins for ever.
bool target_in_tool_routine(uint16_t* pc);

// The monitor's reset: a PUC reset, the CPU stopped with the PC at the reset
// vector's address. 0 / -1.
int target_reset();
// Puts every breakpoint word out of the target and every rewritten segment
// back, for work that must see the program as it is (a monitor command); the
// breakpoints go back in at the next resume. 0 / -1.
int target_uninstall();
// After a console command ran on the target: forgets what is cached and
// stops the CPU if the command left it running. 0 / -1.
int target_after_command();

// Flash loading: erase whole segments, collect data, program it at the end.
// 0 / -1 (a range outside flash is refused).
int target_flash_erase(uint32_t address, uint32_t count);
int target_flash_write(uint32_t address, const uint8_t* data, uint32_t count);
int target_flash_done();

// Ends the session: the CPU stopped, every breakpoint removed, every rewritten
// segment restored and verified, the registers written. With `release` the
// CPU then runs on. 0; -1 when something could not be restored (named in a
// message).
int target_end(bool release);

// Memory areas of the current device for the memory map: RAM, and the flash
// arrays with their segment size.
struct TargetArea {
    uint16_t start;
    uint32_t size;
    bool     flash;
    uint16_t segment;
};
int target_areas(TargetArea* out, int room);   // the count written
