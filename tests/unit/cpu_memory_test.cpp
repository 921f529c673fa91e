// Memory cycles against a model of the chip's memory port: pre-decremented
// address, reads one shift late, byte lanes, the address offset of an area,
// chunked block reads and single bytes at odd ends.
#include "tests/unit/fake_jtag_chip.h"
#include "diag/diagnostics.h"
#include "cpu/devices.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <memory>

class CpuMemory : public ::testing::Test {
protected:
    void SetUp() override {
        fake = std::make_unique<FakeChip>();
        chip = fake.get();
        use_fake_chip();
        current_device = 2;
        debug_level    = 3;
        for (int a = 0; a < 0x10000; a++) chip->mem[a] = uint8_t(a * 7 + (a >> 8));
    }
    // The value shifted right after the memory address instruction, in log order.
    std::vector<std::string> addressesShifted() const {
        std::vector<std::string> out;
        for (size_t i = 0; i + 1 < chip->log.size(); i++)
            if (chip->log[i] == "IR 09") out.push_back(chip->log[i + 1]);
        return out;
    }
    std::unique_ptr<FakeChip> fake;
};

TEST_F(CpuMemory, ReadOfAnOddRangeIsByteWordByte) {
    uint8_t buf[4] = {};
    EXPECT_EQ(directRead(0x1001, 4, buf), 0);
    for (int i = 0; i < 4; i++) EXPECT_EQ(buf[i], chip->mem[0x1001 + i]) << i;
    // byte at 0x1001, word at 0x1002, byte at 0x1004: each address minus its size
    EXPECT_EQ(addressesShifted(), (std::vector<std::string>{"DR 1000", "DR 1000", "DR 1003"}));
}

TEST_F(CpuMemory, ReadsAndWritesOfEveryAlignmentRoundTrip) {
    struct Case {
        uint16_t address, count;
    };
    for (Case c : {Case{0x1100, 2}, Case{0x1101, 1}, Case{0x1100, 1}, Case{0x1103, 7}, Case{0x1200, 64}}) {
        std::vector<uint8_t> data(c.count), back(c.count, 0xEE);
        for (int i = 0; i < c.count; i++) data[i] = uint8_t(0xA0 + i);
        uint8_t below = chip->mem[c.address - 1], above = chip->mem[c.address + c.count];
        EXPECT_EQ(directProgram(c.address, data.data(), c.count), 0);
        EXPECT_EQ(directRead(c.address, c.count, back.data()), 0);
        EXPECT_EQ(back, data) << std::hex << c.address << " " << c.count;
        EXPECT_EQ(chip->mem[c.address - 1], below) << "nothing written outside the range";
        EXPECT_EQ(chip->mem[c.address + c.count], above) << "nothing written outside the range";
    }
}

TEST_F(CpuMemory, AShortReadIsOneBatchInTheOrderOfItsSteps) {
    struct Case {
        uint16_t words;
    };
    for (Case c : {Case{1}, Case{4}, Case{4083}}) {
        std::vector<uint8_t> buf(2 * c.words);
        chip->batch_dr_counts.clear();
        chip->log.clear();
        EXPECT_EQ(readMemoryBlock(0x8000, 16, uint16_t(2 * c.words), buf.data()), 0);
        // first shifts, the middle, the final shifts, setInstrLoad's word and test
        EXPECT_EQ(chip->batch_dr_counts, (std::vector<int>{3 + (c.words - 1) + 2 + 2})) << c.words;
        EXPECT_TRUE(std::equal(buf.begin(), buf.end(), chip->mem + 0x8000)) << c.words;
        std::vector<std::string> head(chip->log.begin(), chip->log.begin() + 6);
        EXPECT_EQ(head, (std::vector<std::string>{"IR 03", "DR 012c", "IR 09", "DR 7ffe", "IR 0a", "DR 0000"}));
        std::vector<std::string> tail(chip->log.end() - 8, chip->log.end());
        EXPECT_EQ(tail, (std::vector<std::string>{"IR 03", "DR 0020", "IR 0a", "DR 0000", "IR 03", "DR 0020", "IR 05",
                                                  "DR 0000"}));
    }
}

