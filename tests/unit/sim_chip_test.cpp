// The chip model driven through its JTAG pins: TAP transitions, instruction
// captures and data registers, control word and status, register port, memory
// port pipeline and byte lanes, access signature, supply, two CPUs, 2-wire.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "chip/signature_default.h"
#include "sim/chip_internal.h"

namespace {

// Every control word here carries 0x0020, without which the chip ignores the word. On top of it,
// 0x8000 requests a stop, 0x0800 gives a CPU clock and 0x0010 a PUC, so CTRL_STOP_CLOCK is 0x8000
// + 0x0800 + 0x0020 = 0x8820. The byte forms of the memory modes differ from the word forms by
// 0x0002.
constexpr uint16_t CTRL_BASE       = 0x0020;
constexpr uint16_t CTRL_CLOCK      = 0x0820;
constexpr uint16_t CTRL_STOP       = 0x8020;
constexpr uint16_t CTRL_STOP_CLOCK = 0x8820;
constexpr uint16_t CTRL_PUC        = 0x0030;
constexpr uint16_t CTRL_READ_WORD  = 0x012C;
constexpr uint16_t CTRL_READ_BYTE  = 0x012E;
constexpr uint16_t CTRL_WRITE_WORD = 0x032D;
constexpr uint16_t CTRL_WRITE_BYTE = 0x032F;

// A host that talks to the chip as the CPU layer does, one scan at a time.
struct Host {
    // Borrowed, not owned: the chip must outlive the host.
    SimChip* c;

    // Returns the bits captured while the new code was shifted in, which on a powered chip are the
    // JTAG ID.
    uint8_t  ir(uint8_t code) { return uint8_t(chip_scan(c, true, 8, code)); }
    uint16_t dr(uint16_t v) { return uint16_t(chip_scan(c, false, 16, v)); }
    uint16_t shift(uint8_t code, uint16_t v) {
        ir(code);
        return dr(v);
    }
    void     ctrl(uint16_t w) { shift(IR_CTRL_WRITE, w); }
    uint16_t status() { return shift(IR_CTRL_CAPTURE, 0); }
    void     tap_reset() {
            // Five clocks with TMS high reach Test-Logic-Reset from any state, so eight are
            // enough; the two with TMS low then leave the TAP in Run-Test/Idle, where scans start.
            for (int i = 0; i < 8; i++) chip_clock(c, 1, 1);
        for (int i = 0; i < 2; i++) chip_clock(c, 0, 0);
    }
    // Clock words until instruction load; the number of clock words, or -1.
    int set_instr_load() {
        // Status is read before each clock, so the result counts the clocks that were needed: 0
        // means the CPU was already at instruction load. After ten clocks without success the
        // result is -1.
        ctrl(CTRL_BASE);
        for (int i = 0; i < 10; i++) {
            if (status() & STAT_INSTR_LOAD) return i;
            ctrl(CTRL_CLOCK);
        }
        return -1;
    }
    int stop_and_load() {
        // The stop request is latched, so going back to CTRL_BASE does not lose it. Without
        // STAT_SYNC the CPU has not stopped, and clocking it further would be pointless.
        ctrl(CTRL_STOP);
        ctrl(CTRL_BASE);
        return (status() & STAT_SYNC) ? set_instr_load() : -1;
    }
    uint16_t read_reg(int n) {
        shift(IR_REG_SELECT, uint16_t(n));
        return shift(IR_REG_READ, 0);
    }
    void write_reg(int n, uint16_t v) {
        shift(IR_REG_SELECT, uint16_t(n));
        shift(IR_REG_WRITE, v);
    }
    void unlock(const uint16_t w[4]) {
        // The words go in as W0 to W3; the chip does not accept them in another order.
        for (int k = 0; k < 4; k++) shift(uint8_t(IR_SIGNATURE_0 + k), w[k]);
    }
    void release() { ir(IR_CPU_RELEASE); }

    // Memory cycles as the host makes them: address pre-decremented by the size.
    std::vector<uint16_t> read_words(uint16_t addr, int n) {
        std::vector<uint16_t> out;
        shift(IR_CTRL_WRITE, CTRL_READ_WORD);
        // Each data scan in a memory mode first steps the address by the item size, so a read of
        // 0x1000 starts from 0x0FFE.
        shift(IR_MEM_ADDR, uint16_t(addr - 2));
        ir(IR_MEM_DATA);
        dr(0);   // requests item 0, captures nothing
        // Each scan returns the item requested by the scan before it, so this loop yields n - 1
        // items. The caller must ask for at least one, because the last item is fetched whatever n
        // is.
        for (int k = 1; k < n; k++) out.push_back(dr(0));
        // Leaving the read mode first lets the next scan collect the last item without starting
        // another memory cycle.
        ctrl(CTRL_BASE);
        out.push_back(shift(IR_MEM_DATA, 0));   // the last item after CTRL_BASE
        // Memory cycles move the CPU off instruction load; it is brought back so that the next
        // operation finds it there.
        set_instr_load();
        return out;
    }
    // Returns the whole 16-bit capture, not just the byte, so that tests can see which half the
    // byte came in: high for an odd address, low for an even one.
    uint16_t read_byte_capture(uint16_t addr) {
        shift(IR_CTRL_WRITE, CTRL_READ_BYTE);
        shift(IR_MEM_ADDR, uint16_t(addr - 1));
        shift(IR_MEM_DATA, 0);
        ctrl(CTRL_BASE);
        const uint16_t r = shift(IR_MEM_DATA, 0);
        set_instr_load();
        return r;
    }
    void write_words(uint16_t addr, const std::vector<uint16_t>& w) {
        shift(IR_CTRL_WRITE, CTRL_WRITE_WORD);
        shift(IR_MEM_ADDR, uint16_t(addr - 2));
        ir(IR_MEM_DATA);
        // Writes have no pipeline delay: each scan stores its own word at the next address.
        for (uint16_t v : w) dr(v);
        ctrl(CTRL_BASE);
        set_instr_load();
    }
    void write_byte(uint16_t addr, uint8_t b) {
        shift(IR_CTRL_WRITE, CTRL_WRITE_BYTE);
        shift(IR_MEM_ADDR, uint16_t(addr - 1));
        // The byte is put on both halves, 0x3C as 0x3C3C, so it is on the right lane whether the
        // address is odd or even.
        shift(IR_MEM_DATA, uint16_t(b * 0x0101));
        ctrl(CTRL_BASE);
        set_instr_load();
    }
};

// Parsing a command line with nothing but the program name yields the simulator's defaults; edit
// then changes single fields. It is a plain function pointer, so a lambda passed here cannot
// capture.
SimOptions options_with(void (*edit)(SimOptions*) = nullptr) {
    SimOptions o;
    char       err[128];
    char*      argv[] = {const_cast<char*>("qv16sim")};
    sim_parse_options(1, argv, &o, err, sizeof err);
    if (edit) edit(&o);
    return o;
}

class ChipTest : public ::testing::Test {
protected:
    // Declared before the host, which takes its pointer during construction.
    std::unique_ptr<SimChip> chip = std::make_unique<SimChip>();
    Host                     h{chip.get()};
    SimOptions               opt = options_with();

