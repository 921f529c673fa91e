// CPU control against a model of the chip's JTAG port: instruction load,
// release, CPU selection, register transfer, the retried instruction/data
// pair, synchronisation (also out of standby) and the PUC reset.
#include "tests/unit/fake_jtag_chip.h"
#include "diag/diagnostics.h"
#include "cpu/devices.h"
#include <gtest/gtest.h>
#include <memory>

// Runs the CPU layer on a fake chip plugged in under the generic JTAG operations. A test sets how
// the chip behaves (clock words needed, polls until sync, standby, captured IDs, link status),
// calls one CPU function, then compares the result with the chip's operation log, the data shifts
// per batch, its registers and memory, and the text on stderr. The fake driver reaches the model
// through the global chip pointer, and the CPU layer reads globals such as current_device and
// debug_level, which outlive a test. SetUp therefore gives these a known value and a fresh chip
// before each test.
class CpuControl : public ::testing::Test {
protected:
    // chip must point at the new model before use_fake_chip runs, because that function clears the
    // log through it. The clearing comes after the port is opened, so the exact log comparisons
    // start from an empty log.
    void SetUp() override {
        fake = std::make_unique<FakeChip>();
        chip = fake.get();
        use_fake_chip();
        // Device 2 has a RAM area starting at 0x1000 and an emulation level; the parking addresses
        // and the EMEX words expected below depend on both.
        current_device     = 2;
        selected_cpu_index = 0;
        cpu_chosen         = 0;
        // At level 3 the exact stderr comparisons see error lines only; tests that look for a
        // trace raise the level to 4 or 5.
        debug_level        = 3;
    }
    // Owns the model, while chip is only a raw pointer to it. A test that replaces fake must set
    // chip again at once, since the assignment destroys the old model.
    std::unique_ptr<FakeChip> fake;
};

// ---- instruction load --------------------------------------------------------

TEST_F(CpuControl, SetInstrLoadStopsTestingOnceTheCpuIsAtInstructionLoad) {
    // The status shows instruction load once three clock words have been counted. The test comes
    // before each clock word, so it runs at 0, 1, 2 and 3 words: four tests, three words.
    chip->clocks_to_instr_load = 3;
    EXPECT_EQ(setInstrLoad(), 0);
    EXPECT_EQ(chip->count("IR 05"), 4);   // status tests
    EXPECT_EQ(chip->count("DR 0820"), 3);
}