TEST_F(CpuMemory, ALongReadTakesChunksOf4096Shifts) {
    const uint32_t       items = 2 * 4096 + 1;
    std::vector<uint8_t> buf(2 * items);
    EXPECT_EQ(readMemoryBlock(0x8000, 16, uint16_t(2 * items), buf.data()), 0);
    // the final batch carries setInstrLoad's control word and test
    EXPECT_EQ(chip->batch_dr_counts, (std::vector<int>{3, 4096, 4096, 4}));
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), chip->mem + 0x8000));
}

TEST_F(CpuMemory, AWriteNeedingClockWordsSendsEachWithItsTest) {
    chip->clocks_to_instr_load = 2;
    const uint8_t data[4]      = {1, 2, 3, 4};
    EXPECT_EQ(writeMemoryBlock(0x1100, 16, 4, data), 0);
    // cycles and setInstrLoad's first test; then a clock word and a test, twice
    EXPECT_EQ(chip->batch_dr_counts, (std::vector<int>{3 + 2 + 2, 2, 2}));
    EXPECT_TRUE(std::equal(data, data + 4, chip->mem + 0x1100));
}

TEST_F(CpuMemory, SeveralBlocksGoOutInOneBatchWithOneReturnToInstructionLoad) {
    const uint8_t     head[2] = {0x11, 0x22}, body[6] = {1, 2, 3, 4, 5, 6};
    const MemoryBlock blocks[] = {{0x1008, 16, 2, head}, {0x1122, 16, 6, body}};
    EXPECT_EQ(writeMemoryBlocks(blocks, 2), 0);
    // the second block keeps the first one's write cycles: its address and items only
    EXPECT_EQ(chip->batch_dr_counts, (std::vector<int>{(2 + 1) + (1 + 3) + 1 + 2}));
    EXPECT_TRUE(std::equal(head, head + 2, chip->mem + 0x1008));
    EXPECT_TRUE(std::equal(body, body + 6, chip->mem + 0x1122));
    EXPECT_EQ(chip->count("DR 0020"), 2);   // the end of the blocks, then setInstrLoad's word
    EXPECT_EQ(chip->count("DR 032d"), 1);
    // Blocks of another width start their own cycles.
    chip->log.clear();
    const MemoryBlock mixed[] = {{0x1008, 16, 2, head}, {0x1123, 8, 1, body}, {0x1130, 16, 2, head}};
    EXPECT_EQ(writeMemoryBlocks(mixed, 3), 0);
    EXPECT_EQ(chip->count("DR 032d"), 2);
    EXPECT_EQ(chip->count("DR 032f"), 1);
    EXPECT_EQ(chip->count("DR 0020"), 4);
    EXPECT_EQ(chip->mem[0x1123], 1);
    EXPECT_TRUE(std::equal(head, head + 2, chip->mem + 0x1130));
}

TEST_F(CpuMemory, SeveralReadBlocksGoOutInOneBatchWithOneReturnToInstructionLoad) {
    uint8_t               words[6] = {}, byte = 0, info[2] = {};
    const MemoryReadBlock blocks[] = {{0x1122, 16, 6, words}, {0x1009, 8, 1, &byte}, {0x3000, 16, 2, info}};
    EXPECT_EQ(readMemoryBlocks(blocks, 3), 0);
    // per block its start, the middle, its end; setInstrLoad's word and test
    EXPECT_EQ(chip->batch_dr_counts, (std::vector<int>{(3 + 2 + 2) + (3 + 0 + 2) + (3 + 0 + 2) + 2}));
    EXPECT_TRUE(std::equal(words, words + 6, chip->mem + 0x1122));
    EXPECT_EQ(byte, chip->mem[0x1009]);
    EXPECT_TRUE(std::equal(info, info + 2, chip->mem + 0x8000));   // the information area at its bus address
    EXPECT_EQ(addressesShifted(), (std::vector<std::string>{"DR 1120", "DR 1008", "DR 7ffe"}));
}

