// The parallel cable fed its line bytes as the host's port driver sends them:
// 4-wire and 2-wire clocking, supply and reset bits, status reads, wall time,
// stray bytes and the faults on status reads.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "sim/chip_internal.h"
#include "tests/unit/test_os.h"

namespace {

// The D_ bits belong to the byte after 'D' and the C_ bits to the byte after 'C'. C_RST covers two
// bits that the tests set and clear together; setting them pulls the reset line low.
constexpr uint8_t D_TDI = 0x01, D_TMS = 0x02, D_TCK = 0x04;
constexpr uint8_t C_RST = 0x03, C_VCC = 0x04;

// Feeds a cable and its chip with the driver's messages: 'D' and 'C' carry one byte each, 'W'
// carries four, and 'S' asks for a reply. data and control remember the last byte written so that
// single bits can be changed. Replies pile up in out, and wall_ns goes along with each message as
// the current time.
class CableTest : public ::testing::Test {
protected:
    std::unique_ptr<SimChip> chip = std::make_unique<SimChip>();
    SimCable                 cable;
    std::vector<uint8_t>     out;
    uint8_t                  data = 0, control = 0;
    uint64_t                 wall_ns = 0;

    // Can be called again in a test to set up the same chip and cable with a fault or with two
    // wires. The opening bytes go through send(), not through write_data() or write_control(), so
    // data and control keep their values; from 0, power_on() sends 0x04.
    void start(const char* fault = nullptr, bool two_wire = false) {
        std::vector<char*> argv{const_cast<char*>("qv16sim"), const_cast<char*>("--parallel")};
        if (fault) {
            argv.push_back(const_cast<char*>("--fault"));
            argv.push_back(const_cast<char*>(fault));
        }
        if (two_wire) {
            argv.push_back(const_cast<char*>("--wires"));
            argv.push_back(const_cast<char*>("2"));
        }
        SimOptions o;
        char       err[128];
        ASSERT_EQ(sim_parse_options(int(argv.size()), argv.data(), &o, err, sizeof err), 0) << err;
        chip_init(chip.get(), &o);
        cable_init(&cable, chip.get(), &o.faults);
        send({'D', 0xF0, 'C', 0x08});   // the driver's open
    }
    void SetUp() override { start(); }

