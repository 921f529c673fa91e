// The flash controller as code on the chip drives it (key, modes, only clearing
// bits, busy times, the information window), and the host's erase, program and
// PSA funclets downloaded at 0x1000 and run on the simulated CPU.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "sim/chip_internal.h"

namespace {

// CTRL_CLOCK and CTRL_STOP are CTRL_BASE with one more bit set (0x0800 and 0x8000), so writing
// CTRL_BASE afterwards drops just that bit.
constexpr uint16_t CTRL_BASE       = 0x0020;
constexpr uint16_t CTRL_CLOCK      = 0x0820;
constexpr uint16_t CTRL_STOP       = 0x8020;
constexpr uint16_t CTRL_WRITE_WORD = 0x032D;
constexpr uint16_t RAM_START       = 0x1000;

// The host's funclet images, as the host downloads them (header words w3 on
// filled in per run).
const std::vector<uint16_t> PSA_IMAGE = {
    0x0000, 0x000C, 0x0042, 0x0000, 0x0000, 0x0000, 0x401C, 0xFFFA, 0x401D, 0xFFF8,
    0x4C0F, 0x832F, 0x4F0E, 0x401A, 0xFFEA, 0x5A0A, 0xD31A, 0x4D0B, 0x5B0B, 0x5C0B,
    0x930D, 0x240B, 0x5F0F, 0x2801, 0xEA0F, 0xEC3F, 0x832B, 0x5E0E, 0x2801, 0xEA0E,
    0xEB2E, 0x831D, 0x23F5, 0x3FFF,
};
const std::vector<uint16_t> ERASE_IMAGE = {
    0x0000, 0x0010, 0x00EC, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x401F, 0xFFF6, 0x90B0, 0xA510, 0xFFEE, 0x2409,
    0x90B0, 0xA520, 0xFFE6, 0x2405, 0x90B0, 0xA540, 0xFFDE, 0x2401, 0x3C5F, 0x421C, 0x01C0, 0x421D, 0x01C2, 0x421E,
    0x01C4, 0x40B2, 0xA5FF, 0x01C0, 0x40B2, 0xA5FF, 0x01C2, 0x4092, 0xFFBE, 0x01C4, 0x4216, 0x0182, 0xF036, 0x0003,
    0xD036, 0xA500, 0x4682, 0x01D0, 0x4217, 0x01C6, 0x409F, 0xFFAC, 0x0000, 0x4216, 0x01C6, 0xB392, 0x01C6, 0x23FD,
    0x90B0, 0xA520, 0xFF92, 0x2404, 0x40B2, 0xA501, 0x01C4, 0x3C03, 0x40B2, 0xA502, 0x01C4, 0x9382, 0x8000, 0x9382,
    0x8002, 0x9382, 0x8004, 0x9382, 0x8006, 0x401F, 0xFF70, 0x4018, 0xFF6E, 0x9308, 0x2407, 0x909F, 0xFF6A, 0x0000,
    0x2004, 0x532F, 0x8318, 0x3FF7, 0x430F, 0x40B2, 0xA501, 0x01C4, 0x9382, 0x8000, 0x9382, 0x8002, 0x9382, 0x8004,
    0x9382, 0x8006, 0xF03C, 0x00FF, 0xF03D, 0x00FF, 0xF03E, 0x00FF, 0xD03C, 0xA500, 0xD03D, 0xA500, 0xD03E, 0xA500,
    0x4C82, 0x01C0, 0x4D82, 0x01C2, 0x4E82, 0x01C4, 0x3FFF,
};
const std::vector<uint16_t> PROGRAM_IMAGE = {
    0x0000, 0x000E, 0x0138, 0x0000, 0x0000, 0x0000, 0x0000, 0x401F, 0xFFF8, 0x9380, 0xFFF6, 0x2490, 0x90B0, 0xA504,
    0xFFEA, 0x2404, 0x90B0, 0xA508, 0xFFE2, 0x2088, 0x421C, 0x01C0, 0x421D, 0x01C2, 0x421E, 0x01C4, 0x40B2, 0xA5FF,
    0x01C0, 0x40B2, 0xA5FF, 0x01C2, 0x4092, 0xFFC4, 0x01C4, 0x4215, 0x01C4, 0x4216, 0x0182, 0xF036, 0x0003, 0xD036,
    0xA500, 0x4682, 0x01D0, 0x4018, 0xFFAE, 0x9038, 0x0020, 0x2C06, 0x8318, 0xD038, 0xA500, 0x4882, 0x01CE, 0x3C03,
    0x40B2, 0xA51F, 0x01CE, 0x4018, 0xFF92, 0x401B, 0xFF88, 0x532B, 0x4036, 0x01C6, 0x4317, 0xB627, 0x23FE, 0x4BBF,
    0x0000, 0x532F, 0x8318, 0x23F9, 0xB627, 0x23FE, 0x40B2, 0xA51F, 0x01CE, 0x90B0, 0xA508, 0xFF64, 0x2004, 0x40B2,
    0xA502, 0x01C4, 0x3C03, 0x40B2, 0xA501, 0x01C4, 0x4216, 0x01C4, 0x9382, 0x8000, 0x9382, 0x8002, 0x9382, 0x8004,
    0x9382, 0x8006, 0x401F, 0xFF3E, 0x4018, 0xFF3C, 0x401B, 0xFF32, 0x532B, 0xB318, 0x2406, 0x9BBF, 0x0000, 0x200F,
    0x532F, 0x8318, 0x2409, 0x9BBF, 0x0000, 0x2009, 0x9BBF, 0x0002, 0x2005, 0x522F, 0x8328, 0x23F7, 0x430F, 0x3C01,
    0x532F, 0x40B2, 0xA501, 0x01C4, 0x9382, 0x8000, 0x9382, 0x8002, 0x9382, 0x8004, 0x9382, 0x8006, 0xF03C, 0x00FF,
    0xF03D, 0x00FF, 0xF03E, 0x00FF, 0xD03C, 0xA500, 0xD03D, 0xA500, 0xD03E, 0xA500, 0x4C82, 0x01C0, 0x4D82, 0x01C2,
    0x4E82, 0x01C4, 0x3FFF,
};

// Negative, so it cannot be mistaken for an R15 value, which is 0 to 0xFFFF. run() also returns -2
// or -3 when the CPU cannot be brought to an instruction load before or after the funclet.
constexpr int FUNCLET_TIMEOUT = -1;

class FlashTest : public ::testing::Test {
protected:
    std::unique_ptr<SimChip> chip = std::make_unique<SimChip>();
    SimChip*                 c    = nullptr;
    uint16_t                 r14  = 0;   // R14 after the last run (the signature image's second result)