TEST_F(CpuMemory, WritingAfterSetInstrLoadWritesAgainWhenTheCpuWasNotThere) {
    struct Case {
        int              clocks;
        std::vector<int> batches;
    };
    // clang-format off
    const Case cases[] = {
        {0, {2 + (3 + 2) + 2}},                        // the leading test passes: one batch
        {1, {2 + (3 + 2) + 2, 2, (3 + 2) + 2}},        // a clock word, then the blocks again
    };
    // clang-format on
    for (const Case& c : cases) {
        fake                       = std::make_unique<FakeChip>();
        chip                       = fake.get();
        chip->clocks_to_instr_load = c.clocks;
        const uint8_t     data[4]  = {9, 8, 7, 6};
        const MemoryBlock block    = {0x1200, 16, 4, data};
        EXPECT_EQ(setInstrLoadAndWrite(&block, 1), 0) << c.clocks;
        EXPECT_EQ(chip->batch_dr_counts, c.batches) << c.clocks;
        EXPECT_TRUE(std::equal(data, data + 4, chip->mem + 0x1200)) << c.clocks;
    }
    fake                       = std::make_unique<FakeChip>();
    chip                       = fake.get();
    chip->clocks_to_instr_load = -1;
    const uint8_t     word[2]  = {0x55, 0xAA};
    const MemoryBlock block    = {0x1300, 16, 2, word};
    testing::internal::CaptureStderr();
    EXPECT_EQ(setInstrLoadAndWrite(&block, 1), CPU_NO_INSTR_LOAD);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: setInstrLoad failed\n");
    EXPECT_EQ(chip->count("DR 0820"), 10);   // setInstrLoad's clock words, then no second write
}

TEST_F(CpuMemory, AnAreaWithAnOffsetIsReachedAtItsBusAddress) {
    uint8_t buf[2] = {};
    EXPECT_EQ(directRead(0x3000, 2, buf), 0);   // INFO lies at 0x8000 on the bus
    EXPECT_EQ(addressesShifted(), (std::vector<std::string>{"DR 7ffe"}));
    EXPECT_EQ(buf[0], chip->mem[0x8000]);
    EXPECT_EQ(buf[1], chip->mem[0x8001]);
}

TEST_F(CpuMemory, ASingleByteIsWrittenInBothHalves) {
    const uint8_t byte = 0xA5;
    EXPECT_EQ(directProgram(0x1000, &byte, 1), 0);
    auto at = std::find(chip->log.begin(), chip->log.end(), "DR 0fff");
    ASSERT_NE(at, chip->log.end());
    EXPECT_EQ(*(at + 2), "DR a5a5");   // after IR_MEM_DATA
    EXPECT_EQ(chip->mem[0x1000], 0xA5);
}

TEST_F(CpuMemory, ACountOfZeroShiftsNothingEvenWithTheCpuRunning) {
    chip->clocks_to_instr_load = -1;
    uint8_t buf[1]             = {0x5A};
    EXPECT_EQ(directRead(0x1000, 0, buf), 0);
    EXPECT_EQ(directProgram(0x1000, buf, 0), 0);
    EXPECT_TRUE(chip->log.empty());
}

TEST_F(CpuMemory, ACpuNotAtInstructionLoadIsRefusedAfterTheStatusTest) {
    chip->clocks_to_instr_load = -1;
    uint8_t buf[2]             = {};
    EXPECT_EQ(directRead(0x1000, 2, buf), -1);
    EXPECT_EQ(directProgram(0x1000, buf, 2), -1);
    EXPECT_EQ(chip->log, (std::vector<std::string>{"IR 05", "DR 0000", "IR 05", "DR 0000"}));
}

TEST_F(CpuMemory, BlockOperationsRefuseAWrongWidthOrAlignmentBeforeAnyShift) {
    uint8_t buf[4] = {};
    struct Case {
        uint16_t address;
        int      width;
        uint16_t count;
    };
    for (Case c : {Case{0x1001, 16, 2}, Case{0x1000, 16, 3}, Case{0x1000, 12, 2}}) {
        EXPECT_EQ(readMemoryBlock(c.address, c.width, c.count, buf), -1);
        EXPECT_EQ(writeMemoryBlock(c.address, c.width, c.count, buf), -1);
    }
    EXPECT_TRUE(chip->log.empty());
}

TEST_F(CpuMemory, AByteReadThatFailsIsStoredAsZero) {
    // After the first status test every instruction comes back with a wrong
    // ID, so the batches of the byte read fail.
    chip->id_of_ir_shift = [](int n) { return n == 0 ? 0x91u : 0x55u; };
    uint8_t buf[1]       = {0xEE};
    EXPECT_EQ(directRead(0x1001, 1, buf), -1);   // the closing status test fails too
    EXPECT_EQ(buf[0], 0);
}