    void send(std::initializer_list<uint8_t> bytes) {
        const std::vector<uint8_t> b(bytes);
        cable_input(&cable, b.data(), b.size(), &out, wall_ns);
    }
    void write_data(uint8_t v) {
        data = v;
        send({'D', v});
    }
    void write_control(uint8_t v) {
        control = v;
        send({'C', v});
    }
    // Compares the number of replies before and after, so a missing one shows as -1 instead of an
    // old byte being read again.
    int status() {
        const size_t before = out.size();
        send({'S'});
        return out.size() > before ? out.back() : -1;
    }
    // One TCK pulse as the driver makes it: lines set, TCK low, TCK high, status.
    int pulse(int tms, int tdi) {
        // Changes TMS and TDI while leaving TCK and the other bits alone. TDO is taken from bit 5
        // of the status once TCK is high.
        write_data(uint8_t((data & ~(D_TMS | D_TDI)) | (tms ? D_TMS : 0) | (tdi ? D_TDI : 0)));
        write_data(uint8_t(data & ~D_TCK));
        write_data(uint8_t(data | D_TCK));
        return (status() >> 5) & 1;
    }
    int clock4(int tms, int tdi) { return pulse(tms, tdi); }
    // Sends one TAP clock as three pulses that all use the TMS line: first the TMS value, then the
    // TDI value, then the line held high while the answer is read. The results of the first two
    // pulses are dropped.
    int clock2(int tms, int tdi) {
        pulse(tms, 0);
        pulse(tdi, 0);
        return pulse(1, 0);
    }
    void power_on() { write_control(uint8_t((control & ~C_RST) | C_VCC)); }
    // Takes the clock as a parameter so that both wirings share it. Five clocks with TMS high are
    // enough to reach reset from any state; a low one then leads to idle.
    template <class Clock>
    void tap_reset(Clock clock) {
        for (int i = 0; i < 8; i++) clock(1, 1);
        for (int i = 0; i < 2; i++) clock(0, 0);
    }
};

TEST_F(CableTest, FourWireCableShiftsInstructionsAndData) {
    power_on();
    auto clock = [this](int tms, int tdi) { return clock4(tms, tdi); };
    tap_reset(clock);
    EXPECT_EQ(sim_walk_scan(clock, true, 8, 0x00), 0x91u);
    // 4 is the default CPU version of the options.
    EXPECT_EQ(sim_walk_scan(clock, false, 16, 0xAAAA), 4u);
    EXPECT_EQ(sim_walk_scan(clock, true, 8, 0xFF), 0x91u);
    // An instruction of all ones selects the one-bit bypass register, which delays the data by one
    // clock: 0xAAAA comes back as 0x5555.
    EXPECT_EQ(sim_walk_scan(clock, false, 16, 0xAAAA), 0x5555u);
}

TEST_F(CableTest, TwoWireCableCarriesThreeSlotsPerClock) {
    start(nullptr, true);
    auto clock = [this](int tms, int tdi) { return clock2(tms, tdi); };
    clock(1, 0);   // the driver's initialisation clock, target still unpowered
    power_on();
    tap_reset(clock);
    EXPECT_EQ(sim_walk_scan(clock, true, 8, 0x00), 0x91u);
    EXPECT_EQ(sim_walk_scan(clock, false, 16, 0xAAAA), 4u);
}

TEST_F(CableTest, ControlBitsSwitchSupplyAndReset) {
    EXPECT_FALSE(chip->powered);
    EXPECT_EQ(status(), 0x20) << "no target: TDO floats high";
    power_on();
    EXPECT_TRUE(chip->powered);
    EXPECT_FALSE(chip->rst_low);
    write_control(uint8_t(control | C_RST));
    EXPECT_TRUE(chip->rst_low);
    write_control(uint8_t(control & ~C_RST));
    EXPECT_FALSE(chip->rst_low);
    // The supply bit is absent from 0x08, so this switches the target off.
    write_control(0x08);
    EXPECT_FALSE(chip->powered);
}

TEST_F(CableTest, WallTimeRunsTheChip) {
    power_on();
    wall_ns = 250000000;
    // A new wall time reaches the chip only with the next message, hence the status read. 250 ms
    // on the wall must be exactly 250 ms on the chip.
    status();
    EXPECT_EQ(chip->now_ns, 250000000u);
}

TEST_F(CableTest, WaitMessagesAndStrayBytesAreNotAnswered) {
    // The first wait is 0x000003E8 = 1000 us, high byte first. The four 'S' bytes (0x53) after the
    // second 'W' are its operand and must not be taken for status requests.
    send({'W', 0x00, 0x00, 0x03, 0xE8, 'X', 0x00, 'S', 'W', 'S', 'S', 'S', 'S'});
    EXPECT_EQ(out.size(), 1u) << "only the status read outside the wait operands";
    EXPECT_EQ(cable.waits_us, 1000u + 0x53535353u);
}

TEST_F(CableTest, FaultSilentAfterStopsTheStatusReplies) {
    start("silent-after=1");
    // The target is unpowered, so a status read gives 0x20. The number in the fault is how many
    // replies still come out normally.
    EXPECT_EQ(status(), 0x20);
    EXPECT_EQ(status(), -1);
}

TEST_F(CableTest, FaultSilentOnStopsTheStatusRepliesOnceTheFileExists) {
    const std::string path = test_temp_file("qv16sim_silent_on_cable");   // made, then removed: the sign is that it exists
    ASSERT_FALSE(path.empty());
    std::remove(path.c_str());
    const std::string fault = "silent-on=" + path;
    start(fault.c_str());
    EXPECT_EQ(status(), 0x20);
    fclose(fopen(path.c_str(), "wb"));
    EXPECT_EQ(status(), -1);
    FILE* f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char told[16] = {};
    EXPECT_EQ(fread(told, 1, sizeof told - 1, f), 7u);
    fclose(f);
    EXPECT_STREQ(told, "silent\n");
    std::remove(path.c_str());
}

TEST_F(CableTest, FaultGarbageAfterInvertsTheStatus) {
    start("garbage-after=1");
    EXPECT_EQ(status(), 0x20);
    // All eight bits are inverted: 0x20 becomes 0xDF.
    EXPECT_EQ(status(), 0xDF);
}

TEST_F(CableTest, FaultHangupAfterEndsTheLine) {
    start("hangup-after=1");
    EXPECT_EQ(status(), 0x20);
    // The flag is set once the one permitted reply is out, without waiting for another request.
    EXPECT_TRUE(cable.hangup);
}

}   // namespace
