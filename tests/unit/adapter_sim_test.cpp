// The USB adapter path against the bundled simulator (port "sim"): shifts
// through the chip's BYPASS register, the block rule at every offset, mixed
// batches, pins, text commands, the simulator's faults, and what the simulator
// counted on its side of the line.
#include "adapter/atm_jtag.h"
#include "adapter/gen_jtag.h"
#include "adapter_fake_adapter.h"
#include "diag/diagnostics.h"
#include <sys/stat.h>

constexpr uint32_t IR_BYPASS = 0xFF;

class SimTest : public ::testing::Test {
protected:
    TempFolder  folder;
    std::string stats_path;
    void        SetUp() override {
        const char* sim = std::getenv("QV16SIM");
        struct stat st;
        if (!sim || stat(sim, &st) != 0) GTEST_SKIP() << "qv16sim is not built (QV16SIM)";
        stats_path = folder.path + "/stats";
    }
    void TearDown() override {
        atm_jtag_close();
        unsetenv("QV16SIM_OPTIONS");
    }
    // Starts the simulator with the options (plus a statistics file) and opens it.
    void start(const std::string& options) {
        std::string all = "--stats " + stats_path + " " + options;
        setenv("QV16SIM_OPTIONS", all.c_str(), 1);
        ASSERT_EQ(atm_jtag_open("sim"), JTAG_OK);
    }
    // Started, target powered and TAP reset. The simulator has seen three
    // exchanges then: "jtag_init", the supply pin, "jtag_reset".
    static constexpr int OPEN_EXCHANGES = 3;
    void                 open(const std::string& options = "") {
                        start(options);
                        ASSERT_EQ(atm_jtag_init(1), JTAG_OK);
                        ASSERT_EQ(atm_jtag_reset_tap(), JTAG_OK);
    }
    static std::string after_open(const char* fault, int more = 0) {
        return std::string("--fault ") + fault + "=" + std::to_string(OPEN_EXCHANGES + more);
    }
    void select_bypass() {
        uint32_t ir = IR_BYPASS;
        ASSERT_EQ(atm_jtag_shift_IR(&ir, 8), JTAG_OK);
        ASSERT_EQ(ir, JTAG_ID);
    }
    // The simulator's figures, once it has ended (closing the port ends it).
    std::map<std::string, long> stats() {
        atm_jtag_close();
        std::map<std::string, long> m;
        std::stringstream           s(read_file(stats_path));
        std::string                 key;
        long                        value;
        while (s >> key >> value) m[key] = value;
        return m;
    }
};

TEST_F(SimTest, ImmediateShiftsThroughBypassAndTheWireTheSimulatorSaw) {
    open();
    select_bypass();
    uint32_t v = 0xAAAA;
    EXPECT_EQ(atm_jtag_shift_DR(16, &v), JTAG_OK);
    EXPECT_EQ(v, 0x5555u);
    uint64_t v64 = 0x0123456789ABCDEFull;
    EXPECT_EQ(atm_jtag_shift_DR64(64, &v64), JTAG_OK);
    EXPECT_EQ(v64, 0x0123456789ABCDEFull >> 1);
    auto st = stats();
    // In: "jtag_init\r" 10, set pin 12, "jtag_reset\r" 11; IR and DR 12 bytes each; DR64 16.
    // Out: each text echoed with one byte more and "OK\r\n"; four reply words.
    EXPECT_EQ(st["bytes_in"], 10 + 12 + 11 + 12 + 12 + 16);
    EXPECT_EQ(st["bytes_out"], 15 + 16 + 4 + 4 + 8);
    EXPECT_EQ(st["text_commands"], 2);
    EXPECT_EQ(st["batches"], 4);
    EXPECT_EQ(st["batch_commands"], 4);
    EXPECT_EQ(st["unknown_words"], 0);
    EXPECT_EQ(st["dropped_partials"], 0);
}

