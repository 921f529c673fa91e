// Batched shifts on the parallel port through the generic operations: every
// shift happens at once and is recorded, and the batch end delivers the DR
// results in call order, with the recording's limits and misuse handled.
#include "adapter/gen_jtag.h"
#include "adapter/pp_jtag.h"
#include "platform/port_io.h"
#include "tests/unit/test_os.h"
#include <gtest/gtest.h>
#include <cstdlib>
#include <vector>

namespace {

// Scripts the status bytes that a recorded parallel port answers, runs scans through the gen_jtag
// calls, and compares both what a shift returns at once and what the batch end writes to the
// results array. The bytes are used up in clock order, so the add_capture calls must match the
// kind, width and order of the scans that follow. Recording state outlives a single test, which is
// why the fixture ends any open batch before it closes the port.
constexpr uint8_t TDO = 0x20;

// Status bytes that make the next 4-wire scan capture `value`.
void add_capture(std::vector<uint8_t>* status, bool ir, int bits, uint32_t value) {
    // One byte per clock: a 16-bit DR scan takes 3 + 16 + 2 = 21 and an 8-bit IR scan 4 + 8 + 2 =
    // 14. A wrong count here would shift the captures of all later scans.
    status->insert(status->end(), ir ? 4 : 3, 0);
    for (int n = 0; n < bits; ++n) {
        // IR goes least significant bit first, DR most significant first: 0x91 as IR answers
        // 1,0,0,0,1,0,0,1, while 0x1234 as DR starts 0,0,0,1.
        int bit = ir ? n : bits - 1 - n;
        status->push_back(((value >> bit) & 1) ? TDO : 0);
    }
    status->insert(status->end(), 2, 0);
}

// Distinct for every index used here (the largest, 4096, gives 28673, still below the mask), so a
// lost or swapped result shows up as a mismatch.
uint32_t dr_value(int n) { return uint32_t(n * 7 + 1) & 0xFFFF; }

class PpRecord : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ticks  = ticks_per_us;
        ticks_per_us = 0;
        test_setenv("JTAG_PORT_ADDR", nullptr);
        test_setenv("JTAG_PORT_TYPE", nullptr);
    }
    void TearDown() override {
        pp_queue_exec(nullptr);   // leaves recording off for the next test
        pp_jtag_close();
        port_io_record_stop();
        ticks_per_us = saved_ticks;
    }
    void open(const std::vector<uint8_t>& status) {
        port_io_record_start(status.data(), status.size());
        ASSERT_EQ(gen_jtag_port_init("0x378"), 0);
        // The generic calls must reach the parallel-port driver, not the USB one. A failed ASSERT
        // leaves only this helper; the test body carries on.
        ASSERT_EQ(gen_jtag_is_usb(), 0);
    }
    int64_t saved_ticks = 0;
};

TEST_F(PpRecord, FullRecordDelivers4096ResultsAndRefusesTheNext) {
    // One shift more than the record holds, so the last one meets the full record.
    const int            shifts = SHIFT_RECORD_SIZE + 1;
    std::vector<uint8_t> status;
    for (int n = 0; n < shifts; ++n) add_capture(&status, false, 16, dr_value(n));
    open(status);
    ASSERT_EQ(gen_jtag_queue_init(), 0);
    for (int n = 0; n < shifts - 1; ++n) EXPECT_EQ(gen_jtag_shift_DR(16, 0), dr_value(n)) << n;
    uint32_t last = 0;
    EXPECT_EQ(gen_jtag_scan_DR(16, &last), JTAG_RECORD_FULL);   // shifted, but not recorded
    EXPECT_EQ(last, dr_value(shifts - 1));

    // The extra last element keeps its marker only if exec writes no more than the recorded
    // results.
    std::vector<uint32_t> results(shifts, 0xDEADBEEF);
    EXPECT_EQ(gen_jtag_queue_exec(results.data()), 0);
    for (int n = 0; n < SHIFT_RECORD_SIZE; ++n) ASSERT_EQ(results[n], dr_value(n)) << n;
    EXPECT_EQ(results[SHIFT_RECORD_SIZE], 0xDEADBEEF);
}

