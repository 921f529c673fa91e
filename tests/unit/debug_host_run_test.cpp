// The host run over a fake target: a program whose every instruction moves
// the PC on by 2, with breakpoints, instructions the CPU must execute, steps
// that fail and a cost in exchanges per step; where a run stops, what the
// budget and the slices do, and that every slice ends with a flush.
#include "debug/host_run.h"

#include <gtest/gtest.h>
#include <set>

namespace {

constexpr uint16_t NONE = 1;   // an odd address: the PC never gets there

struct FakeTarget {
    uint16_t           pc;
    std::set<uint16_t> breakpoints;
    uint16_t           cpu_only;   // the step there is refused
    uint16_t           fails_at;   // the step there fails
    uint32_t           exchanges_per_step;
    bool               flush_fails;
};

FakeTarget fake;
struct {
    int      flushes;
    uint32_t steps;
} seen;   // what the run did to the fake

// A fresh fake target; nothing seen yet.
void load(const FakeTarget& target) {
    fake = target;
    seen = {0, 0};
}

int fake_step(uint32_t* exchanges) {
    if (fake.pc == fake.fails_at) return -1;
    if (fake.pc == fake.cpu_only) return 0;
    fake.pc = uint16_t(fake.pc + 2);
    seen.steps++;
    *exchanges += fake.exchanges_per_step;
    return 1;
}

int fake_flush(uint32_t* exchanges) {
    seen.flushes++;
    *exchanges += 1;
    return fake.flush_fails ? -1 : 0;
}

uint16_t fake_pc() { return fake.pc; }
bool     fake_breakpoint(uint16_t address) { return fake.breakpoints.count(address) > 0; }

const HostRunTarget fake_table = {fake_step, fake_flush, fake_pc, fake_breakpoint};

struct RunCase {
    const char*   what;
    FakeTarget    target;
    HostRunResult result;   // of the first slice
    uint32_t      steps;    // instructions it executed
};

// clang-format off
const RunCase RUN_CASES[] = {
    //                                      pc      breakpoints       cpu_only fails_at exch. flush fails
    {"stops at the next breakpoint",       {0x8000, {0x8010},         NONE,    NONE,    0,    false}, HOST_RUN_STOPPED, 8},
    {"steps off a breakpoint under the PC",{0x8000, {0x8000, 0x8004}, NONE,    NONE,    0,    false}, HOST_RUN_STOPPED, 2},
    {"leaves an instruction to the CPU",   {0x8000, {0x8010},         0x8006,  NONE,    0,    false}, HOST_RUN_CPU,     3},
    {"refused at once",                    {0x8000, {0x8010},         0x8000,  NONE,    0,    false}, HOST_RUN_CPU,     0},
    {"a failing step",                     {0x8000, {0x8010},         NONE,    0x8004,  0,    false}, HOST_RUN_FAILED,  2},
    {"a failing flush",                    {0x8000, {0x8010},         NONE,    NONE,    0,    true},  HOST_RUN_FAILED,  8},
    {"the exchange budget",                {0x8000, {},               NONE,    NONE,    4,    false}, HOST_RUN_CPU,     HOST_RUN_EXCHANGES / 4},
    {"a slice ends, the run goes on",      {0x8000, {},               NONE,    NONE,    0,    false}, HOST_RUN_GOES_ON, HOST_RUN_SLICE},
};
// clang-format on

TEST(HostRun, FirstSliceEndsWhereTheProgramSaysTable) {
    for (const RunCase& c : RUN_CASES) {
        SCOPED_TRACE(c.what);
        load(c.target);
        host_run_begin(&fake_table);
        EXPECT_EQ(host_run_slice(), c.result);
        EXPECT_EQ(seen.steps, c.steps);
        EXPECT_EQ(host_run_instructions(), c.steps);
        EXPECT_EQ(seen.flushes, 1);   // every slice, however it ended
        EXPECT_EQ(host_run_active(), c.result == HOST_RUN_GOES_ON);
    }
}

TEST(HostRun, InstructionBudgetHandsOverToTheCpu) {
    load({0x8000, {}, NONE, NONE, 0, false});
    host_run_begin(&fake_table);
    int           slices = 0;
    HostRunResult r;
    while ((r = host_run_slice()) == HOST_RUN_GOES_ON) slices++;
    EXPECT_EQ(r, HOST_RUN_CPU);
    EXPECT_EQ(seen.steps, HOST_RUN_INSTRUCTIONS);
    EXPECT_EQ(slices, int(HOST_RUN_INSTRUCTIONS / HOST_RUN_SLICE));
    EXPECT_EQ(seen.flushes, slices + 1);
    EXPECT_LT(host_run_exchanges(), HOST_RUN_EXCHANGES);   // the flushes alone did not end it
    EXPECT_FALSE(host_run_active());
}

TEST(HostRun, BreakpointInALaterSlice) {
    uint16_t later = uint16_t(2 * (HOST_RUN_SLICE + 5));
    load({0x0000, {later}, NONE, NONE, 0, false});
    host_run_begin(&fake_table);
    EXPECT_EQ(host_run_slice(), HOST_RUN_GOES_ON);
    EXPECT_EQ(host_run_slice(), HOST_RUN_STOPPED);
    EXPECT_EQ(fake.pc, later);
    EXPECT_EQ(seen.steps, HOST_RUN_SLICE + 5);
}

TEST(HostRun, EndedRunTakesNoSlice) {
    load({0x8000, {}, NONE, NONE, 0, false});
    host_run_begin(&fake_table);
    EXPECT_EQ(host_run_slice(), HOST_RUN_GOES_ON);
    host_run_end();   // the debugger's interrupt
    EXPECT_FALSE(host_run_active());
    uint32_t steps = seen.steps;
    EXPECT_EQ(host_run_slice(), HOST_RUN_FAILED);
    EXPECT_EQ(seen.steps, steps);
}

}   // namespace