// Every command kind after 0..33 one-word commands: results stay in step and
// the simulator parses every word as a command of its own.
TEST_F(SimTest, BlockRuleAtEveryOffsetKeepsTheBatchInStep) {
    open();
    select_bypass();
    long commands = 0;
    for (int kind = 0; kind < 6; ++kind) {
        for (int n = 0; n < 34; ++n) {
            atm_jtag_queue_init();
            for (int i = 0; i < n; ++i) atm_jtag_get_pin(0, nullptr);
            uint32_t v     = 0xAAAA;
            uint64_t v64   = 0xF0F0F0F0F0F0F0F0ull;
            int      extra = 0;   // results of the command under test
            switch (kind) {
            case 0:
                atm_jtag_shift_DR(16, &v);
                extra = 1;
                break;
            case 1:
                atm_jtag_shift_DR64(64, &v64);
                extra = 2;
                break;
            case 2: atm_jtag_usleep_internal(1); break;
            case 3: atm_jtag_set_pin(5, 1); break;
            case 4:
                atm_jtag_get_pin(0, nullptr);
                extra = 1;
                break;
            case 5:
                v = IR_BYPASS;
                atm_jtag_shift_IR(&v, 8);
                break;
            }
            uint32_t sentinel = 0x8001;
            atm_jtag_shift_DR(16, &sentinel);
            uint32_t results[64] = {};
            ASSERT_EQ(atm_jtag_queue_exec(results, nullptr), JTAG_OK) << kind << " at " << n;
            if (kind == 0) { EXPECT_EQ(results[n], 0x5555u); }
            if (kind == 1) {
                EXPECT_EQ(results[n], 0x78787878u);
                EXPECT_EQ(results[n + 1], 0x78787878u);
            }
            EXPECT_EQ(results[n + extra], 0x4000u) << kind << " at " << n;
            commands += n + 2;
        }
    }
    auto st = stats();
    EXPECT_EQ(st["unknown_words"], 0);
    EXPECT_GE(st["batch_commands"], commands);   // with the fillers
}

TEST_F(SimTest, MixedBatchDeliversItsResultsInOrder) {
    open();
    atm_jtag_queue_init();
    uint32_t ir = IR_BYPASS, dr = 0xAAAA;
    uint64_t dr64 = 0x8000000000000002ull;
    EXPECT_EQ(atm_jtag_set_pin(5, 1), JTAG_OK);
    EXPECT_EQ(atm_jtag_shift_IR(&ir, 8), JTAG_OK);
    EXPECT_EQ(atm_jtag_shift_DR(16, &dr), JTAG_OK);
    EXPECT_EQ(atm_jtag_get_pin(5, nullptr), JTAG_OK);
    EXPECT_EQ(atm_jtag_shift_DR64(64, &dr64), JTAG_OK);
    EXPECT_EQ(atm_jtag_usleep_internal(10), JTAG_OK);
    EXPECT_EQ(atm_jtag_set_pin(5, 0), JTAG_OK);
    uint32_t results[5] = {};
    uint32_t ir_out     = 0;
    EXPECT_EQ(atm_jtag_queue_exec(results, &ir_out), JTAG_OK);
    EXPECT_EQ(ir_out, JTAG_ID);
    EXPECT_EQ(results[0], 0x5555u);
    EXPECT_EQ(results[1] & (1u << 3), 1u << 3);   // adapter pin 5 reads back on bit 3
    EXPECT_EQ(results[2], 0x40000000u);
    EXPECT_EQ(results[3], 0x00000001u);
    EXPECT_EQ(results[4], 0u);
}

TEST_F(SimTest, WrongJtagIdFailsTheBatchButDeliversTheData) {
    open("--fault jtag-id=89");
    uint32_t ir = IR_BYPASS;
    EXPECT_EQ(atm_jtag_shift_IR(&ir, 8), JTAG_WRONG_ID);
    EXPECT_EQ(ir, 0x89u);
    atm_jtag_queue_init();
    uint32_t dr = 0xAAAA;
    atm_jtag_shift_DR(16, &dr);
    ir = IR_BYPASS;
    atm_jtag_shift_IR(&ir, 8);
    dr = 0xAAAA;
    atm_jtag_shift_DR(16, &dr);
    uint32_t results[2] = {};
    EXPECT_EQ(atm_jtag_queue_exec(results, nullptr), JTAG_WRONG_ID);
    EXPECT_EQ(results[1], 0x5555u);
}

TEST_F(SimTest, PinsReadBackWhatWasSet) {
    open();
    struct Case {
        int pin;
        int level;
        int read;
    };
    // clang-format off
    const Case cases[] = {
        // pin  level  read   (Z reads high on the lines; the supply is on only when driven 1)
        {0,     0,     0},
        {0,     2,     1},
        {1,     1,     1},
        {1,     2,     0},
        {1,     0,     0},
        {2,     1,     1},
        {3,     1,     1},
        {4,     1,     1},
        {4,     0,     0},
        {5,     1,     1},
        {6,     1,     1},
        {7,     1,     1},
        {7,     0,     0},
    };
    // clang-format on
    for (const Case& c : cases) {
        EXPECT_EQ(atm_jtag_set_pin(c.pin, c.level), JTAG_OK);
        int level = -1;
        EXPECT_EQ(atm_jtag_get_pin(c.pin, &level), JTAG_OK);
        EXPECT_EQ(level, c.read) << "pin " << c.pin << " level " << c.level;
    }
}

