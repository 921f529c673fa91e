// The parallel-port driver over the simulator's cable (qv16sim --parallel,
// named by QV16SIM): scans reach the chip's TAP in both wirings, also after
// long runs of status reads whose answers are collected late, and a cable that
// hangs up is noticed.
#include "adapter/gen_jtag.h"
#include "adapter/pp_jtag.h"
#include "platform/port_io.h"
#include "tests/unit/test_os.h"
#include <gtest/gtest.h>
#include <cstdlib>

namespace {

constexpr uint32_t IR_BYPASS = 0xFF;

class PpCable : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("QV16SIM")) GTEST_SKIP() << "QV16SIM does not name the simulator";
        saved_ticks = ticks_per_us;
        test_setenv("QV16SIM_OPTIONS", nullptr);
    }
    void TearDown() override {
        pp_jtag_close();
        test_setenv("JTAG_PORT_TYPE", nullptr);
        test_setenv("QV16SIM_OPTIONS", nullptr);
        jtag_wire_mode = FourWire;
        ticks_per_us   = saved_ticks;
    }
    // Opens sim-pp in the given wiring with the target powered.
    void open_cable(JtagWireMode mode) {
        if (mode == TwoWire)
            test_setenv("JTAG_PORT_TYPE", "2W");
        else
            test_setenv("JTAG_PORT_TYPE", nullptr);
        ASSERT_EQ(pp_jtag_open("sim-pp"), 0);
        jtag_wire_mode = mode;
        pp_jtag_init(1);
    }
    int64_t saved_ticks = 0;
};

TEST_F(PpCable, BypassScansReachTheChipInBothWirings) {
    for (JtagWireMode mode : {FourWire, TwoWire}) {
        SCOPED_TRACE(mode == FourWire ? "4-wire" : "2-wire");
        open_cable(mode);
        // A thousand clocks whose status answers are only collected later.
        for (int n = 0; n < 100; ++n) pp_jtag_reset_tap();
        EXPECT_EQ(pp_jtag_shift(IR_BYPASS, PP_IR, 8), JTAG_ID);
        EXPECT_EQ(pp_jtag_shift(0xAAAA, PP_DR, 16), 0x5555u);   // one bypass bit delays the pattern
        EXPECT_EQ(port_io_link_lost(), 0);
        pp_jtag_close();
    }
}

TEST_F(PpCable, HangUpIsNoticedAndLaterScansReturnZero) {
    test_setenv("QV16SIM_OPTIONS", "--fault hangup-after=40");
    open_cable(FourWire);
    pp_jtag_reset_tap();
    for (int n = 0; n < 4; ++n) pp_jtag_shift(IR_BYPASS, PP_IR, 8);
    EXPECT_EQ(port_io_link_lost(), 1);
    EXPECT_EQ(pp_jtag_shift(IR_BYPASS, PP_IR, 8), 0u);
    ASSERT_EQ(pp_jtag_open("sim-pp"), 0);   // a new open starts a fresh line
    EXPECT_EQ(port_io_link_lost(), 0);
}

}   // namespace