    // Sets up the chip from default options and leaves the CPU stopped at an instruction load.
    // SetUp() calls it first; a test that needs a fault calls it again with an edit, which must be
    // a captureless lambda because the parameter is a plain function pointer. The ASSERT leaves
    // only this helper, so a failure in such a second call does not stop the test body.
    void start(void (*edit)(SimOptions*) = nullptr) {
        SimOptions o;
        char       err[128];
        char*      argv[] = {const_cast<char*>("qv16sim")};
        sim_parse_options(1, argv, &o, err, sizeof err);
        o.lock = false;
        // The edit runs after the defaults and the cleared lock, so it has the last word on every
        // option.
        if (edit) edit(&o);
        c = chip.get();
        chip_init(c, &o);
        c->edge_ns = 10000;
        chip_set_power(c, true);
        // Five or more clocks with TMS high reach the TAP's reset state from any state; the low
        // clocks then lead to idle, from where scans can start.
        for (int i = 0; i < 8; i++) chip_clock(c, 1, 1);
        for (int i = 0; i < 2; i++) chip_clock(c, 0, 0);
        ctrl(CTRL_STOP);   // the CPU must not wander through the flash under test
        ASSERT_GE(set_instr_load(), 0);
    }
    void SetUp() override { start(); }

    // ---- the host's side, scan by scan
    uint16_t shift(uint8_t ir, uint16_t v) {
        // The instruction has to be shifted first because it selects the register that the 16-bit
        // scan exchanges. The result is what came out while v went in.
        chip_scan(c, true, 8, ir);
        return uint16_t(chip_scan(c, false, 16, v));
    }
    void     ctrl(uint16_t w) { shift(IR_CTRL_WRITE, w); }
    uint16_t status() { return shift(IR_CTRL_CAPTURE, 0); }
    // Returns how many extra clocks were needed, 0 if the CPU was already loading an instruction,
    // or -1 after ten polls without success. CTRL_BASE is written first so that a stop left by
    // CTRL_STOP is lifted.
    int      set_instr_load() {
             ctrl(CTRL_BASE);
             for (int i = 0; i < 10; i++) {
                 if (status() & STAT_INSTR_LOAD) return i;
            ctrl(CTRL_CLOCK);
        }
             return -1;
    }
    uint16_t read_reg(int n) {
        shift(IR_REG_SELECT, uint16_t(n));
        return shift(IR_REG_READ, 0);
    }
    void write_reg(int n, uint16_t v) {
        shift(IR_REG_SELECT, uint16_t(n));
        shift(IR_REG_WRITE, v);
    }
    // The address goes in as addr - 2 (0x0FFE for 0x1000) because it moves on by one word before
    // each store. IR_MEM_DATA is shifted once and each further data scan delivers the next word,
    // so no other instruction may come between them. Returning to CTRL_BASE ends the write mode
    // before the CPU is stepped to an instruction load.
    void download(uint16_t addr, const std::vector<uint16_t>& w) {
        shift(IR_CTRL_WRITE, CTRL_WRITE_WORD);
        shift(IR_MEM_ADDR, uint16_t(addr - 2));
        chip_scan(c, true, 8, IR_MEM_DATA);
        for (uint16_t v : w) chip_scan(c, false, 16, v);
        ctrl(CTRL_BASE);
        set_instr_load();
    }

