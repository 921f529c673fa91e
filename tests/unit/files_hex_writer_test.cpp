// Writing target memory as an Intel HEX file: the records byte for byte, the
// end record, and write failures reported by closeHexFile.
#include "files/files.h"
#include "platform/text_file.h"
#include "tests/unit/test_os.h"
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// `text` with each LF made the line end the writer uses on this system.
std::string with_line_ends(const std::string& text) {
    // The tests compare raw file bytes, so the expected text needs the real line ends of the
    // system and not just LF.
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += TEXT_LINE_END;
        else
            out += c;
    }
    return out;
}

// The writer keeps its one open file between calls and takes no handle, so each test has to follow
// the order open, write, close.
class HexWriterTest : public ::testing::Test {
protected:
    std::string path;
    void        SetUp() override {
        path = test_temp_file("qv16hexout");
        ASSERT_FALSE(path.empty());
    }
    void        TearDown() override { std::remove(path.c_str()); }
    std::string written() {
        std::string text;
        // Valid only after closeHexFile, since buffered output may not be in the file before.
        // Binary mode keeps the line ends as written.
        FILE*       f = fopen(path.c_str(), "rb");
        int         c;
        while ((c = getc(f)) != EOF) text += static_cast<char>(c);
        fclose(f);
        return text;
    }
};

TEST_F(HexWriterTest, TwoBytesAtTheTopOfMemory) {
    const uint8_t bytes[] = {0x34, 0x12};
    ASSERT_EQ(openHexFile(path.c_str()), 0);
    // The second argument counts 16-bit words, so 1 means two bytes. The record's bytes add up to
    // 0x245; the checksum is the negated low byte, 0x100 - 0x45 = 0xBB.
    writeHexRecords(0xFFFE, 1, bytes);
    ASSERT_EQ(closeHexFile(), 0);
    EXPECT_EQ(written(), with_line_ends(":02FFFE003412BB\n:00000001FF\n"));
}

TEST_F(HexWriterTest, TwentyWordsMakeRecordsOfSixteenSixteenAndEightBytes) {
    std::vector<uint8_t> bytes(40);
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<uint8_t>(i);
    ASSERT_EQ(openHexFile(path.c_str()), 0);
    writeHexRecords(0x8000, 20, bytes.data());
    ASSERT_EQ(closeHexFile(), 0);
    EXPECT_EQ(written(), with_line_ends(":10800000000102030405060708090A0B0C0D0E0FF8\n"
                                        ":10801000101112131415161718191A1B1C1D1E1FE8\n"
                                        ":0880200020212223242526273C\n"
                                        ":00000001FF\n"));
}

TEST_F(HexWriterTest, WrittenRecordsReadBackAsOneSegment) {
    std::vector<uint8_t> bytes(0x20);
    // Falling values from 0xF0 to 0xD1 are all different, so swapped or lost bytes show.
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<uint8_t>(0xF0 - i);
    ASSERT_EQ(openHexFile(path.c_str()), 0);
    // 0x10 words are 32 bytes, hence two records, at 0x3000 and 0x3010, which the reader must
    // join.
    writeHexRecords(0x3000, 0x10, bytes.data());
    ASSERT_EQ(closeHexFile(), 0);
    ASSERT_EQ(readHexFile(path.c_str()), 0);
    ASSERT_NE(segment_list, nullptr);
    EXPECT_EQ(segment_list->next, nullptr);
    EXPECT_EQ(segment_list->address, 0x3000u);
    EXPECT_EQ(std::vector<uint8_t>(segment_list->data, segment_list->data + segment_list->length), bytes);
    freeSegmentList();
}

TEST_F(HexWriterTest, NoWordsGiveTheEndRecordOnly) {
    ASSERT_EQ(openHexFile(path.c_str()), 0);
    // With a count of 0 the null pointer must not be read.
    writeHexRecords(0x8000, 0, nullptr);
    ASSERT_EQ(closeHexFile(), 0);
    EXPECT_EQ(written(), with_line_ends(":00000001FF\n"));
}

TEST(HexWriter, ClosingWithoutAnOpenFileFails) { EXPECT_EQ(closeHexFile(), -1); }

TEST(HexWriter, OpeningInAMissingFolderFails) {
    EXPECT_EQ(openHexFile("/tmp/qv16-no-such-folder/x/out.hex"), -1);
    // The failed open must not leave a file behind that could be closed.
    EXPECT_EQ(closeHexFile(), -1);
}

TEST(HexWriter, AFullDeviceIsReportedWhenClosing) {
    std::vector<uint8_t> bytes(0x10000, 0x5A);
    // On Linux this device opens normally, but writing to it fails for lack of space.
    ASSERT_EQ(openHexFile("/dev/full"), 0);
    // 0x8000 words cover the whole 64 KB. The failure is expected from the close, not from this
    // call.
    writeHexRecords(0, 0x8000, bytes.data());
    EXPECT_EQ(closeHexFile(), -1);
}

}   // namespace
