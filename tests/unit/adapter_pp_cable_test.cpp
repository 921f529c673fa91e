// The parallel-port driver over the simulator's cable (qv16sim --parallel,
// named by QV16SIM): scans reach the chip's TAP in both wirings, also after
// long runs of status reads whose answers are collected late, a cable that
// hangs up is noticed, and the generic layer tells what the open cable can reach.
#include "adapter/gen_jtag.h"
#include "adapter/pp_jtag.h"
#include "platform/port_io.h"
#include "tests/unit/test_os.h"
#include <gtest/gtest.h>
#include <cstdlib>
#include <string>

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

// What the plain commands ask before they scan: the link, the clocking, the pins.
TEST_F(PpCable, PortStateFollowsOpenLossAndClose) {
    test_setenv("QV16SIM_OPTIONS", "--fault hangup-after=40");
    EXPECT_EQ(gen_jtag_link(), JTAG_NO_PORT);
    ASSERT_EQ(gen_jtag_port_init("sim-pp"), 0);
    EXPECT_EQ(gen_jtag_init_adapter(1), JTAG_OK);
    EXPECT_EQ(gen_jtag_link(), JTAG_LINK_UP);
    EXPECT_EQ(gen_jtag_clocks(), 1);
    EXPECT_EQ(gen_jtag_dr64(), 0);
    EXPECT_EQ(gen_jtag_reset_tap(), JTAG_OK);
    uint32_t id = 0;
    for (int n = 0; n < 4 && gen_jtag_link() == JTAG_LINK_UP; ++n) {
        id = IR_BYPASS;
        gen_jtag_shift_IR(8, &id);
    }
    EXPECT_EQ(gen_jtag_link(), JTAG_LINK_LOST);
    id = IR_BYPASS;
    EXPECT_EQ(gen_jtag_shift_IR(8, &id), JTAG_LINK_FAILED);
    EXPECT_EQ(id, 0u);   // what a dead cable's status reads give
    EXPECT_EQ(gen_jtag_instr_status(IR_BYPASS, &id), JTAG_LINK_FAILED);
    EXPECT_EQ(gen_jtag_reset_tap(), JTAG_LINK_FAILED);
    EXPECT_EQ(gen_jtag_set_pin(PIN_TMS, 1), JTAG_LINK_FAILED);
    gen_jtag_close();
    EXPECT_EQ(gen_jtag_link(), JTAG_NO_PORT);
}

TEST_F(PpCable, TwoWirePpClocksNothingAndSaysSo) {
    test_setenv("JTAG_PORT_TYPE", "2W_PP");
    testing::internal::CaptureStderr();
    ASSERT_EQ(gen_jtag_port_init("sim-pp"), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("WARNING: JTAG_PORT_TYPE=2W_PP has no clocking on the parallel cable"), std::string::npos)
        << err;
    EXPECT_EQ(gen_jtag_clocks(), 0);
    EXPECT_EQ(gen_jtag_link(), JTAG_LINK_UP);   // the cable is there; it only cannot clock
    gen_jtag_close();
    EXPECT_EQ(gen_jtag_clocks(), 1);            // no port: nothing to refuse for the wiring
}

TEST_F(PpCable, PinsAndTheirLevels) {
    ASSERT_EQ(gen_jtag_port_init("sim-pp"), 0);
    EXPECT_STREQ(gen_jtag_port_kind(), "the parallel cable");
    // clang-format off
    const unsigned levels[] = {
        // pin 0 RST  1 VCC  2 TMS  3 TCK  4 TDI  5    6    7
        0x5,          0x3,   0x3,   0x3,   0x3,   0,   0,   0,
    };
    // clang-format on
    for (int pin = 0; pin < 8; ++pin) EXPECT_EQ(gen_jtag_pin_levels(pin), levels[pin]) << pin;
    gen_jtag_close();
    EXPECT_EQ(gen_jtag_pin_levels(0), 0u);
}

}   // namespace