    // Downloads and runs a funclet as the host does: PC to the entry, release,
    // poll the PC (three reads in a row at the halt) with 1 ms waits, at most
    // 3000 times, then stop it again. R15, or FUNCLET_TIMEOUT.
    int run(std::vector<uint16_t> image, const std::vector<uint16_t>& header, const std::vector<uint16_t>& data = {}) {
        for (int k = 0; k < 3; k++) image[k] = uint16_t(image[k] + RAM_START);
        for (size_t k = 0; k < header.size(); k++) image[3 + k] = header[k];
        image.insert(image.end(), data.begin(), data.end());
        if (set_instr_load() < 0) return -2;
        download(RAM_START, image);
        write_reg(2, 0);
        write_reg(0, image[1]);
        chip_scan(c, true, 8, IR_CPU_RELEASE);
        const uint16_t halt   = image[2];
        bool           halted = false;
        for (int poll = 0; poll < 3000 && !halted; poll++) {
            halted = true;
            for (int i = 0; i < 3 && halted; i++) {
                const uint16_t pc = read_reg(0);
                halted            = pc == halt || pc == halt + 2;
            }
            if (!halted) chip_advance(c, 1000000);
        }
        ctrl(CTRL_STOP);
        ctrl(CTRL_BASE);
        if (set_instr_load() < 0) return -3;
        r14 = read_reg(14);
        return halted ? read_reg(15) : FUNCLET_TIMEOUT;
    }