TEST_F(SimTest, TextCommandsAndAFailingOne) {
    open("--fault text-failed=jtag_select_frequency");
    EXPECT_EQ(atm_jtag_set_type(0), JTAG_OK);
    EXPECT_EQ(atm_jtag_set_type(1), JTAG_OK);
    EXPECT_EQ(atm_jtag_set_type(0), JTAG_OK);
    EXPECT_EQ(atm_jtag_init(1), JTAG_OK);
    EXPECT_EQ(atm_jtag_select_frequency(100000), JTAG_TEXT_FAILED);
    EXPECT_EQ(atm_jtag_reset_tap(), JTAG_OK);   // the link is still in step
}

TEST_F(SimTest, SilentAdapterFailsATextCommandAfterOneTimeout) {
    open(after_open("silent-after"));
    size_t from = link_log_text().size();
    EXPECT_EQ(atm_jtag_set_type(0), JTAG_TEXT_FAILED);
    EXPECT_TRUE(has_line(log_lines_since(from), "timeout while reading."));
}

TEST_F(SimTest, SilentAdapterFailsABatchAtTheBound) {
    open(after_open("silent-after"));
    size_t   from = link_log_text().size();
    uint32_t ir   = IR_BYPASS;
    EXPECT_EQ(atm_jtag_shift_IR(&ir, 8), JTAG_LINK_FAILED);
    auto lines = log_lines_since(from);
    EXPECT_GE(count_lines_starting(lines, "Zero read after timeout. Retry "), 33u);
    EXPECT_EQ(count_lines_starting(lines, "No reply for "), 1u);
    EXPECT_TRUE(has_line(lines, "SendRecv/Command failed."));
    EXPECT_TRUE(has_line(lines, "atm_jtag_shift_IR returns 7"));
}

TEST_F(SimTest, HangUpFailsAtOnce) {
    // Closing the line discards replies the host has not read yet, so the
    // simulator hangs up before its first answer here.
    start("--fault hangup-after=0");
    uint32_t ir = IR_BYPASS;
    EXPECT_EQ(atm_jtag_shift_IR(&ir, 8), JTAG_LINK_FAILED);
    EXPECT_EQ(ir, IR_BYPASS);
    EXPECT_EQ(atm_jtag_reset_tap(), JTAG_TEXT_FAILED);
}

TEST_F(SimTest, GarbageRepliesGiveWhatTheReplyDemands) {
    open(after_open("garbage-after", 1));
    select_bypass();   // still answered right
    uint32_t ir = IR_BYPASS;
    EXPECT_EQ(atm_jtag_shift_IR(&ir, 8), JTAG_WRONG_ID);
    EXPECT_EQ(ir, JTAG_ID ^ 0x5A5A5A5Au);
    uint32_t dr = 0xAAAA;
    EXPECT_EQ(atm_jtag_shift_DR(16, &dr), JTAG_OK);
    EXPECT_EQ(dr, 0x5555u ^ 0x5A5A5A5Au);
    EXPECT_EQ(atm_jtag_reset_tap(), JTAG_TEXT_FAILED);   // a garbled echo and reply
}

TEST_F(SimTest, PortSimThroughTheGenericLayer) {
    setenv("QV16SIM_OPTIONS", ("--stats " + stats_path).c_str(), 1);
    testing::internal::CaptureStderr();
    ASSERT_EQ(gen_jtag_port_init("sim"), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "JTAG: sim => USB => ATMEL selected.\n");
    EXPECT_EQ(gen_jtag_is_usb(), 1);
    EXPECT_EQ(gen_jtag_init(), JTAG_OK);
    EXPECT_EQ(gen_jtag_instr(IR_BYPASS), JTAG_ID);
    EXPECT_EQ(gen_jtag_shift_DR(16, 0xAAAA), 0x5555u);
    gen_jtag_set_vcc(0);
    gen_jtag_close();
    // The simulator has ended: its figures are written.
    // select_driver, jtag_init, frequency, jtag_reset
    EXPECT_NE(read_file(stats_path).find("text_commands 4\n"), std::string::npos) << read_file(stats_path);
}
