// The host run (host_run.h): the program on the host, step by step, in
// slices, within a budget of instructions and exchanges, over the target's
// table of calls.
#include "debug/host_run.h"
#include "diag/diagnostics.h"

struct HostRun {
    const HostRunTarget* target;
    bool                 active;
    uint32_t             instructions;
    uint32_t             exchanges;
};

static HostRun run;

void host_run_begin(const HostRunTarget* target) { run = {target, true, 0, 0}; }

void host_run_end() { run.active = false; }

bool host_run_active() { return run.active; }

uint32_t host_run_instructions() { return run.instructions; }
uint32_t host_run_exchanges() { return run.exchanges; }

static bool budget_spent() { return run.instructions >= HOST_RUN_INSTRUCTIONS || run.exchanges >= HOST_RUN_EXCHANGES; }

// Steps until something ends the slice; what ended it.
static HostRunResult steps() {
    for (uint32_t n = 0; n < HOST_RUN_SLICE; n++) {
        if (budget_spent()) return HOST_RUN_CPU;
        int r = run.target->step(&run.exchanges);
        if (r < 0) return HOST_RUN_FAILED;
        if (r == 0) return HOST_RUN_CPU;
        run.instructions++;
        if (run.target->breakpoint(run.target->pc())) return HOST_RUN_STOPPED;
    }
    return HOST_RUN_GOES_ON;
}

HostRunResult host_run_slice() {
    if (!run.active) return HOST_RUN_FAILED;
    HostRunResult result = steps();
    if (run.target->flush(&run.exchanges) != 0) result = HOST_RUN_FAILED;
    if (result != HOST_RUN_GOES_ON) {
        static const char* const endings[] = {"failed", "at a breakpoint", "", "the CPU takes over"};
        dbg_print(3, "gdb_server: host run of %u instructions, %u exchanges: %s\n", unsigned(run.instructions),
                  unsigned(run.exchanges), endings[result + 1]);
        run.active = false;
    }
    return result;
}