    // SetUp has already called this with the defaults; a test that needs other options calls it
    // again and starts over with a fresh chip.
    void start(const SimOptions& o) {
        chip_init(chip.get(), &o);
        chip->edge_ns = 10000;   // 100 kHz TCK
        chip_set_power(chip.get(), true);
        // 4-wire clocks do not reach a 2-wire chip, so such a test has to reset the TAP itself.
        if (o.wires == 4) h.tap_reset();
    }
    void SetUp() override { start(opt); }
    // Uses the signature of the default options, which still fits after a restart as long as the
    // edit leaves the signature alone.
    void unlock() { h.unlock(opt.signature); }
    // Stopped at instruction load and unlocked, as after the host's reset.
    void halt_unlocked() {
        unlock();
        ASSERT_GE(h.stop_and_load(), 0);
    }
};

// ---- TAP ------------------------------------------------------------------------

struct Transition {
    TapState from, on0, on1;
};
// clang-format off
const Transition STANDARD_TABLE[] = {
    // state                 TMS 0                  TMS 1
    {TAP_TEST_LOGIC_RESET, TAP_RUN_TEST_IDLE,     TAP_TEST_LOGIC_RESET},
    {TAP_RUN_TEST_IDLE,    TAP_RUN_TEST_IDLE,     TAP_SELECT_DR_SCAN},
    {TAP_SELECT_DR_SCAN,   TAP_CAPTURE_DR,        TAP_SELECT_IR_SCAN},
    {TAP_CAPTURE_DR,       TAP_SHIFT_DR,          TAP_EXIT1_DR},
    {TAP_SHIFT_DR,         TAP_SHIFT_DR,          TAP_EXIT1_DR},
    {TAP_EXIT1_DR,         TAP_PAUSE_DR,          TAP_UPDATE_DR},
    {TAP_PAUSE_DR,         TAP_PAUSE_DR,          TAP_EXIT2_DR},
    {TAP_EXIT2_DR,         TAP_SHIFT_DR,          TAP_UPDATE_DR},
    {TAP_UPDATE_DR,        TAP_RUN_TEST_IDLE,     TAP_SELECT_DR_SCAN},
    {TAP_SELECT_IR_SCAN,   TAP_CAPTURE_IR,        TAP_TEST_LOGIC_RESET},
    {TAP_CAPTURE_IR,       TAP_SHIFT_IR,          TAP_EXIT1_IR},
    {TAP_SHIFT_IR,         TAP_SHIFT_IR,          TAP_EXIT1_IR},
    {TAP_EXIT1_IR,         TAP_PAUSE_IR,          TAP_UPDATE_IR},
    {TAP_PAUSE_IR,         TAP_PAUSE_IR,          TAP_EXIT2_IR},
    {TAP_EXIT2_IR,         TAP_SHIFT_IR,          TAP_UPDATE_IR},
    {TAP_UPDATE_IR,        TAP_RUN_TEST_IDLE,     TAP_SELECT_DR_SCAN},
};
// clang-format on

TapState table_next(TapState s, int tms) {
    // A linear search is enough for 16 rows; TAP_STATE_COUNT stands for a state that is not in the
    // table.
    for (const Transition& t : STANDARD_TABLE)
        if (t.from == s) return tms ? t.on1 : t.on0;
    return TAP_STATE_COUNT;
}

// TMS sequence from Test-Logic-Reset to `target`, found in the standard table.
std::vector<int> path_to(TapState target) {
    // Breadth-first search, so the first path found to a state is a shortest one. Shift-DR, for
    // example, gets 0, 1, 0, 0 by way of Run-Test/Idle, Select-DR-Scan and Capture-DR;
    // Test-Logic-Reset gets an empty path.
    std::vector<std::vector<int>> path(TAP_STATE_COUNT);
    std::vector<bool>             seen(TAP_STATE_COUNT, false);
    std::vector<TapState>         queue{TAP_TEST_LOGIC_RESET};
    seen[TAP_TEST_LOGIC_RESET] = true;
    // The queue grows inside the loop, so it is walked by index: push_back may move the elements
    // and would invalidate an iterator.
    for (size_t i = 0; i < queue.size(); i++)
        for (int tms = 0; tms < 2; tms++) {
            const TapState n = table_next(queue[i], tms);
            if (!seen[n]) {
                seen[n] = true;
                path[n] = path[queue[i]];
                path[n].push_back(tms);
                queue.push_back(n);
            }
        }
    return path[target];
}

TEST_F(ChipTest, TapFollowsTheStandardTableFromEveryStateOnBothTmsLevels) {
    // The row count is checked first, because path_to relies on the table covering every state.
    ASSERT_EQ(std::size(STANDARD_TABLE), size_t(TAP_STATE_COUNT));
    for (const Transition& t : STANDARD_TABLE) {
        for (int tms = 0; tms < 2; tms++) {
            const TapState want = tms ? t.on1 : t.on0;
            // Each transition is tested twice: in the pure next-state function, and below by
            // clocking the chip into the state and one step further.
            EXPECT_EQ(tap_next_state(t.from, tms), want) << "state " << t.from << " tms " << tms;
            // Five is the worst case: from Shift-DR the way goes through Exit1-DR, Update-DR,
            // Select-DR-Scan and Select-IR-Scan to Test-Logic-Reset.
            for (int i = 0; i < 5; i++) chip_clock(chip.get(), 1, 0);
            ASSERT_EQ(chip->tap.state, TAP_TEST_LOGIC_RESET);
            for (int bit : path_to(t.from)) chip_clock(chip.get(), bit, 0);
            ASSERT_EQ(chip->tap.state, t.from);
            chip_clock(chip.get(), tms, 0);
            EXPECT_EQ(chip->tap.state, want) << "clocked from state " << t.from << " tms " << tms;
        }
    }
}

TEST_F(ChipTest, EveryInstructionShiftCapturesTheJtagId) {
    // Covers all 256 codes, including those without a function: the capture does not depend on the
    // code, and each code still lands in the instruction register.
    for (int code = 0; code < 256; code++) {
        EXPECT_EQ(h.ir(uint8_t(code)), JTAG_ID) << code;
        EXPECT_EQ(chip->tap.ir, code);
    }
    EXPECT_EQ(chip->tap.state, TAP_RUN_TEST_IDLE);
}

TEST_F(ChipTest, FaultJtagIdChangesTheInstructionCapture) {
    start(options_with([](SimOptions* o) { o->faults.jtag_id = 0x89; }));
    EXPECT_EQ(h.ir(IR_BYPASS), 0x89);
}

TEST_F(ChipTest, UnpoweredChipAnswersOnes) {
    chip_set_power(chip.get(), false);
    // Without supply the output reads as ones, 0xFF for 8 bits and 0xFFFF for 16.
    EXPECT_EQ(h.ir(IR_BYPASS), 0xFF);
    EXPECT_EQ(h.dr(0x1234), 0xFFFF);
}

TEST_F(ChipTest, EachInstructionHasItsDataRegister) {
    struct Case {
        uint8_t  ir;
        uint16_t value, capture;   // shifted twice: the second capture shows the first update
    };
    // Registers that read back what was written, and BYPASS-like codes, whose 1-bit
    // register shifts 0xAAAA out as 0x5555.
    // clang-format off
    const Case cases[] = {
        {IR_MEM_ADDR,   0x1234, 0x1234},
        {IR_REG_SELECT, 0x0007, 0x0007},
        {IR_CPU_SELECT, 0x0001, 0x0001},
        {IR_CTRL_WRITE, CTRL_BASE, CTRL_BASE},
    };
    // clang-format on
    for (const Case& k : cases) {
        // The first shift loads the register; its capture is ignored, as it holds whatever was
        // there before.
        h.shift(k.ir, k.value);
        EXPECT_EQ(h.shift(k.ir, k.value), k.capture) << int(k.ir);
    }
    // Data goes most significant bit first, and the 1-bit register puts a captured 0 in front,
    // delaying the rest by one place: 0xAAAA >> 1 = 0x5555.
    for (uint8_t code : {IR_BYPASS, IR_CPU_RELEASE, uint8_t(0x42), uint8_t(0x7F)})
        EXPECT_EQ(h.shift(code, 0xAAAA), 0x5555) << int(code);
    EXPECT_EQ(h.shift(IR_CPU_VERSION, 0xAAAA), 4);
    char id[9] = {};
    for (int k = 0; k < 4; k++) {
        const uint16_t w = h.shift(uint8_t(IR_DEVICE_ID_0 + k), k ? 0 : 0xAAAA);
        // Each ID word holds two characters, the first in its low byte. Seven characters leave the
        // high byte of the fourth word zero, which is checked separately below.
        id[2 * k]        = char(w & 0xFF);
        id[2 * k + 1]    = char(w >> 8);
    }
    EXPECT_STREQ(id, "ZD6410B");
    EXPECT_EQ(id[7], 0);
    for (int k = 0; k < 4; k++)
        EXPECT_EQ(h.shift(uint8_t(IR_SIGNATURE_0 + k), 0), 0) << "the signature never reads back";
}

TEST_F(ChipTest, LongerScansShiftThroughTheSixteenBitRegister) {
    h.ir(IR_MEM_ADDR);
    h.dr(0xBEEF);
    // 32 bits: the capture comes out first, then the first 16 bits shifted in.
    EXPECT_EQ(chip_scan(chip.get(), false, 32, 0x12345678), 0xBEEF1234u);
    // The last 16 of the 32 bits stay in the register: 0x1234 has been pushed out again and 0x5678
    // is what gets updated.
    EXPECT_EQ(h.dr(0), 0x5678);
}

TEST_F(ChipTest, ChipNameAndVersionFollowTheOptions) {
    start(options_with([](SimOptions* o) {
        // Eight characters fill all four ID words with no terminator, hence the std::string below
        // instead of a C string.
        strcpy(o->chip_name, "QR_KIV7T");
        o->cpu_version = 6;
    }));
    std::string id;
    for (int k = 0; k < 4; k++) {
        const uint16_t w = h.shift(uint8_t(IR_DEVICE_ID_0 + k), 0);
        id += char(w & 0xFF);
        id += char(w >> 8);
    }
    EXPECT_EQ(id, "QR_KIV7T");
    EXPECT_EQ(h.shift(IR_CPU_VERSION, 0xAAAA), 6);
}

TEST_F(ChipTest, EmexRegisterTakesAnAddressThenData) {
    h.ir(IR_EMEX_DATA_EXCHANGE);
    // The first data scan after the instruction is an address, the next one its data. Bit 0 clear
    // means write, and the rest is the register number: 0x82 >> 1 = 0x41.
    h.dr(0x82);
    h.dr(3);
    EXPECT_EQ(chip->eem[0x41], 3);
    // Shifting the instruction again makes the next data scan an address once more.
    h.ir(IR_EMEX_DATA_EXCHANGE);
    h.dr(0x83);   // odd address: read
    EXPECT_EQ(h.dr(0), 3);
}

// ---- control word and status ---------------------------------------------------

TEST_F(ChipTest, StopHaltsUntilReleaseAndClocksReachInstructionLoad) {
    EXPECT_EQ(h.status() & STAT_SYNC, 0) << "a running CPU is not synchronised";
    h.ctrl(CTRL_BASE);
    h.ctrl(CTRL_STOP);
    h.ctrl(CTRL_BASE);   // the stop is latched, not a level
    EXPECT_TRUE(h.status() & STAT_SYNC);
    const int clocks = h.set_instr_load();
    // The stop can fall at different points of an instruction, so a range is accepted and not one
    // exact count.
    EXPECT_GE(clocks, 1);
    EXPECT_LE(clocks, 3);
    EXPECT_EQ(h.status(), STAT_SYNC | STAT_INSTR_LOAD);
    h.ctrl(CTRL_CLOCK);   // further clocks keep it at instruction load
    EXPECT_EQ(h.status(), STAT_SYNC | STAT_INSTR_LOAD);
    h.release();
    EXPECT_EQ(h.status() & (STAT_SYNC | STAT_INSTR_LOAD), 0);
}

TEST_F(ChipTest, PucLoadsThePcFromTheResetVectorAndNeedsTwoClocks) {
    // Written straight into the model's memory, because the JTAG port cannot change flash. Low
    // byte first, the vector is 0x1100.
    chip->mem[0xFFFE] = 0x00;
    chip->mem[0xFFFF] = 0x11;
    halt_unlocked();
    // A nonzero value beforehand makes the zero read at the end proof that PUC cleared the
    // register.
    h.write_reg(5, 0x5555);
    h.ctrl(CTRL_PUC);
    h.ctrl(CTRL_BASE);
    EXPECT_TRUE(h.status() & STAT_SYNC) << "a stopped CPU stays stopped through PUC";
    EXPECT_EQ(h.set_instr_load(), 2);
    EXPECT_EQ(h.read_reg(0), 0x1100);
    EXPECT_EQ(h.read_reg(5), 0);
}

TEST_F(ChipTest, ReleasedCpuRunsByVirtualTimeAndItsPcCanBeRead) {
    halt_unlocked();
    // 0x1000: mov #2000, r5; 0x1004: dec r5; 0x1006: jnz 0x1004; 0x1008: jmp $
    h.write_words(0x1000, {0x4035, 2000, 0x8315, 0x23FE, 0x3FFF});
    h.write_reg(0, 0x1000);
    h.release();
    // The loop takes 2000 turns of 3 cycles, 6000 in all. The four scans of read_reg take 14 + 21
    // + 14 + 21 = 70 clocks, or 700 us, which at 8 cycles per us is 5600 cycles at most. The CPU
    // is therefore still in the loop, at either of its two addresses.
    const uint16_t early = h.read_reg(0);
    EXPECT_TRUE(early == 0x1004 || early == 0x1006) << std::hex << early;
    chip_advance(chip.get(), 5000000);   // 5 ms: 40000 cycles
    EXPECT_EQ(h.read_reg(0), 0x1008);
    EXPECT_EQ(chip->stats.releases, 1u);
    EXPECT_EQ(chip->stats.funclet_runs, 1u);
}

TEST_F(ChipTest, StandbyNeedsTheWakePulseBeforeItSynchronises) {
    halt_unlocked();
    h.write_words(0x1000, {0xD032, 0x0010, 0x3FFF});   // bis #CPUOFF, sr; jmp $
    h.write_reg(0, 0x1000);
    h.release();
    chip_advance(chip.get(), 100000);
    // Compared as a whole: standby is reported with neither STAT_SYNC nor STAT_INSTR_LOAD.
    EXPECT_EQ(h.status(), STAT_STANDBY);
    h.ctrl(CTRL_STOP);
    h.ctrl(CTRL_BASE);
    EXPECT_EQ(h.status(), STAT_STANDBY) << "the clock is off: no sync";
    // The clock bit together with the stop request wakes the CPU, so the stop can take effect.
    h.ctrl(CTRL_STOP_CLOCK);
    h.ctrl(CTRL_BASE);
    EXPECT_EQ(h.status() & (STAT_STANDBY | STAT_SYNC), STAT_SYNC);
    EXPECT_EQ(h.set_instr_load(), 1);
    // The wake-up also clears CPUOFF in the status register, so the CPU does not count as asleep
    // any more.
    EXPECT_EQ(h.read_reg(2) & SR_CPUOFF, 0);
}

TEST_F(ChipTest, FaultNoSyncNeverSynchronises) {
    start(options_with([](SimOptions* o) { o->faults.no_sync = true; }));
    h.ctrl(CTRL_STOP);
    h.ctrl(CTRL_BASE);
    for (int i = 0; i < 5; i++) EXPECT_EQ(h.status() & STAT_SYNC, 0);
    // With the fault set, clocking does not reach instruction load either, so the host's loop must
    // give up.
    EXPECT_EQ(h.set_instr_load(), -1);
}

TEST_F(ChipTest, ControlWordsWithoutTheJtagBitDoNothing) {
    // This is CTRL_STOP without 0x0020.
    h.ctrl(0x8000);
    EXPECT_EQ(h.status() & STAT_SYNC, 0);
}

// ---- registers -------------------------------------------------------------------

TEST_F(ChipTest, RegisterPortReadsAndWritesAStoppedCpuOnly) {
    halt_unlocked();
    // Starts at 4 because registers 0 to 3 have special roles in this CPU. The number is part of
    // the value, so a mixed-up register would show.
    for (int n = 4; n < 16; n++) h.write_reg(n, uint16_t(0x1100 + n));
    for (int n = 4; n < 16; n++) EXPECT_EQ(h.read_reg(n), 0x1100 + n);
    h.write_reg(0, 0x1000);
    // A jump to itself keeps the released CPU in one place and leaves the other registers as they
    // are.
    h.write_words(0x1000, {0x3FFF});
    h.release();
    h.write_reg(7, 0xDEAD);
    EXPECT_EQ(h.read_reg(7), 0x1107) << "a running CPU ignores register writes";
}

// ---- memory port -----------------------------------------------------------------

TEST_F(ChipTest, ReadPipelineDeliversEachItemOneShiftLate) {
    halt_unlocked();
    for (int i = 0; i < 8; i++) chip->mem[0x1200 + i] = uint8_t(0x10 + i);
    h.shift(IR_CTRL_WRITE, CTRL_READ_WORD);
    h.shift(IR_MEM_ADDR, 0x1200 - 2);
    h.ir(IR_MEM_DATA);
    // This scan only requests the word at 0x1200, so its capture is not checked.
    h.dr(0);
    // Bytes 10 11 in memory read as 0x1110, the lower address in the low half.
    EXPECT_EQ(h.dr(0), 0x1110);
    EXPECT_EQ(h.dr(0), 0x1312);
    EXPECT_EQ(h.dr(0), 0x1514);
    h.ctrl(CTRL_BASE);
    EXPECT_EQ(h.shift(IR_MEM_DATA, 0), 0x1716) << "the last item comes after CTRL_BASE";
    // Repeating the scan gives the same word, which shows that the address no longer moves.
    EXPECT_EQ(h.shift(IR_MEM_DATA, 0), 0x1716) << "no further cycle outside a memory mode";
    EXPECT_EQ(h.set_instr_load(), 1) << "memory cycles leave instruction load";
}

TEST_F(ChipTest, ByteLanesFollowTheAddressParity) {
    halt_unlocked();
    const uint8_t bytes[] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
    memcpy(chip->mem + 0x1000, bytes, sizeof bytes);
    // Four bytes at 0x1001: a byte (high half), a word, a byte (low half).
    EXPECT_EQ(h.read_byte_capture(0x1001), 0xA100);
    EXPECT_EQ(h.read_words(0x1002, 1), std::vector<uint16_t>{0xA3A2});
    EXPECT_EQ(h.read_byte_capture(0x1004), 0x00A4);
    h.write_byte(0x1000, 0xA5);   // shifted as 0xA5A5 after the address 0x0FFF
    h.write_byte(0x1003, 0x3C);
    // The neighbours at 0x1001 and 0x1002 must survive, although the shifted word carried the byte
    // on both halves.
    EXPECT_EQ(chip->mem[0x1000], 0xA5);
    EXPECT_EQ(chip->mem[0x1001], 0xA1);
    EXPECT_EQ(chip->mem[0x1002], 0xA2);
    EXPECT_EQ(chip->mem[0x1003], 0x3C);
}

TEST_F(ChipTest, LongWordBlockStreamsAcrossTheHostsChunks) {
    halt_unlocked();
    // 8193 words from 0x8000 end at 0xC001, inside the address space. Each word holds its own
    // index, so a lost or repeated word at a chunk edge shows as a shift of all that follow.
    const int n = 2 * 4096 + 1;   // two host chunks and the final batch
    for (int i = 0; i < n; i++) {
        chip->mem[0x8000 + 2 * i]     = uint8_t(i);
        chip->mem[0x8000 + 2 * i + 1] = uint8_t(i >> 8);
    }
    const std::vector<uint16_t> got = h.read_words(0x8000, n);
    ASSERT_EQ(got.size(), size_t(n));
    for (int i = 0; i < n; i++) ASSERT_EQ(got[i], uint16_t(i)) << i;
}

TEST_F(ChipTest, InformationArrayIsReadThroughTheFlashModeWindow) {
    halt_unlocked();
    // The information array has its own storage in the model. Different contents at the same bus
    // address tell which array a read came from.
    chip->info[0]     = 0x11;
    chip->info[1]     = 0x22;
    chip->mem[0x8000] = 0x33;
    chip->mem[0x8001] = 0x44;
    EXPECT_EQ(h.read_words(0x8000, 1)[0], 0x4433);
    // The low byte of this register picks the array that appears at 0x8000, 02 for information and
    // 01 for main memory. The high byte is written as A5 and reads back as 96.
    h.write_words(0x01C4, {0xA502});
    EXPECT_EQ(h.read_words(0x01C4, 1)[0], 0x9602) << "the key does not read back";
    EXPECT_EQ(h.read_words(0x8000, 1)[0], 0x2211);   // information memory 0x3000 = bus 0x8000
    h.write_words(0x01C4, {0xA501});
    EXPECT_EQ(h.read_words(0x8000, 1)[0], 0x4433);
}

TEST_F(ChipTest, JtagWritesToFlashAndEmptyAddressesChangeNothing) {
    halt_unlocked();
    h.write_words(0x8000, {0x0000});
    h.write_words(0x01C4, {0xA504});   // even in a programming mode
    h.write_words(0x8002, {0x0000});
    h.write_words(0x2000, {0x1234});
    // Erased flash reads 0xFF and both writes were zeros, so a write that got through would have
    // cleared bits.
    EXPECT_EQ(chip->mem[0x8000], 0xFF);
    EXPECT_EQ(chip->mem[0x8002], 0xFF);
    EXPECT_EQ(h.read_words(0x2000, 1)[0], 0x3FFF) << "nothing there: reads as jmp $";
}

TEST_F(ChipTest, MemoryCyclesNeedAStoppedCpu) {
    // Unlocked but not stopped, so it is the running CPU and not the lock that must hold the write
    // back.
    unlock();
    chip->mem[0x1400] = 0x77;
    h.shift(IR_CTRL_WRITE, CTRL_WRITE_WORD);
    h.shift(IR_MEM_ADDR, 0x13FE);
    h.shift(IR_MEM_DATA, 0x1234);
    EXPECT_EQ(chip->mem[0x1400], 0x77);
}

// ---- access signature ---------------------------------------------------------------

TEST_F(ChipTest, LockedChipReadsZeroAndDropsWritesUntilTheSignature) {
    ASSERT_GE(h.stop_and_load(), 0);
    chip->mem[0x1000] = 0x5A;
    // Set to zero so that 0xBEEF would show if the locked write got through.
    chip->mem[0x1002] = chip->mem[0x1003] = 0;
    EXPECT_EQ(h.read_words(0x1000, 1)[0], 0x0000);
    h.write_words(0x1002, {0xBEEF});
    h.write_reg(6, 0x6666);
    EXPECT_EQ(h.read_reg(6), 0x6666) << "registers are reachable while locked";
    uint16_t wrong[4];
    memcpy(wrong, opt.signature, sizeof wrong);
    // One wrong bit in one of the four words must be enough to keep the chip locked.
    wrong[2] ^= 1;
    h.unlock(wrong);
    EXPECT_EQ(h.read_words(0x1000, 1)[0], 0x0000);
    // Right words in the wrong order do not count either.
    for (int k : {1, 0, 2, 3}) h.shift(uint8_t(IR_SIGNATURE_0 + k), opt.signature[k]);
    EXPECT_EQ(h.read_words(0x1000, 1)[0], 0x0000);
    unlock();
    // Only the low byte was set above; the byte at 0x1001 is not defined by this test and is
    // masked off.
    EXPECT_EQ(h.read_words(0x1000, 1)[0] & 0xFF, 0x5A);
    // Reads the model's memory directly, past the port, to see what the locked write really did.
    EXPECT_EQ(chip->mem[0x1002] | (chip->mem[0x1003] << 8), 0) << "the locked write was lost";
}

TEST_F(ChipTest, DefaultSignatureIsTheToolsBuiltInOne) {
    // W3 W2 W1 W0 as the text is written.
    char text[17];
    // Four groups of four digits and the terminator make 17 characters.
    snprintf(text, sizeof text, "%04X%04X%04X%04X", opt.signature[3], opt.signature[2], opt.signature[1],
             opt.signature[0]);
    EXPECT_TRUE(strcmp(text, DEFAULT_SIGNATURE_6410B) == 0);   // not printed: a secret
}

TEST_F(ChipTest, NoLockOptionOpensTheMemoryPort) {
    start(options_with([](SimOptions* o) { o->lock = false; }));
    // Stops the CPU without sending any signature word.
    ASSERT_GE(h.stop_and_load(), 0);
    chip->mem[0x1000] = 0x5A;
    EXPECT_EQ(h.read_words(0x1000, 1)[0] & 0xFF, 0x5A);
}

// ---- supply and reset -----------------------------------------------------------------

TEST_F(ChipTest, PowerCycleLosesRamRegistersAndLockButKeepsFlash) {
    halt_unlocked();
    h.write_words(0x1000, {0x1111, 0x2222});
    h.write_reg(9, 0x9999);
    chip->mem[0x9000] = 0x42;
    chip_set_power(chip.get(), false);
    chip_set_power(chip.get(), true);
    EXPECT_EQ(chip->tap.state, TAP_TEST_LOGIC_RESET);
    // Power-up leaves the TAP in Test-Logic-Reset, and scans start from Run-Test/Idle.
    h.tap_reset();
    ASSERT_GE(h.stop_and_load(), 0);
    EXPECT_EQ(h.read_words(0x1000, 1)[0], 0x0000) << "locked again";
    unlock();
    const std::vector<uint16_t> ram = h.read_words(0x1000, 2);
    // What RAM holds after power-up is left open, so the test asks just that the two old words did
    // not both survive.
    EXPECT_FALSE(ram[0] == 0x1111 && ram[1] == 0x2222);
    EXPECT_EQ(h.read_reg(9), 0);
    EXPECT_EQ(chip->mem[0x9000], 0x42);
}

TEST_F(ChipTest, ResetLineHoldsTheCpuAndReleaseStartsItFromTheVector) {
    chip->mem[0xFFFE] = 0x00;
    chip->mem[0xFFFF] = 0x10;   // reset vector 0x1000
    halt_unlocked();
    // The program has to be in RAM before the reset, as the port needs a stopped CPU.
    h.write_words(0x1000, {0x3FFF});
    chip_set_reset(chip.get(), true);
    EXPECT_EQ(h.status(), 0) << "held in reset: the JTAG stop is dropped";
    chip_set_reset(chip.get(), false);
    chip_advance(chip.get(), 10000);
    EXPECT_EQ(h.read_reg(0), 0x1000);
    // Releasing the line does not restore the JTAG stop, so the CPU runs from the vector.
    EXPECT_EQ(h.status() & STAT_SYNC, 0);
}

TEST_F(ChipTest, ErasedFlashFaultIsStillStoppedAndReset) {
    chip_advance(chip.get(), 1000000);   // the CPU has run into the erased flash
    ASSERT_GE(h.stop_and_load(), 0);
    h.ctrl(CTRL_PUC);
    h.ctrl(CTRL_BASE);
    EXPECT_EQ(h.set_instr_load(), 2);
    // The erased vector is 0xFFFF, but the PC keeps bit 0 clear and so reads 0xFFFE.
    EXPECT_EQ(h.read_reg(0), 0xFFFE);
}

// ---- two CPUs -------------------------------------------------------------------------

TEST_F(ChipTest, TwoCpusHaveTheirOwnRegistersAndShareMemory) {
    start(options_with([](SimOptions* o) { o->cpus = 2; }));
    unlock();
    // The select register is a bit mask, 1 for the first CPU and 2 for the second. Each one is
    // stopped on its own while selected.
    for (uint16_t mask : {uint16_t(1), uint16_t(2)}) {
        h.shift(IR_CPU_SELECT, mask);
        ASSERT_GE(h.stop_and_load(), 0);
        h.write_reg(10, uint16_t(0xA000 + mask));
    }
    // Written while the second CPU is selected and read back through the first, which shows that
    // memory is common to both.
    h.write_words(0x1010, {0xCAFE});
    h.shift(IR_CPU_SELECT, 1);
    EXPECT_EQ(h.read_reg(10), 0xA001);
    EXPECT_EQ(h.read_words(0x1010, 1)[0], 0xCAFE);
    h.shift(IR_CPU_SELECT, 2);
    EXPECT_EQ(h.read_reg(10), 0xA002);
}

TEST_F(ChipTest, SelectingAnAbsentCpuReachesNothing) {
    // The default chip has one CPU, so mask 2 selects none and the captures come back as zero.
    h.shift(IR_CPU_SELECT, 2);
    EXPECT_EQ(h.shift(IR_CPU_VERSION, 0xAAAA), 0);
    EXPECT_EQ(h.status(), 0);
}

// ---- wiring -------------------------------------------------------------------------------

// One 2-wire clock as the cable makes it: three TCK pulses on the data line.
int two_wire_clock(SimChip* c, int tms, int tdi) {
    int line = 0;
    // The slots carry TMS, then TDI, then the chip's TDO. The line is sampled after every pulse
    // and the last sample is kept, so the result is that of the TDO slot.
    for (int data : {tms, tdi, 1}) {
        chip_pin_tck(c, 0);
        // The data line changes while TCK is low, so it is settled at the rising edge.
        chip_pin_tms(c, data);
        chip_pin_tck(c, 1);
        line = chip_pin_tdo(c);
    }
    return line;
}

TEST_F(ChipTest, TwoWireChipDecodesThreeSlotsPerClock) {
    start(options_with([](SimOptions* o) { o->wires = 2; }));
    // The same reset as for four wires, eight clocks with TMS high and two low, but each of them
    // takes three pulses.
    for (int i = 0; i < 8; i++) two_wire_clock(chip.get(), 1, 1);
    for (int i = 0; i < 2; i++) two_wire_clock(chip.get(), 0, 0);
    auto clock = [this](int tms, int tdi) { return two_wire_clock(chip.get(), tms, tdi); };
    EXPECT_EQ(sim_walk_scan(clock, true, 8, IR_CPU_VERSION), JTAG_ID);
    EXPECT_EQ(sim_walk_scan(clock, false, 16, 0xAAAA), 4u);
    EXPECT_NE(h.ir(IR_BYPASS), JTAG_ID) << "4-wire clocks do not reach a 2-wire chip";
}

TEST_F(ChipTest, FastScanMatchesClockingThePins) {
    auto clock = [this](int tms, int tdi) { return chip_clock(chip.get(), tms, tdi); };
    EXPECT_EQ(sim_walk_scan(clock, true, 8, IR_MEM_ADDR), JTAG_ID);
    EXPECT_EQ(sim_walk_scan(clock, false, 16, 0x8001), 0u);
    // The two ways are mixed on purpose: the fast scan reads the address that the pin-level scan
    // wrote, and the next pin-level scan reads the one the fast scan wrote.
    EXPECT_EQ(h.dr(0x0001), 0x8001);
    EXPECT_EQ(sim_walk_scan(clock, false, 16, 0), 0x0001u);
}

TEST_F(ChipTest, FastScanLeavesTheSameStateAsClockByClock) {
    // The twin gets the same options, clock period and TAP reset as the fixture's chip, so both
    // start at the same virtual time and clock count.
    auto twin = std::make_unique<SimChip>();
    chip_init(twin.get(), &opt);
    twin->edge_ns = chip->edge_ns;
    chip_set_power(twin.get(), true);
    Host{twin.get()}.tap_reset();
    auto          clock   = [&](int tms, int tdi) { return chip_clock(twin.get(), tms, tdi); };
    uint32_t      x       = 12345;
    // A fixed seed makes each run use the same sequence; the shift drops the low bits, which vary
    // least in this kind of generator.
    auto          next    = [&x] { return x = x * 1103515245u + 12345u, x >> 8; };
    const uint8_t codes[] = {IR_MEM_ADDR, IR_BYPASS, IR_REG_SELECT, IR_CTRL_CAPTURE, 0x42};
    for (int i = 0; i < 400; i++) {
        const bool     ir    = i % 2 == 0;
        // Even turns scan an instruction, odd ones data. Every tenth turn takes an instruction
        // length of 0 to 12 bits, and data lengths run from 0 to 40, so empty, short and overlong
        // scans are covered too.
        const int      bits  = ir ? ((i % 10 == 0) ? int(next() % 13) : 8) : int(next() % 41);
        const uint64_t value = ir ? codes[next() % std::size(codes)] : (uint64_t(next()) << 20) ^ next();
        ASSERT_EQ(chip_scan(chip.get(), ir, bits, value), sim_walk_scan(clock, ir, bits, value)) << i;
        ASSERT_EQ(chip->tap.state, twin->tap.state) << i;
        ASSERT_EQ(chip->tap.ir, twin->tap.ir) << i;
        ASSERT_EQ(chip->mem_addr, twin->mem_addr) << i;
        ASSERT_EQ(chip->reg_select, twin->reg_select) << i;
    }
    // Compared once at the end, because any difference in time or clocks along the way would add
    // up.
    EXPECT_EQ(chip->now_ns, twin->now_ns);
    EXPECT_EQ(chip->stats.tck_clocks, twin->stats.tck_clocks);
}

// Without supply a scan only counts its clocks; it must answer and leave the
// time, the clock count and the pins as walking it pin by pin does: 4-wire
// clocks on a 4-wire chip, the 2-wire driver's three slots on either chip.
TEST_F(ChipTest, UnpoweredScanCountsWhatWalkingThePinsDoes) {
    struct Case {
        int wires, edges_per_clock;
    };
    for (const Case k : {Case{4, 1}, Case{4, 3}, Case{2, 3}}) {
        // The plus sign turns the lambda into a function pointer, giving both branches of the
        // conditional a common type.
        const SimOptions o      = options_with(k.wires == 2 ? +[](SimOptions* p) { p->wires = 2; } : nullptr);
        auto             walked = std::make_unique<SimChip>();
        // Initialised but not powered again, so both chips are without supply here. They are not
        // reset between lengths, and the counters compared below are running totals.
        chip_init(chip.get(), &o);
        chip_init(walked.get(), &o);
        chip->edge_ns = walked->edge_ns = 10000;
        auto clock                      = [&](int tms, int tdi) {
            return k.edges_per_clock == 1 ? chip_clock(walked.get(), tms, tdi) : two_wire_clock(walked.get(), tms, tdi);
        };
        // The value has 64 bits, so the lengths include 63, 64 and 65 around that width and 255
        // far beyond it.
        for (int bits : {0, 1, 8, 16, 63, 64, 65, 255}) {
            for (bool ir : {false, true}) {
                const uint64_t want = sim_walk_scan(clock, ir, bits, 0x5A5A5A5A5A5A5A5Aull);
                // Walking the pins leaves them as the last clock set them; they are lowered here
                // to the levels in which the direct scan ends.
                chip_pin_tck(walked.get(), 0);
                chip_pin_tms(walked.get(), 0);
                const uint64_t got = k.edges_per_clock == 1 ? chip_scan(chip.get(), ir, bits, 0x5A5A5A5A5A5A5A5Aull)
                                                            : chip_scan_unpowered(chip.get(), ir, bits, 3);
                EXPECT_EQ(got, want) << k.wires << "-wire, " << bits << " bits";
                EXPECT_EQ(chip->now_ns, walked->now_ns) << k.wires << "-wire, " << bits << " bits";
                EXPECT_EQ(chip->stats.tck_clocks, walked->stats.tck_clocks);
                EXPECT_EQ(chip->pin_tck, walked->pin_tck);
                EXPECT_EQ(chip->pin_tms, walked->pin_tms);
                EXPECT_EQ(chip->pin_tdi, walked->pin_tdi);
            }
        }
    }
}

TEST_F(ChipTest, ScansAdvanceVirtualTimeByTheirClocks) {
    const uint64_t t0 = chip->now_ns;
    h.dr(0);
    // From Run-Test/Idle, 3 clocks lead to Shift-DR, 16 shift the bits, the last of them leaving
    // the state, and 2 go through Update-DR back to idle: 21 clocks of 10000 ns.
    EXPECT_EQ(chip->now_ns - t0, 21u * 10000);
    h.ir(IR_BYPASS);
    // An instruction scan needs one more clock to get through Select-IR-Scan: 4 + 8 + 2 = 14.
    EXPECT_EQ(chip->now_ns - t0, 21u * 10000 + 14u * 10000);
}

}   // namespace