// Ten tests and ten clock words, test first: the last test sees nine words, and the effect of the
// tenth word is not tested any more.
TEST_F(CpuControl, SetInstrLoadGivesUpAfterTenClockWords) {
    chip->clocks_to_instr_load = -1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(setInstrLoad(), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: setInstrLoad failed\n");
    EXPECT_EQ(chip->count("DR 0020"), 1);
    EXPECT_EQ(chip->count("DR 0820"), 10);
    EXPECT_EQ(chip->count("IR 05"), 10);
}

TEST_F(CpuControl, SetInstrLoadStopsWhenTheAdapterIsLost) {
    // The model itself is at instruction load here, but the forced batch result outweighs the
    // captured status. One failed batch must end the loop without a clock word.
    chip->exec_result = JTAG_LINK_FAILED;
    testing::internal::CaptureStderr();
    EXPECT_EQ(setInstrLoad(), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR: setInstrLoad failed\nERROR: the adapter link was lost !\n");
    EXPECT_EQ(chip->count("IR 05"), 1);
    EXPECT_EQ(chip->count("DR 0820"), 0);
}

TEST_F(CpuControl, IsInstrLoadFailsOnAWrongIdInItsBatch) {
    // Inside a batch the shift still answers 0x91, and the wrong ID shows only in the result of
    // the batch. The captured status is good, so the failure comes from the ID alone.
    chip->id_of_ir_shift = [](int) { return 0x55u; };
    EXPECT_EQ(isInstrLoad(), -1);
}

TEST_F(CpuControl, ReleaseOfACpuNotAtInstructionLoadShiftsOnlyTheStatusCapture) {
    chip->clocks_to_instr_load = -1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(releaseCPU(), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: releaseCPU: failed, because not on InstrLoad !\n");
    // The whole log is compared, which proves that the release instruction, IR 06, was not
    // shifted.
    EXPECT_EQ(chip->log, (std::vector<std::string>{"IR 05", "DR 0000"}));
}

TEST_F(CpuControl, ReleaseTracesTheProgramCounterAndShiftsTheReleaseInstruction) {
    chip->regs[0] = 0x1234;
    debug_level   = 4;
    testing::internal::CaptureStderr();
    EXPECT_EQ(releaseCPU(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "releaseCPU: on MAB = 0x1234\n");
    // The release has to be the last shift, so the program counter for the trace is fetched before
    // it.
    EXPECT_EQ(chip->log.back(), "IR 06");
}

TEST_F(CpuControl, SelectCpuShiftsTheMaskOfTheSelectedIndex) {
    selected_cpu_index = 1;
    EXPECT_EQ(selectCPU(), 0);
    // The mask has one bit per CPU: index 1 gives 0x0002, index 0 gives 0x0001.
    EXPECT_EQ(chip->log, (std::vector<std::string>{"IR 1e", "DR 0002"}));
    EXPECT_EQ(cpu_chosen, 1);
}

TEST_F(CpuControl, PinSequencesDriveRstLowThenReleaseIt) {
    rstReset();
    EXPECT_EQ(chip->log, (std::vector<std::string>{"PIN 0=0", "PIN 0=2"}));
    chip->log.clear();
    resetAndReleaseTarget();
    // RST is held low while pin 1 goes from low to high, and is let go only after the 500 ms
    // settle, which the helper expands to 25 waits of 20000 µs.
    EXPECT_EQ(chip->log, with_settles({"PIN 1=0", "PIN 0=0", "PIN 1=1", "SETTLE", "PIN 0=2", "RESET_TAP"}));
}

TEST_F(CpuControl, JtagCommandFailsOnlyForARefusedInstruction) {
    // Only an instruction shift captures an ID, so the same wrong answer fails J_INSTR and leaves
    // the J_WORD data shift at 0. Both calls also pass no place for a result.
    chip->id_of_ir_shift = [](int) { return 0x89u; };
    EXPECT_EQ(jtagCommand(IR_CTRL_WRITE, J_INSTR, nullptr), -1);
    EXPECT_EQ(jtagCommand(0x1234, J_WORD, nullptr), 0);
}

// ---- registers -------------------------------------------------------------------

TEST_F(CpuControl, ReadingAllRegistersNeverReportsTheConstantGenerator) {
    // A different value in each register makes a mixed-up index visible.
    for (int n = 0; n < 16; n++) chip->regs[n] = uint16_t(0x1100 + n);
    uint32_t regs[16] = {};
    debug_level       = 4;
    testing::internal::CaptureStderr();
    EXPECT_EQ(readAllDeviceRegisters(regs), 0);
    std::string trace = testing::internal::GetCapturedStderr();
    EXPECT_NE(trace.find("RRegister 3 = 0x1103\n"), std::string::npos);   // read, then cleared
    for (int n = 0; n < 16; n++) EXPECT_EQ(regs[n], n == 3 ? 0u : 0x1100u + n) << n;
    // Two data shifts for each of the 16 registers, one to select it and one to read it.
    EXPECT_EQ(chip->batch_dr_counts, (std::vector<int>{32}));   // one batch
}

TEST_F(CpuControl, ARegisterReadWithAWrongIdLeavesTheArrayAsItWas) {
    // The fake delivers captures even when a batch has a wrong ID, so the function may copy them
    // to the caller only after checking the batch result.
    chip->id_of_ir_shift = [](int) { return 0x55u; };
    uint32_t regs[16];
    for (uint32_t& r : regs) r = 0xDEAD;
    EXPECT_EQ(readAllDeviceRegisters(regs), -1);
    for (uint32_t r : regs) EXPECT_EQ(r, 0xDEADu);
}

TEST_F(CpuControl, WritingAllRegistersTracesTheWholeWordAndWritesItsLowHalf) {
    uint32_t regs[16] = {};
    // Wider than 16 bits on purpose: the trace shows 0x12345, the register receives 0x2345.
    regs[4]           = 0x12345;
    regs[3]           = 0x0007;
    debug_level       = 4;
    testing::internal::CaptureStderr();
    EXPECT_EQ(writeAllDeviceRegisters(regs), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("WRegister 4 = 0x12345\n"), std::string::npos);
    EXPECT_EQ(chip->regs[4], 0x2345);
    EXPECT_EQ(chip->regs[3], 0x0007);   // written like the others
}

TEST_F(CpuControl, WritingAllRegistersReturnsTheBatchResult) {
    // The code comes back unchanged, whereas reading all registers turns a wrong ID into -1.
    chip->exec_result = JTAG_WRONG_ID;
    uint32_t regs[16] = {};
    EXPECT_EQ(writeAllDeviceRegisters(regs), JTAG_WRONG_ID);
}

// ---- the retried instruction/data pair ---------------------------------------------

TEST_F(CpuControl, TrialNeedsTwoGoodTrialsInARowAndReturnsTheFirstOfThem) {
    // IR shift 0 precedes the loop; trials 1..4 answer good, bad, good, good.
    const uint32_t ids[] = {0x91, 0x91, 0x55, 0x91, 0x91};
    // Trial n sees ids[n]. The bad answer in trial 2 cancels the good trial 1, so the count starts
    // again and trials 3 and 4 make the pair.
    chip->id_of_ir_shift = [&](int n) { return n < 5 ? ids[n] : 0x91u; };
    int trial            = 0;
    // Replaces the model's answer with a value that names the trial: 0x100, 0x200, 0x300, 0x400.
    // The expected 0x300 is thus the capture of trial 3, the first of the good pair.
    chip->dr_override    = [&](uint32_t, uint32_t) -> std::optional<uint32_t> { return ++trial * 0x100u; };
    uint32_t ir = IR_CPU_VERSION, data = 0xAAAA;
    EXPECT_EQ(IR_DR_trial(&ir, &data), 0);
    EXPECT_EQ(data, 0x300u);
    EXPECT_EQ(chip->count("WAIT 1000"), 4);
    // One TAP reset for each of the four trials and one more outside them.
    EXPECT_EQ(chip->count("RESET_TAP"), 5);
}

TEST_F(CpuControl, TrialGivesUpAfter2001TrialsShowingWhatWasPassedIn) {
    // A shift overwrites the word it is given with the captured answer. The message and data must
    // still show the caller's values after 2001 trials, so the trials cannot work on the caller's
    // words directly.
    chip->id_of_ir_shift = [](int) { return 0xFFu; };
    uint32_t ir = IR_CTRL_WRITE, data = CTRL_STOP;
    testing::internal::CaptureStderr();
    EXPECT_EQ(IR_DR_trial(&ir, &data), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "IR_DR_trial: ERROR: MAX_WAIT reached (IR=0x0003,DR=0x8020) !\n");
    EXPECT_EQ(data, uint32_t(CTRL_STOP));
    EXPECT_EQ(chip->count("WAIT 1000"), 2001);
    EXPECT_EQ(chip->count("RESET_TAP"), 2002);
}

TEST_F(CpuControl, ALostAdapterEndsTheTrialsAtOnce) {
    // Reported by instruction shifts outside a batch and by waits. It is told apart from a wrong
    // ID, which would be retried up to the limit, and has its own message.
    chip->link_status = JTAG_LINK_FAILED;
    uint32_t ir = IR_CTRL_WRITE, data = CTRL_STOP;
    testing::internal::CaptureStderr();
    EXPECT_EQ(IR_DR_trial(&ir, &data), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "IR_DR_trial: ERROR: adapter link failed (IR=0x0003,DR=0x8020) !\n");
    EXPECT_EQ(chip->count("WAIT 1000"), 1);
}

// ---- synchronisation ------------------------------------------------------------------

TEST_F(CpuControl, SyncOnTheFirstPollWaitsOnlyInTheStopTrials) {
    debug_level = 5;
    testing::internal::CaptureStderr();
    EXPECT_EQ(syncCPU(), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("syncCPU: sync after 1 trials.\n"), std::string::npos);
    // A sync seen on the first poll needs no wait between polls, so only the stop's waits remain.
    EXPECT_EQ(chip->count("WAIT 1000"), 2);   // the two good trials of the stop
    EXPECT_EQ(chip->count("DR 8820"), 0);     // no standby, no wake pulse
}

TEST_F(CpuControl, SyncPulsesTheEmexControlOnlyWithAnEmulationLevel) {
    struct Case {
        int32_t device;
        int     emex_words;
    };
    // Device 2 sends two EMEX exchanges, one before the polling and one after it; devices 0 and 3
    // send none and still synchronise.
    for (Case c : {Case{2, 2}, Case{0, 0}, Case{3, 0}}) {
        chip->log.clear();
        current_device = c.device;
        EXPECT_EQ(syncCPU(), 0);
        EXPECT_EQ(chip->count("IR 17"), c.emex_words) << c.device;
        EXPECT_EQ(chip->count("DR 0082"), c.emex_words) << c.device;
    }
}

TEST_F(CpuControl, SyncGivesUpAfterMaxSyncPolls) {
    chip->polls_to_sync = -1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(syncCPU(), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "syncCPU: ERROR: MAX_SYNC reached !\n");
    // Two waits belong to the stop trials and 1999 to the polling.
    EXPECT_EQ(chip->count("WAIT 1000"), 2 + 1999);
}

TEST_F(CpuControl, SyncStopsPollingWhenTheAdapterIsLost) {
    chip->polls_to_sync = -1;
    int captures        = 0;
    // The stop trials pass; the adapter is lost at the first wait of the polls.
    chip->dr_override = [&](uint32_t ir, uint32_t) -> std::optional<uint32_t> {
        // The first two status captures are the standby tests and the third is the first poll. The
        // capture still answers, without sync because polls_to_sync is -1, so the loop goes on to
        // its wait, and there the lost link shows.
        if (ir == IR_CTRL_CAPTURE && ++captures == 3) chip->link_status = JTAG_LINK_FAILED;
        return std::nullopt;
    };
    testing::internal::CaptureStderr();
    EXPECT_EQ(syncCPU(), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "syncCPU: ERROR: adapter link failed !\n");
    EXPECT_EQ(chip->count("WAIT 1000"), 2 + 1);
}

TEST_F(CpuControl, SyncWakesAStandbyCpuOnceAndFailsIfItStaysThere) {
    struct Case {
        bool wakes;
        int  result;
    };
    for (Case c : {Case{true, 0}, Case{false, -1}}) {
        // A fresh model clears the log and the counters. The driver need not be plugged in again,
        // since it finds the model through chip.
        fake                     = std::make_unique<FakeChip>();
        chip                     = fake.get();
        chip->standby            = true;
        chip->wakes_from_standby = c.wakes;
        testing::internal::CaptureStderr();
        EXPECT_EQ(syncCPU(), c.result);
        std::string err = testing::internal::GetCapturedStderr();
        // One wake pulse in both cases: a CPU that stays in standby is not pulsed a second time.
        EXPECT_EQ(chip->count("DR 8820"), 1);
        EXPECT_EQ(err.find("Unable to leave standby") != std::string::npos, !c.wakes);
    }
}

TEST_F(CpuControl, ARefusedEmexInstructionFailsTheSyncAsEemRefused) {
    // Every instruction is good except the EMEX exchange; the library records
    // the result as its error 19, the CPU layer adds nothing to the adapter's line.
    chip->id_of_ir_shift = [&](int) { return chip->ir == IR_EMEX_DATA_EXCHANGE ? 0x55u : 0x91u; };
    testing::internal::CaptureStderr();
    EXPECT_EQ(syncCPU(), CPU_EEM_REFUSED);
    // The code passes through PUCReset unchanged instead of becoming -1.
    EXPECT_EQ(PUCReset(), CPU_EEM_REFUSED);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: wrong JTAG ID 0x55 !\nERROR: wrong JTAG ID 0x55 !\n");
}

// ---- after a funclet run ------------------------------------------------------------

TEST_F(CpuControl, AHaltedCpuIsSynchronisedInOneBatchInSyncCpusOrder) {
    chip->regs[15] = 0xBEEF;
    uint16_t value = 0;
    EXPECT_EQ(syncHaltedCPU(15, &value), 0);
    EXPECT_EQ(value, 0xBEEF);
    EXPECT_EQ(chip->batch_dr_counts.size(), 1u);
    // Each instruction once for the data shifts after it.
    EXPECT_EQ(chip->log, (std::vector<std::string>{
                             "IR 03", "DR 8020", "DR 0020", "DR 8020", "DR 0020",     // the stop, the stop pulse
                             "IR 05", "DR 0000", "DR 0000", "DR 0000",                // standby tests, first poll
                             "IR 17", "DR 0082", "DR 0003", "DR 0082", "DR 0000",     // EMEX pulse
                             "IR 11", "DR 000f", "IR 14",   "DR 0000",                // the register
                             "IR 03", "DR 0020", "IR 05",   "DR 0000"}));             // setInstrLoad
}

TEST_F(CpuControl, AHaltedCpuNeedingClockWordsGetsThemOneExchangeEach) {
    chip->clocks_to_instr_load = 2;
    chip->regs[15]             = 0x0042;
    uint16_t value             = 0;
    EXPECT_EQ(syncHaltedCPU(15, &value), 0);
    EXPECT_EQ(value, 0x0042);
    // The first batch holds the whole sequence with a failing instruction load test; two more
    // follow, each with a clock word and a new test.
    EXPECT_EQ(chip->batch_dr_counts.size(), 3u);
    EXPECT_EQ(chip->count("DR 0820"), 2);
}

TEST_F(CpuControl, AHaltedCpuInStandbyOrNotSynchronisedTakesTheFullSync) {
    struct Case {
        bool standby;
        int  polls_to_sync;
    };
    // (the fake counts every status capture as a poll: the third is the first poll)
    for (Case c : {Case{true, 0}, Case{false, 3}}) {
        fake                = std::make_unique<FakeChip>();
        chip                = fake.get();
        chip->standby       = c.standby;
        chip->polls_to_sync = c.polls_to_sync;
        chip->regs[15]      = 7;
        uint16_t value      = 0;
        EXPECT_EQ(syncHaltedCPU(15, &value), 0) << c.standby;
        EXPECT_EQ(value, 7) << c.standby;
        // The batched path resets the TAP not once, while two good trials need three resets, so
        // this count shows that the fallback ran.
        EXPECT_GE(chip->count("RESET_TAP"), 3) << "syncCPU's stop trials ran";
        EXPECT_EQ(chip->count("DR 8820"), c.standby ? 1 : 0);
    }
    // Works on the model left by the last loop pass, which has used up its polls and so
    // synchronises; only the EMEX exchange is refused.
    chip->id_of_ir_shift = [&](int) { return chip->ir == IR_EMEX_DATA_EXCHANGE ? 0x55u : 0x91u; };
    uint16_t value       = 0x1111;
    EXPECT_EQ(syncHaltedCPU(15, &value), CPU_EEM_REFUSED);
    EXPECT_EQ(value, 0x1111) << "left alone on failure";
}

TEST_F(CpuControl, StartingCodeTestsInstructionLoadThenReleasesWaitsAndReadsThePc) {
    chip->regs[0]   = 0x1120;
    uint16_t pcs[3] = {};
    EXPECT_EQ(releaseCpuAt(0x100E, 45000, 3, pcs, false), 0);
    EXPECT_EQ(chip->regs[2], 0);
    EXPECT_EQ(pcs[0], 0x100E);   // the fake CPU does not run: the PC stays where it was set
    std::vector<std::string> release(chip->log.begin() + 10, chip->log.end());
    // the adapter waits at most 20 ms a command
    // register 0 is selected from the PC write: the read instruction once, a data shift per read
    EXPECT_EQ(release, (std::vector<std::string>{"IR 06", "WAIT 20000", "WAIT 20000", "WAIT 5000", "IR 14", "DR 0000",
                                                 "DR 0000", "DR 0000"}));
    // Known at instruction load: no test of its own, one batch; the trace when shown.
    chip->batch_dr_counts.clear();
    debug_level = 4;
    testing::internal::CaptureStderr();
    EXPECT_EQ(releaseCpuAt(0x1010, 0, 1, pcs, true), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "releaseCPU: on MAB = 0x1010\n");
    EXPECT_EQ(chip->batch_dr_counts, (std::vector<int>{4 + 2 + 1}));
    EXPECT_EQ(pcs[0], 0x1010);
    debug_level = 3;
    chip->log.clear();
    chip->clocks_to_instr_load = -1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(releaseCpuAt(0x100E, 45000, 3, pcs, false), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: releaseCPU: failed, because not on InstrLoad !\n");
    EXPECT_EQ(chip->count("IR 06"), 0);
}

// ---- PUC reset -------------------------------------------------------------------------------

TEST_F(CpuControl, PucResetParksTheCpuAtTheStartOfRamWithTheStackAboveIt) {
    EXPECT_EQ(PUCReset(), 0);
    EXPECT_EQ(chip->regs[0], 0x1000);
    EXPECT_EQ(chip->regs[1], 0x2000);
    // The self-loop word 0x3FFF is stored low byte first.
    EXPECT_EQ(chip->mem[0x1000], 0xFF);
    EXPECT_EQ(chip->mem[0x1001], 0x3F);
    EXPECT_EQ(chip->count("DR 0030"), 1);   // one PUC pulse
    EXPECT_EQ(chip->count("DR 0002"), 0);   // only the first CPU was selected
}

TEST_F(CpuControl, PucResetOfTheSecondCpuLeavesItSelected) {
    selected_cpu_index = 1;
    EXPECT_EQ(PUCReset(), 0);
    EXPECT_EQ(chip->count("DR 0030"), 1);   // no PUC pulse of its own
    auto first  = std::find(chip->log.begin(), chip->log.end(), "DR 0001");
    auto second = std::find(chip->log.begin(), chip->log.end(), "DR 0002");
    ASSERT_NE(first, chip->log.end());
    // Needed for the comparison below: a missing entry would give end(), which lies after first
    // and would pass as the right order.
    ASSERT_NE(second, chip->log.end());
    EXPECT_LT(first, second);
    EXPECT_EQ(selected_cpu_index, 1);
}

TEST_F(CpuControl, PucResetFailsWhenTheCpuNeverSynchronises) {
    chip->polls_to_sync = -1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(PUCReset(), -1);
    // The text does not matter here, but the capture must be closed, because googletest allows
    // only one stderr capture at a time.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(chip->count("DR 3fff"), 0);   // never parked
}

TEST_F(CpuControl, PucResetFailsWhenRamDoesNotTakeTheSelfLoop) {
    chip->locked = true;
    testing::internal::CaptureStderr();
    EXPECT_EQ(PUCReset(), CPU_MEMORY_LOCKED);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR: parkCPU: no self-loop at 0x1000, memory access refused !\n");
    EXPECT_EQ(chip->regs[1], 0);   // stopped before the stack pointer
}

TEST_F(CpuControl, APucResetWithoutAKnownRamAreaParksUnchecked) {
    current_device = 0;   // no RAM area: the loop goes to address 0
    // The same closed port as in the test above, yet the reset succeeds: without a RAM area the
    // loop is not checked.
    chip->locked   = true;
    EXPECT_EQ(PUCReset(), 0);
    EXPECT_EQ(chip->regs[0], 0x0000);
    EXPECT_EQ(chip->regs[1], 0x0001);   // start + 1 for an area of size 0
}
