// The hardware-time model of the USB line: its option, and the virtual time it
// adds for line bytes and exchanges.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/sim.h"

namespace {

// Puts the program name in front as argv[0] and drops the error text; true means the options were
// accepted.
bool parse(std::vector<const char*> args, SimOptions* o) {
    args.insert(args.begin(), "qv16sim");
    char err[256] = {};
    return sim_parse_options(int(args.size()), const_cast<char**>(args.data()), o, err, sizeof err) == 0;
}

TEST(SimUsbModel, OptionGivesRoundTripAndRateAndIsOffByDefault) {
    SimOptions o;
    ASSERT_TRUE(parse({}, &o));
    EXPECT_FALSE(usb_model_on(&o.usb_model));
    ASSERT_TRUE(parse({"--usb-model", "1000,1000000"}, &o));
    EXPECT_TRUE(usb_model_on(&o.usb_model));
    // The first number is in microseconds and stored in nanoseconds, so 1000 becomes 1000000. The
    // second is kept as bytes per second.
    EXPECT_EQ(o.usb_model.rtt_ns, 1000000u);
    EXPECT_EQ(o.usb_model.bytes_per_s, 1000000u);
    // A round trip of zero is allowed, while a rate of zero is refused in the next test.
    ASSERT_TRUE(parse({"--usb-model=0,1"}, &o));
    EXPECT_EQ(o.usb_model.rtt_ns, 0u);
}

TEST(SimUsbModel, MalformedValuesAndTheParallelLineAreRefused) {
    // Both parts must be plain decimal numbers, with nothing missing or left over. The two long
    // values do not fit in 32 bits.
    const std::vector<std::vector<const char*>> cases = {
        {"--usb-model", "1000"},         {"--usb-model", "1000,"},
        {"--usb-model", ",1000"},        {"--usb-model", "1000,0"},
        {"--usb-model", "-1,1000"},      {"--usb-model", "1000,1e6"},
        {"--usb-model", "1000,10,1"},    {"--usb-model", "99999999999,1"},
        {"--usb-model", "1,9999999999"}, {"--parallel", "--usb-model", "1000,1000000"},
    };
    for (const auto& args : cases) {
        SimOptions o;
        EXPECT_FALSE(parse(args, &o)) << args[0] << " " << args[1];
    }
}

class UsbModelTime : public ::testing::Test {
protected:
    std::unique_ptr<SimChip> chip = std::make_unique<SimChip>();
    SimUsbModel              model;

    void SetUp() override {
        SimOptions o;
        // These settings make a round trip 1000000 ns and a byte 1000 ns, the units of the sums
        // below.
        ASSERT_TRUE(parse({"--usb-model", "1000,1000000"}, &o));
        chip_init(chip.get(), &o);
        model = o.usb_model;
    }
};

TEST_F(UsbModelTime, EveryExchangeAddsOneRoundTripAndEveryByteItsTransferTime) {
    usb_model_bytes(&model, chip.get(), 12);
    EXPECT_EQ(chip->now_ns, 12000u);
    usb_model_exchanges(&model, chip.get(), 1);
    EXPECT_EQ(chip->now_ns, 1012000u);
    usb_model_exchanges(&model, chip.get(), 1);   // the same count again adds nothing
    // The argument is a running total, not an increment: going from 1 to 4 adds three round trips,
    // 1012000 + 3000000 = 4012000.
    usb_model_exchanges(&model, chip.get(), 4);
    EXPECT_EQ(chip->now_ns, 4012000u);
    EXPECT_EQ(model.added_ns, 4012000u);
}

TEST_F(UsbModelTime, SmallTransfersAddUpWithoutRoundingLoss) {
    model.bytes_per_s = 3000000;   // 333.3 ns per byte
    // Cutting each call to 333 ns would end at 999000, so the fraction has to be carried from one
    // call to the next.
    for (int i = 0; i < 3000; i++) usb_model_bytes(&model, chip.get(), 1);
    EXPECT_EQ(chip->now_ns, 1000000u);
}

TEST_F(UsbModelTime, OffModelAddsNothing) {
    // A default-constructed model is off, and a null model is accepted in the same way.
    SimUsbModel off;
    usb_model_bytes(&off, chip.get(), 1000);
    usb_model_exchanges(&off, chip.get(), 10);
    usb_model_bytes(nullptr, chip.get(), 1000);
    EXPECT_EQ(chip->now_ns, 0u);
}

}   // namespace
