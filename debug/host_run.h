// The host run: a resume whose breakpoints would first have to be written
// into flash runs the program on the host instead, one host step after
// another, until it reaches a breakpoint or its budget is spent; only then do
// the breakpoint words go into flash and the CPU run. What a debugger's
// `next`, `step` and `finish` resume to mostly lies a few instructions ahead,
// so they cost no flash work at all. The run goes in slices; between them the
// connection loop reads the debugger's bytes, so that its interrupt stops a
// host run as it stops a running CPU.
//
// Pure logic over a table of the target's calls (target.cpp fills it): no
// JTAG here.
#pragma once
#include <cstdint>

// What the host run asks of the target. Every entry is set.
struct HostRunTarget {
    // One instruction on the host; the exchanges it made with the adapter are
    // added to *exchanges. 1 done; 0 when the CPU must execute it itself
    // (nothing changed); -1 on failure.
    int (*step)(uint32_t* exchanges);
    // Writes that a step held back go to the target. 0 / -1.
    int (*flush)(uint32_t* exchanges);
    uint16_t (*pc)();                       // the PC after the last step
    bool (*breakpoint)(uint16_t address);   // the debugger has a breakpoint there
};

// The budget of one run: this many instructions, or this many exchanges
// (about the cost of one flash rewrite), whichever comes first; a slice is at
// most this many instructions.
constexpr uint32_t HOST_RUN_INSTRUCTIONS = 50000;
constexpr uint32_t HOST_RUN_EXCHANGES    = 40;
constexpr uint32_t HOST_RUN_SLICE        = 2000;

enum HostRunResult {
    HOST_RUN_FAILED = -1,
    HOST_RUN_STOPPED,   // at a breakpoint
    HOST_RUN_GOES_ON,   // slice done, the run goes on
    HOST_RUN_CPU        // the budget is spent or an instruction is the CPU's: the CPU takes over from here
};

// Starts a run over `target` (kept; it must outlive the run).
void host_run_begin(const HostRunTarget* target);
// The next slice: steps until a breakpoint, the budget or the slice's end,
// then flushes, so that between slices the target holds exactly what a run
// of the CPU to this point would have left. The first instruction is always
// executed (a resume from a breakpoint). Any result but HOST_RUN_GOES_ON ends
// the run.
HostRunResult host_run_slice();
// Ends the run where it is (the debugger's interrupt); nothing is held back.
void host_run_end();
bool host_run_active();
// Instructions and exchanges of the current (or last) run.
uint32_t host_run_instructions();
uint32_t host_run_exchanges();