    // Writes a pattern straight into the array, without programming times. The factor 7 is odd, so
    // 256 bytes in a row take 256 different values and an area left unerased cannot pass for all
    // 0xFF. The end is exclusive and 16 bits wide, so 0xFFFF as the end leaves the last byte as it
    // was.
    void fill_main(uint16_t from, uint16_t to, uint8_t seed) {
        for (uint32_t a = from; a < to; a++) c->mem[a] = uint8_t(a * 7 + seed);
    }
    // The limits are 32 bits wide so that 0x10000 can be given as the exclusive end of the main
    // array.
    bool main_is(uint32_t from, uint32_t to, uint8_t v) {
        for (uint32_t a = from; a < to; a++)
            if (c->mem[a] != v) return false;
        return true;
    }
    // Puts the low byte first and reads the array itself, so it shows main flash even while the
    // information window is switched on or the flash is busy.
    uint16_t main_word(uint16_t a) { return uint16_t(c->mem[a] | (c->mem[a + 1] << 8)); }

    // ---- code on the chip writing the controller directly
    void     bus(uint16_t addr, uint16_t v) { chip_bus_write(c, addr, v, 0); }
    // The last argument 0 asks for a word access and 1 for a byte access. This read sees what the
    // CPU would see, including 0x3FFF from a busy flash.
    uint16_t bus(uint16_t addr) { return chip_bus_read(c, addr, 0); }
    // The high byte 0xA5 is the key without which the controller ignores a write. Both control
    // words must be opened before a flash write in the chosen mode has an effect; the mode
    // argument has to carry the key itself.
    void     enable(uint16_t mode) {
            bus(0x01C0, 0xA5FF);
            bus(0x01C2, 0xA5FF);
            bus(0x01C4, mode);
    }
};

// ---- controller ---------------------------------------------------------------

TEST_F(FlashTest, ControllerWordsNeedTheKeyAndReadBackWithout) {
    // Reads show 0x96 in place of the key, so a value read back cannot be written again as it is:
    // 0xA502 written reads as 0x9602.
    EXPECT_EQ(bus(0x01C4), 0x9601);
    bus(0x01C4, 0x0002);
    chip_bus_write(c, 0x01C4, 0xA502, 1);   // byte writes cannot carry the key
    EXPECT_EQ(bus(0x01C4), 0x9601);
    bus(0x01C4, 0xA502);
    EXPECT_EQ(bus(0x01C4), 0x9602);
    bus(0x0182, 0x1234);
    EXPECT_EQ(bus(0x0182), 0x1234) << "other peripheral words are plain registers";
}

// A word write anywhere in the controller, odd addresses included, reaches the
// word at the even address below it and no other field of the controller.
TEST_F(FlashTest, EveryControllerAddressWritesOnlyItsOwnWord) {
    const uint16_t words[] = {0x01C0, 0x01C2, 0x01C4, 0x01C8, 0x01CA, 0x01CC, 0x01CE, 0x01D0};
    for (uint16_t addr = 0x01C0; addr <= 0x01D1; addr++) {
        // Each round starts from the reset state; otherwise the 0xA503 from the round before would
        // hide a write that went to the wrong word.
        flash_reset(c);
        uint16_t before[std::size(words)];
        for (size_t k = 0; k < std::size(words); k++) before[k] = bus(words[k]);
        const SimFlashOp op = c->flash.op;
        bus(addr, 0xA503);   // odd low byte: never a value the reset state holds
        for (size_t k = 0; k < std::size(words); k++) {
            const uint16_t written = words[k] == 0x01C6 ? 0x9602 : 0x9603;   // the busy bit is read-only
            // Worked case: a write at 0x01C5 must turn 0x01C4 into 0x9603 and leave the others as
            // they were. Writes at 0x01C6 and 0x01C7 match no listed word, so nothing listed may
            // change.
            const uint16_t want    = words[k] == (addr & 0xFFFE) ? written : before[k];
            EXPECT_EQ(bus(words[k]), want) << std::hex << "write at " << addr << ", word " << words[k];
        }
        // Register writes alone must not start an erase or program operation, nor set the busy
        // bit.
        EXPECT_EQ(c->flash.op.kind, op.kind) << std::hex << addr;
        EXPECT_EQ(bus(0x01C6) & 1, 0) << std::hex << addr;
    }
}

TEST_F(FlashTest, ProgrammingClearsBitsOnlyAndTakesItsTime) {
    c->mem[0x8100] = 0x0F;
    c->mem[0x8101] = 0xF0;
    enable(0xA504);
    // The word holds 0xF00F, low byte first, and 0xF00F & 0x3C3C is the 0x300C expected below.
    bus(0x8100, 0x3C3C);
    EXPECT_EQ(bus(0x01C6) & 1, 1);
    EXPECT_EQ(bus(0x8100), 0x3FFF) << "a busy flash reads as jmp $";
    bus(0x8102, 0x0000);   // lost: the controller is busy
    // The two advances bracket the 40 us of one word: still busy after 39 us, done after 40 us.
    chip_advance(c, 39000);
    EXPECT_EQ(bus(0x01C6) & 1, 1);
    chip_advance(c, 1000);
    EXPECT_EQ(bus(0x01C6) & 1, 0);
    EXPECT_EQ(bus(0x8100), 0x300C);   // old AND written
    EXPECT_EQ(bus(0x8102), 0xFFFF);
}

TEST_F(FlashTest, WritesOutsideAnEnabledProgrammingModeChangeNothing) {
    struct Case {
        const char* what;
        uint16_t    ctl1, mode;
    };
    // clang-format off
    const Case cases[] = {
        {"read mode",                0xA5FF, 0xA501},
        {"control words not enabled", 0xA500, 0xA504},
        {"unknown mode",             0xA5FF, 0xA503},
        {"information programming outside its window", 0xA5FF, 0xA508},
    };
    // clang-format on
    for (const Case& k : cases) {
        bus(0x01C0, k.ctl1);
        bus(0x01C2, 0xA5FF);
        bus(0x01C4, k.mode);
        // 0x8800 is the first address past the 2 KB information window, which is what the last
        // case needs. In the other cases it is ordinary main flash.
        bus(0x8800, 0x0000);
        chip_advance(c, 100000);
        EXPECT_EQ(main_word(0x8800), 0xFFFF) << k.what;
    }
    // The last case left both control words open, so the mode is all that differs from the refused
    // writes. This shows that the loop's address and data were able to program.
    bus(0x01C4, 0xA504);
    bus(0x8800, 0x0000);
    chip_advance(c, 100000);
    EXPECT_EQ(main_word(0x8800), 0x0000) << "the same write in main programming mode";
}

TEST_F(FlashTest, EraseTimesAndAreas) {
    struct Case {
        uint16_t mode, addr;
        uint64_t busy_ns;
        uint32_t erased_from, erased_to;   // main array
        bool     info_segment_0;
    };
    // clang-format off
    const Case cases[] = {
        {0xA510, 0x8312, 10000000, 0x8200, 0x8400, false},
        {0xA520, 0x8012, 10000000, 0, 0, true},
        {0xA540, 0x9000, 40000000, 0x8000, 0x10000, false},
    };
    // clang-format on
    for (const Case& k : cases) {
        // The array is filled anew for each case, since an area erased by the previous one would
        // make the check pass without an erase.
        fill_main(0x8000, 0xFFFF, 1);
        memset(c->info, 0x11, sizeof c->info);
        enable(k.mode);
        // The address picks the segment: 0x8312 lies in the 512 bytes from 0x8200 to 0x83FF. The
        // data 0xFFFF would clear no bits, so any change comes from the erase.
        bus(k.addr, 0xFFFF);
        chip_advance(c, k.busy_ns - 1000);
        EXPECT_EQ(bus(0x01C6) & 1, 1) << std::hex << k.mode;
        chip_advance(c, 1000);
        EXPECT_EQ(bus(0x01C6) & 1, 0) << std::hex << k.mode;
        // An end of 0 marks the information erase, for which the main array is not examined.
        // Otherwise the byte just below the area must have survived.
        if (k.erased_to) {
            EXPECT_TRUE(main_is(k.erased_from, k.erased_to, 0xFF)) << std::hex << k.mode;
            EXPECT_NE(c->mem[k.erased_from - 1], 0xFF);
        }
        EXPECT_EQ(c->info[0] == 0xFF, k.info_segment_0) << std::hex << k.mode;
        EXPECT_EQ(c->info[0x200], 0x11) << "other information segments stay";
    }
}

// A word that cannot be erased keeps what it holds through segment and mass
// erases; its neighbours are erased.
TEST_F(FlashTest, FaultEraseStuckWordKeepsItsValue) {
    start([](SimOptions* o) {
        o->faults.erase_stuck[o->faults.n_erase_stuck++] = SimStuckWord{0, 0x01FE};   // 0x81FE
        o->faults.erase_stuck[o->faults.n_erase_stuck++] = SimStuckWord{1, 0x0000};   // information 0x3000
    });
    struct Case {
        uint16_t mode, addr;
        bool     info;
        uint16_t stuck, neighbour;   // offsets in the array
    };
    // clang-format off
    const Case cases[] = {
        {0xA510, 0x8100, false, 0x01FE, 0x01FC},
        {0xA540, 0x9000, false, 0x01FE, 0x0200},
        {0xA520, 0x8000, true, 0x0000, 0x0002},
    };
    // clang-format on
    for (const Case& k : cases) {
        // Offsets count from the start of the chosen array, so 0x01FE is 0x81FE in main flash. The
        // array is zeroed first, which means a neighbour can hold 0xFFFF only through the erase.
        uint8_t* a = k.info ? c->info : c->mem + 0x8000;
        memset(a, 0x00, k.info ? SIM_INFO_SIZE : SIM_MAIN_SIZE);
        a[k.stuck]     = 0x12;
        a[k.stuck + 1] = 0x34;
        enable(k.mode);
        bus(k.addr, 0xFFFF);
        // 50 ms covers the longest erase, the 40 ms mass erase.
        chip_advance(c, 50000000);
        EXPECT_EQ(a[k.stuck] | (a[k.stuck + 1] << 8), 0x3412) << std::hex << k.mode;
        EXPECT_EQ(a[k.neighbour] | (a[k.neighbour + 1] << 8), 0xFFFF) << std::hex << k.mode;
    }
}

TEST_F(FlashTest, InformationWindowCoversTheFirstTwoKilobytesOnly) {
    memset(c->info, 0x22, sizeof c->info);
    c->mem[0x8800] = 0x33;
    bus(0x01C4, 0xA502);
    // 0x87FE is the last word of the window and still comes from c->info. The next address already
    // shows the main array, read as a byte because just one byte was set there.
    EXPECT_EQ(bus(0x87FE), 0x2222);
    EXPECT_EQ(chip_bus_read(c, 0x8800, 1), 0x33);
}

TEST_F(FlashTest, FaultFlashBusyNeverEnds) {
    start([](SimOptions* o) { o->faults.flash_busy = true; });
    enable(0xA504);
    bus(0x8000, 0x0000);
    // Ten simulated seconds against the 40 us that a word normally takes.
    chip_advance(c, 10000000000ull);
    EXPECT_EQ(bus(0x01C6) & 1, 1);
}

// ---- funclets ------------------------------------------------------------------

TEST_F(FlashTest, EraseFuncletClearsOneMainSegment) {
    fill_main(0x8000, 0x8800, 3);
    // The header holds the command, the start address and a count of words: 0x100 words are the
    // 512 bytes of one segment. A result of 0 means success.
    const int r = run(ERASE_IMAGE, {0xA510, 0x8200, 0x100, 0, 0xFFFF});
    EXPECT_EQ(r, 0);
    EXPECT_TRUE(main_is(0x8200, 0x8400, 0xFF));
    EXPECT_EQ(c->mem[0x81FF], uint8_t(0x81FF * 7 + 3));
    EXPECT_EQ(c->mem[0x8400], uint8_t(0x8400 * 7 + 3));
    EXPECT_EQ(bus(0x01C4), 0x9601) << "left in main read mode";
    EXPECT_EQ(bus(0x01C0), 0x9600) << "control words restored";
}

TEST_F(FlashTest, EraseFuncletClearsOneInformationSegment) {
    memset(c->info, 0x44, sizeof c->info);
    fill_main(0x8000, 0x8800, 5);
    EXPECT_EQ(run(ERASE_IMAGE, {0xA520, 0x8200, 0x100, 0, 0xFFFF}), 0);
    // The window maps 0x8200 to offset 0x200, so exactly the second 512-byte segment must be
    // erased.
    for (int i = 0; i < 0x800; i++) ASSERT_EQ(c->info[i], (i >= 0x200 && i < 0x400) ? 0xFF : 0x44) << i;
    EXPECT_EQ(c->mem[0x8200], uint8_t(0x8200 * 7 + 5)) << "the main array under the window stays";
}

TEST_F(FlashTest, EraseFuncletClearsTheWholeMainArray) {
    fill_main(0x8000, 0xFFFF, 9);
    memset(c->info, 0x55, sizeof c->info);
    // 0x4000 words are the whole 32 KB main array.
    EXPECT_EQ(run(ERASE_IMAGE, {0xA540, 0x8000, 0x4000, 0, 0xFFFF}), 0);
    EXPECT_TRUE(main_is(0x8000, 0x10000, 0xFF));
    EXPECT_EQ(c->info[0], 0x55);
}

TEST_F(FlashTest, EraseFuncletRefusesAnUnknownCommand) {
    fill_main(0x8000, 0x8800, 1);
    // The funclet reports failure by a nonzero R15, here the start address from its header, and
    // flash stays as it was.
    EXPECT_EQ(run(ERASE_IMAGE, {0xA5FF, 0x8200, 0x100, 0, 0xFFFF}), 0x8200);
    EXPECT_EQ(c->mem[0x8200], uint8_t(0x8200 * 7 + 1));
}

// Steps both bytes at once and wraps at 16 bits: seed 0x1200 gives 0x1200, 0x1301, 0x1402. The
// step is odd, so no value repeats within 65536 words and a skipped or doubled word shows.
std::vector<uint16_t> pattern(int n, uint16_t seed) {
    std::vector<uint16_t> v;
    for (int i = 0; i < n; i++) v.push_back(uint16_t(seed + i * 0x0101));
    return v;
}

TEST_F(FlashTest, ProgramFuncletWritesMainAndInformationFlash) {
    const std::vector<uint16_t> data = pattern(64, 0x1200);
    EXPECT_EQ(run(PROGRAM_IMAGE, {0xA504, 0x8100, 64}, data), 0);
    for (int i = 0; i < 64; i++) ASSERT_EQ(main_word(uint16_t(0x8100 + 2 * i)), data[i]) << i;
    // 64 words end at 0x817F, so this is the first word that must stay erased.
    EXPECT_EQ(main_word(0x8180), 0xFFFF);

    // The count in the header decides, not the length of the data: 64 words are downloaded and 4
    // are programmed, to information offset 0x40.
    EXPECT_EQ(run(PROGRAM_IMAGE, {0xA508, 0x8040, 4}, data), 0);
    for (int i = 0; i < 4; i++) EXPECT_EQ(c->info[0x40 + 2 * i] | (c->info[0x41 + 2 * i] << 8), data[i]);
    EXPECT_EQ(main_word(0x8040), 0xFFFF);
}

TEST_F(FlashTest, ProgramFuncletCarriesAThousandWordsInOneRun) {
    const std::vector<uint16_t> data = pattern(1024, 0x0001);
    EXPECT_EQ(run(PROGRAM_IMAGE, {0xA504, 0x9000, 1024}, data), 0);
    for (int i = 0; i < 1024; i++) ASSERT_EQ(main_word(uint16_t(0x9000 + 2 * i)), data[i]) << i;
}

// The compare takes the words in pairs, after a first single word when the
// count is odd: the word that did not take is named wherever it falls.
TEST_F(FlashTest, ProgramFuncletReportsTheFirstWordThatDidNotTake) {
    struct {
        uint16_t count, bad;
    } cases[] = {{8, 3}, {8, 0}, {8, 7}, {7, 0}, {7, 1}, {7, 2}, {7, 6}, {1, 0}, {2, 1}};
    for (const auto& k : cases) {
        start();
        const uint16_t at = uint16_t(0x8100 + 2 * k.bad);
        c->mem[at]        = 0x00;   // programming cannot set bits back to 1
        c->mem[at + 1]    = 0x00;
        EXPECT_EQ(run(PROGRAM_IMAGE, {0xA504, 0x8100, k.count}, pattern(k.count, 0x1111)), at)
            << k.count << " words, word " << k.bad;
    }
}

TEST_F(FlashTest, ProgramFuncletReportsAStuckBit) {
    start([](SimOptions* o) {
        char  err[64];
        // This parses into the options that start() has already prepared, so the lock is switched
        // off again here.
        char* argv[] = {const_cast<char*>("qv16sim"), const_cast<char*>("--fault"),
                        const_cast<char*>("stuck-bit=810A:9"), const_cast<char*>("--no-lock")};
        sim_parse_options(4, argv, o, err, sizeof err);
    });
    EXPECT_EQ(run(PROGRAM_IMAGE, {0xA504, 0x8100, 8}, std::vector<uint16_t>(8, 0x0000)), 0x810A);
    // Bit 9 is 0x0200, which remains although the whole word was programmed to 0.
    EXPECT_EQ(main_word(0x810A), 0x0200);
}

TEST_F(FlashTest, PsaFuncletMatchesTheHostReference) {
    fill_main(0x8000, 0x8400, 11);
    for (uint16_t start : {uint16_t(0x8000), uint16_t(0x8122)}) {
        for (uint16_t words : {uint16_t(0), uint16_t(1), uint16_t(300)}) {
            uint16_t psa = uint16_t(start - 2);
            for (int i = 0; i < words; i++) {
                psa = (psa & 0x8000) ? uint16_t(((psa ^ 0x0805) << 1) | 1) : uint16_t(psa << 1);
                psa ^= main_word(uint16_t(start + 2 * i));
            }
            uint16_t second = uint16_t(start - 2);   // the same steps, from the last word to the first
            for (int i = words - 1; i >= 0; i--) {
                second = (second & 0x8000) ? uint16_t(((second ^ 0x0805) << 1) | 1) : uint16_t(second << 1);
                second ^= main_word(uint16_t(start + 2 * i));
            }
            EXPECT_EQ(run(PSA_IMAGE, {0x0805, start, words}), psa) << std::hex << start << " " << words;
            EXPECT_EQ(r14, second) << std::hex << start << " " << words;
        }
    }
}

TEST_F(FlashTest, FuncletWaitingForAStuckBusyBitNeverHalts) {
    start([](SimOptions* o) { o->faults.flash_busy = true; });
    // Expecting the timeout rather than -3 also shows that a CPU caught in the wait loop can still
    // be stopped.
    EXPECT_EQ(run(ERASE_IMAGE, {0xA510, 0x8000, 0x100, 0, 0xFFFF}), FUNCLET_TIMEOUT);
}

}   // namespace
