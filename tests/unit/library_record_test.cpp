// The 80-byte identification record: every field at its offset for a known
// chip and for "Device unknown", the refused arguments, and that the current
// device survives the call.
#include "library/msp430.h"
#include "diag/diagnostics.h"
#include <gtest/gtest.h>
#include <cstring>

// Joins two bytes low byte first, whatever the host's byte order: bytes 55 AA read as 0xAA55.
static uint16_t get16(const uint8_t* r, int offset) { return uint16_t(r[offset] | r[offset + 1] << 8); }
static uint32_t get32(const uint8_t* r, int offset) { return get16(r, offset) | uint32_t(get16(r, offset + 2)) << 16; }

// Each test starts with device 1 current, so a request for device 2 shows whether the call puts
// the old one back.
class Record : public ::testing::Test {
protected:
    void SetUp() override {
        debug_level    = 3;
        current_device = 1;
        // A nonzero fill tells bytes that the call wrote as zero from bytes it left alone.
        memset(record, 0xEE, sizeof record);
    }
    uint8_t record[IDENT_RECORD_SIZE];
};

TEST_F(Record, EveryFieldOfAKnownChipIsAtItsOffset) {
    ASSERT_EQ(MSP430_Device(2, record, IDENT_RECORD_SIZE), 0);
    struct Field {
        int      offset;
        uint16_t value;
    };
    // clang-format off
    const Field fields[] = {
        {0, 0xAA55}, {2, 7}, {36, 0x8000}, {38, 0x3000}, {40, 0x1FFF}, {42, 3}, {44, 2},
        {46, 0}, {48, 0}, {50, 0}, {52, 3300}, {54, 3300}, {56, 0}, {58, 0x1000},
        {60, 0}, {62, 0}, {64, 0x37FF}, {66, 0},
    };
    // clang-format on
    for (const Field& f : fields) EXPECT_EQ(get16(record, f.offset), f.value) << "offset " << f.offset;
    EXPECT_EQ(get32(record, 68), 0xFFFFu);
    // One byte more than the 32-byte field, so the copy ends in a zero even if the name fills the
    // field.
    char name[33] = {};
    memcpy(name, record + 4, 32);
    EXPECT_STREQ(name, "ZD6410B");
    // "ZD6410B" has 7 characters, so the padding runs from offset 11 to 35.
    for (int i = 4 + 7; i < 36; i++) EXPECT_EQ(record[i], 0) << i;   // zero-padded
    for (int i = 72; i < 80; i++) EXPECT_EQ(record[i], 0) << i;
    EXPECT_EQ(current_device, 1);   // restored
    EXPECT_EQ(last_error, 0);
}

TEST_F(Record, AnUnknownDeviceHasOnlyItsNameAndConstants) {
    ASSERT_EQ(MSP430_Device(0, record, IDENT_RECORD_SIZE), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(record + 4), "Device unknown");
    for (int offset : {36, 38, 40, 42, 44, 58, 64}) EXPECT_EQ(get16(record, offset), 0) << offset;
    EXPECT_EQ(get32(record, 68), 0u);
    EXPECT_EQ(get16(record, 0), 0xAA55);
    EXPECT_EQ(get16(record, 52), 3300);
}

TEST_F(Record, BadArgumentsFailWithError3AndLeaveTheBuffer) {
    struct Case {
        int32_t device;
        bool    buffer;
        int32_t count;
    };
    // Each case spoils one argument: a device number past the end, a negative one, a null buffer,
    // and a count one byte short of 80.
    for (Case c : {Case{4, true, 80}, Case{-1, true, 80}, Case{2, false, 80}, Case{2, true, 79}}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(MSP430_Device(c.device, c.buffer ? record : nullptr, c.count), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "RET_ERR(3)\n");
        EXPECT_EQ(last_error, 3);
        // A filled record starts with 0x55, the low byte of 0xAA55, so 0xEE here shows that
        // nothing was stored.
        EXPECT_EQ(record[0], 0xEE);
    }
}

TEST_F(Record, TheCallIsTracedWithItsParameters) {
    debug_level = 5;
    testing::internal::CaptureStderr();
    MSP430_Device(2, record, IDENT_RECORD_SIZE);
    std::string trace = testing::internal::GetCapturedStderr();
    // rfind with position 0 matches at the start of the trace only, so lines that follow the
    // parameters are free to change.
    EXPECT_EQ(trace.rfind("Function _MSP430_Device@12 called\n"
                          "\t\t_MSP430_Device@12    : localDeviceId        = 0x00000002\n"
                          "\t\t_MSP430_Device@12    : count                = 0x00000050\n",
                          0),
              0u);
}