TEST_F(PpRecord, SecondQueueInitReturns4AndDropsWhatWasRecorded) {
    std::vector<uint8_t> status;
    for (int n = 0; n < 5; ++n) add_capture(&status, false, 16, dr_value(n));
    open(status);
    ASSERT_EQ(gen_jtag_queue_init(), 0);
    gen_jtag_shift_DR(16, 0);
    gen_jtag_shift_DR(16, 0);
    gen_jtag_shift_DR(16, 0);
    // The refused init still leaves recording on, but empty: the three earlier shifts are gone,
    // and the next two land in slots 0 and 1 as dr_value(3) = 22 and dr_value(4) = 29.
    EXPECT_EQ(gen_jtag_queue_init(), JTAG_BAD_REPLY);
    gen_jtag_shift_DR(16, 0);
    gen_jtag_shift_DR(16, 0);
    uint32_t results[3] = {0, 0, 0xDEADBEEF};
    EXPECT_EQ(gen_jtag_queue_exec(results), 0);
    EXPECT_EQ(results[0], dr_value(3));
    EXPECT_EQ(results[1], dr_value(4));
    EXPECT_EQ(results[2], 0xDEADBEEF);
}

TEST_F(PpRecord, ExecWithoutInitReturns4AndDeliversNothing) {
    std::vector<uint8_t> status;
    add_capture(&status, false, 16, 0x1234);
    open(status);
    EXPECT_EQ(gen_jtag_shift_DR(16, 0), 0x1234u);   // immediate: not recorded
    uint32_t results[1] = {0xDEADBEEF};
    EXPECT_EQ(gen_jtag_queue_exec(results), JTAG_BAD_REPLY);
    EXPECT_EQ(results[0], 0xDEADBEEF);
    EXPECT_EQ(gen_jtag_queue_exec(results), JTAG_BAD_REPLY);   // and a batch is run only once
}

TEST_F(PpRecord, WrongIdInBatchGives2AndStillDeliversDrResults) {
    // clang-format off
    struct Case { uint32_t first_id, second_id; int result; } cases[] = {
        // first  second  result
        {0x91,    0x91,   0},
        {0x91,    0x00,   JTAG_WRONG_ID},
        {0xFF,    0x91,   JTAG_WRONG_ID},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.first_id << " " << c.second_id);
        std::vector<uint8_t> status;
        add_capture(&status, true, 8, c.first_id);
        add_capture(&status, false, 16, 0xAAAA);
        add_capture(&status, true, 8, c.second_id);
        add_capture(&status, false, 16, 0x5555);
        open(status);
        ASSERT_EQ(gen_jtag_queue_init(), 0);
        EXPECT_EQ(gen_jtag_instr(0x05), c.first_id);   // the real capture, at once
        gen_jtag_shift_DR(16, 0);
        gen_jtag_instr(0x05);
        gen_jtag_shift_DR(16, 0);
        uint32_t results[2] = {0, 0};
        EXPECT_EQ(gen_jtag_queue_exec(results), c.result);
        // Only DR scans take a slot, so the two values are adjacent although an IR scan lies
        // between them.
        EXPECT_EQ(results[0], 0xAAAAu);
        EXPECT_EQ(results[1], 0x5555u);
    }
}

TEST_F(PpRecord, NullResultsArrayEndsTheBatch) {
    open({});
    ASSERT_EQ(gen_jtag_queue_init(), 0);
    gen_jtag_shift_DR(16, 0);
    EXPECT_EQ(gen_jtag_queue_exec(nullptr), 0);
    EXPECT_EQ(gen_jtag_queue_init(), 0);   // recording was off again
}

}   // namespace
