// The program file readers: Intel HEX and TI-TXT files, valid and invalid, read
// into the segment list, and the detection of a file's kind.
#include "files/files.h"
#include "library/msp430.h"
#include "tests/unit/test_os.h"
#include <gtest/gtest.h>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Segment {
    uint32_t             address;
    std::vector<uint8_t> bytes;
    bool                 operator==(const Segment&) const = default;
};
using Segments = std::vector<Segment>;

// GoogleTest calls this when a comparison fails. It shows the first eight bytes at most, so a full
// 64 KB image still prints as one short line. Two bytes at 0x8000 give "{0x8000, 2 bytes 01 02}";
// longer segments than eight bytes end in " ...}".
void PrintTo(const Segment& s, std::ostream* os) {
    char text[32];
    snprintf(text, sizeof text, "{0x%04x, %zu bytes", s.address, s.bytes.size());
    *os << text;
    for (size_t i = 0; i < s.bytes.size() && i < 8; i++) {
        snprintf(text, sizeof text, " %02x", s.bytes[i]);
        *os << text;
    }
    *os << (s.bytes.size() > 8 ? " ...}" : "}");
}

// The segment list in list order (the file's last segment first).
Segments listed() {
    Segments out;
    // A node of length 0 gives an entry with an address and no bytes. It is not skipped, because
    // an address without data still opens a segment in both formats.
    for (MemSegment* s = segment_list; s; s = s->next)
        out.push_back({s->address, std::vector<uint8_t>(s->data, s->data + s->length)});
    return out;
}

std::vector<uint8_t> counting(size_t n, uint8_t first = 0) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++) v[i] = static_cast<uint8_t>(first + i);
    return v;
}

// One Intel HEX record with a correct checksum.
std::string record(uint16_t address, uint8_t type, const std::vector<uint8_t>& data) {
    char    text[16];
    // The sum covers the count, both address bytes and the type; the loop adds the data. The
    // record ends with the negated sum, so that all its bytes add up to 0 modulo 256. For 34 12 at
    // 0xFFFE: 02 + FF + FE + 00 leaves FF, with 34 and 12 it is 45, and the checksum is BB, which
    // gives ":02FFFE003412BB".
    uint8_t sum = static_cast<uint8_t>(data.size() + (address >> 8) + (address & 0xFF) + type);
    snprintf(text, sizeof text, ":%02X%04X%02X", static_cast<unsigned>(data.size()), address, type);
    std::string line = text;
    for (uint8_t b : data) {
        snprintf(text, sizeof text, "%02X", b);
        line += text;
        sum = static_cast<uint8_t>(sum + b);
    }
    snprintf(text, sizeof text, "%02X\n", static_cast<uint8_t>(-sum));
    return line + text;
}

const std::string END = ":00000001FF\n";

class FileTest : public ::testing::Test {
protected:
    std::string dir;
    void        SetUp() override {
        dir = test_temp_folder("qv16files");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override {
        // The list is global. TearDown() also runs when an ASSERT has ended the test early, so no
        // segments are carried into the next test.
        freeSegmentList();
        std::error_code error;
        std::filesystem::remove_all(dir, error);
        ASSERT_FALSE(error) << error.message();
    }
    // Binary mode writes CR, LF and NUL exactly as the case has them; text mode on Windows would
    // turn LF into CR LF. The name has no extension, so the kind of the file can come only from
    // its content.
    std::string file(const std::string& content) {
        std::string path = dir + "/f" + std::to_string(count++);
        FILE*       f    = fopen(path.c_str(), "wb");
        fwrite(content.data(), 1, content.size(), f);
        fclose(f);
        return path;
    }
    int count = 0;
};

// ---- Intel HEX ------------------------------------------------------------------------

struct HexCase {
    const char* name;
    std::string text;
    int         result;
    Segments    segments;   // list order, checked on success
};

// The segments are written in list order, which is the reverse of the file: the segment opened
// last comes first. The addresses in a file need not rise; records at 0x8000, 0x3000 and 0x1C00
// are listed as 0x1C00, 0x3000, 0x8000.
std::vector<HexCase> hexCases() {
    std::vector<uint8_t> a = counting(16, 0x00), b = counting(16, 0x10), c = counting(4, 0xA0);
    std::vector<uint8_t> ab = counting(32, 0x00);
    // A segment base counts in units of 16 bytes: 0x0100 adds 0x1000, so a record at 0xF000 lands
    // on 0x10000 and is past the end, while base 0x1000 means 0x10000 and fails even without a
    // data record. The string with a NUL is built with its length, 17, because a plain literal
    // would stop at the NUL and leave a valid end record. `substr(0, 19)` takes a record of four
    // data bytes without its line feed.
    return {
        {"end record only: complete and empty", END, 0, {}},
        {"consecutive records join, a gap starts a segment that is listed first",
         record(0x1000, 0, a) + record(0x1010, 0, b) + record(0x2000, 0, c) + END,
         0,
         {{0x2000, c}, {0x1000, ab}}},
        {"three segments listed from the last to the first",
         record(0x8000, 0, c) + record(0x3000, 0, c) + record(0x1C00, 0, c) + END,
         0,
         {{0x1C00, c}, {0x3000, c}, {0x8000, c}}},
        {"the first record opens a segment even at address 1", record(0x0001, 0, c) + END, 0, {{0x0001, c}}},
        {"segment base 0x1000 with a record at 0xF000 runs past 0xFFFF",
         ":020000020100FB\n" + record(0xF000, 0, c) + END,
         HEX_FILE_PAST_END,
         {}},
        {"upper linear address 0 changes nothing", ":020000040000FA\n" + record(0x8000, 0, c) + END, 0, {{0x8000, c}}},
        {"a non-zero upper linear address fails", ":020000040001F9\n" + END, -1, {}},
        {"segment base 0x1000 moves address 0 to 0x1000",
         ":020000020100FB\n" + record(0x0000, 0, c) + END,
         0,
         {{0x1000, c}}},
        {"a segment base above 0xFFFF fails", record(0, 2, {0x10, 0x00}) + END, -1, {}},
        {"a segment base record without two bytes fails", record(0, 2, {0x01}) + END, -1, {}},
        {"start address records are ignored",
         record(0, 3, {0, 0, 0x80, 0}) + record(0, 5, {0, 0, 0x80, 0}) + record(0x8000, 0, c) + END,
         0,
         {{0x8000, c}}},
        {"wrong checksum", ":02FFFE003412BC\n" + END, HEX_FILE_INVALID_RECORD, {}},
        {"even length", ":02FFFE003412BB0\n" + END, HEX_FILE_INVALID_RECORD, {}},
        {"fewer than 11 characters", ":00000001F\n", HEX_FILE_INVALID_RECORD, {}},
        {"byte count does not match", ":03FFFE003412BA\n" + END, HEX_FILE_INVALID_RECORD, {}},
        {"record type above 5", ":00000006FA\n" + END, HEX_FILE_INVALID_RECORD, {}},
        {"a pair that is not hexadecimal", ":02FFFE00341GBB\n" + END, HEX_FILE_INVALID_RECORD, {}},
        {"a line without the colon", "02FFFE003412BB\n" + END, HEX_FILE_INVALID_RECORD, {}},
        {"lower-case digits", ":02fffe003412bb\n:00000001ff\n", 0, {{0xFFFE, {0x34, 0x12}}}},
        {"leading blanks, CR LF line ends and empty lines",
         "\r\n   :02FFFE003412BB  \r\n\n  :00000001FF\r\n",
         0,
         {{0xFFFE, {0x34, 0x12}}}},
        {"no end record", record(0x8000, 0, c), -1, {}},
        {"an empty file has no end record", "", -1, {}},
        {"lines after the end record are never read", END + "garbage\n", 0, {}},
        {"a NUL inside a record refuses the line", std::string(":00000001FF\0junk\n", 17), HEX_FILE_INVALID_RECORD, {}},
        {"a data record of count 0 opens a segment without bytes", record(0x1000, 0, {}) + END, 0, {{0x1000, {}}}},
        {"bytes after an empty segment go to their own address",
         record(0x1000, 0, {1, 2}) + record(0x2000, 0, {}) + record(0x1002, 0, {3, 4}) + END,
         0,
         {{0x1002, {3, 4}}, {0x2000, {}}, {0x1000, {1, 2}}}},
        {"a record running past 0xFFFF is refused, never wrapped to 0x0000",
         record(0xFFFE, 0, c) + END,
         HEX_FILE_PAST_END,
         {}},
        {"a record ending at 0xFFFF is read", record(0xFFFC, 0, c) + END, 0, {{0xFFFC, c}}},
        {"a record of count 0 at 0xFFFF is read", record(0xFFFF, 0, {}) + END, 0, {{0xFFFF, {}}}},
        {"CR line ends alone", record(0x8000, 0, c).substr(0, 19) + "\r" + ":00000001FF\r", 0, {{0x8000, c}}},
    };
}

TEST_F(FileTest, IntelHexFilesReadAsTheirRecordsSay) {
    for (const HexCase& k : hexCases()) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(readHexFile(file(k.text).c_str()), k.result);
        // The list is compared after a success only; what a refused file leaves behind is not laid
        // down here, and freeSegmentList() clears it for the next case.
        if (k.result == 0) { EXPECT_EQ(listed(), k.segments); }
        freeSegmentList();
    }
}

TEST_F(FileTest, IntelHexReadFailsForMissingFileAndFolder) {
    EXPECT_EQ(readHexFile((dir + "/missing").c_str()), -1);
    EXPECT_EQ(readHexFile(dir.c_str()), -1);   // no regular file: never opened
}

TEST_F(FileTest, IntelHexReaderEmptiesTheListFirst) {
    ASSERT_EQ(readHexFile(file(record(0x8000, 0, {1, 2}) + END).c_str()), 0);
    // No freeSegmentList() stands between the two reads. A reader that appended would leave the
    // segment at 0x8000 in the list, and the comparison would find two.
    ASSERT_EQ(readHexFile(file(record(0x9000, 0, {3, 4}) + END).c_str()), 0);
    EXPECT_EQ(listed(), (Segments{{0x9000, {3, 4}}}));
}

TEST_F(FileTest, FullImageOfIntelHexIsOneSegment) {
    std::string          text;
    std::vector<uint8_t> image(0x10000);
    // 0x10000 does not fit into 16 bits, so the counter has 32; with 16 bits it would wrap to 0
    // and the loop would not end. It makes 4096 records.
    for (uint32_t a = 0; a < 0x10000; a += 16) {
        // The first byte goes up by one from record to record, 00 at 0x0000, 01 at 0x0010, so
        // neighbouring records that were swapped or lost show up in the comparison. The pattern
        // repeats every 0x1000 bytes.
        std::vector<uint8_t> data = counting(16, static_cast<uint8_t>(a >> 4));
        std::copy(data.begin(), data.end(), image.begin() + a);
        text += record(static_cast<uint16_t>(a), 0, data);
    }
    ASSERT_EQ(readHexFile(file(text + END).c_str()), 0);
    Segments got = listed();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], (Segment{0x0000, image}));
    // A record running past the end of the full image is refused.
    EXPECT_EQ(readHexFile(file(text + record(0xFFF0, 0, counting(32)) + END).c_str()), HEX_FILE_PAST_END);
}

TEST_F(FileTest, ARecordRunningPastTheEndIsNamedByItsLine) {
    struct Case {
        const char* name;
        std::string text;
        const char* said;
    };
    const std::string c = record(0x8000, 0, {1, 2});
    // clang-format off
    const Case cases[] = {
        {"the first line", record(0xFFFF, 0, {1, 2}) + END, "ERROR: Intel HEX record in line 1 runs past 0xFFFF !\n"},
        {"after empty lines and CR LF ends", "\r\n" + c + "\r\n" + record(0xFFF8, 0, counting(9)) + END,
         "ERROR: Intel HEX record in line 4 runs past 0xFFFF !\n"},
        {"behind a segment base", c + ":020000020100FB\n" + record(0xF000, 0, {1}) + END,
         "ERROR: Intel HEX record in line 3 runs past 0xFFFF !\n"},
    };
    // clang-format on
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::string path = file(k.text);
        testing::internal::CaptureStderr();
        last_error = 0;
        EXPECT_EQ(MSP430_load(path.c_str()), -1);
        // The whole output is compared, so the named line has to appear once and first, with
        // nothing but the RET_ERR line after it.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(k.said) + "RET_ERR(3)\n");
        EXPECT_EQ(last_error, ERR_PARAMETER);
        freeSegmentList();
    }
}

// ---- TI-TXT ---------------------------------------------------------------------------

struct TxtCase {
    const char* name;
    std::string text;
    int         result;
    Segments    segments;
};

std::vector<TxtCase> txtCases() {
    // A full data line with its line feed. The case with 17 bytes cuts the line feed off to add
    // one more byte to the same line.
    const std::string sixteen = "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\n";
    // An address line opens a segment, and the data lines after it add to that segment until the
    // next address line. After the end line only empty lines and Ctrl-Z are taken; more data, a
    // second q or a data line after the Ctrl-Z fails the file. In the case with a NUL the length
    // 15 keeps the literal whole, and the blank after \0 keeps the following digits out of the
    // escape.
    return {
        {"two data lines after one address line make one segment",
         "@8000\n" + sixteen + "10 11 12 13\nq\n",
         0,
         {{0x8000, counting(20)}}},
        {"two address lines, the second listed first",
         "@8000\n01 02\n@3000\n03\nq\n",
         0,
         {{0x3000, {3}}, {0x8000, {1, 2}}}},
        {"one-digit bytes and both cases", "@1c00\nA b 0c Ff\nq\n", 0, {{0x1C00, {0x0A, 0x0B, 0x0C, 0xFF}}}},
        {"blanks between and around bytes, CR LF line ends", "  @1000 \r\n  01   02  \r\nq\r\n", 0, {{0x1000, {1, 2}}}},
        {"end line Q", "@1000\n01\nQ\n", 0, {{0x1000, {1}}}},
        {"empty lines after the end line", "@1000\n01\nq\n\n  \n", 0, {{0x1000, {1}}}},
        {"an address line directly before the end line gives a segment without bytes", "@3000\nq\n", 0, {{0x3000, {}}}},
        {"a lone @ is address 0", "@\n01\nq\n", 0, {{0x0000, {1}}}},
        {"bytes up to 0xFFFF", "@FFF0\n" + sixteen + "q\n", 0, {{0xFFF0, counting(16)}}},
        {"17 bytes on a line", "@8000\n" + sixteen.substr(0, sixteen.size() - 1) + " 10\nq\n", -1, {}},
        {"a data line before any address line", "01 02\n@8000\nq\n", -1, {}},
        {"an address of five hex digits", "@10000\n01\nq\n", -1, {}},
        {"an address that is not hexadecimal", "@80G0\n01\nq\n", -1, {}},
        {"a data piece of three digits", "@8000\n001\nq\n", -1, {}},
        {"a data piece that is not hexadecimal", "@8000\n0G\nq\n", -1, {}},
        {"no end line", "@8000\n01\n", -1, {}},
        {"a data line after the end line", "@8000\n01\nq\n02\n", -1, {}},
        {"a second end line", "@8000\n01\nq\nq\n", -1, {}},
        {"bytes beyond 0xFFFF", "@FFFF\n01 02\nq\n", -1, {}},
        {"a NUL inside a data line refuses the line", std::string("@8000\n01\0 02\nq\n", 15), -1, {}},
        // As DOS tools and hand edits write it.
        {"tabs between bytes", "@8000\n01\t02\t \t03\nq\n", 0, {{0x8000, {1, 2, 3}}}},
        {"lines indented and ended with tabs", "@8000\t\n\t01 02\t\n\tq\t\n", 0, {{0x8000, {1, 2}}}},
        {"a line of tabs is empty", "@8000\n\t\t\n01\nq\n\t\n", 0, {{0x8000, {1}}}},
        {"CR line ends alone", "@8000\r01 02\r\r@9000\r03\rq\r", 0, {{0x9000, {3}}, {0x8000, {1, 2}}}},
        {"CR LF line ends mixed with LF", "@8000\r\n01\n02\r\nq\r\n", 0, {{0x8000, {1, 2}}}},
        {"Ctrl-Z on a line after the end line", "@8000\r\n01\r\nq\r\n\x1a", 0, {{0x8000, {1}}}},
        {"Ctrl-Z right after the q", "@8000\n01\nq\x1a\x1a\n", 0, {{0x8000, {1}}}},
        {"Ctrl-Z before the end line", "@8000\n01\n\x1a\nq\n", -1, {}},
        {"a line after the Ctrl-Z", "@8000\n01\nq\n\x1a\n02\n", -1, {}},
    };
}

TEST_F(FileTest, TiTxtFilesReadAsTheirLinesSay) {
    for (const TxtCase& k : txtCases()) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(readTxtFile(file(k.text).c_str()), k.result);
        if (k.result == 0) { EXPECT_EQ(listed(), k.segments); }
        freeSegmentList();
    }
    EXPECT_EQ(readTxtFile((dir + "/missing").c_str()), -1);
    EXPECT_EQ(readTxtFile(dir.c_str()), -1);
}

TEST_F(FileTest, FullImageOfTiTxtIsOneSegmentAndNoMore) {
    std::string text = "@0\n";
    // 0x1000 lines of 16 bytes fill 0x0000 to 0xFFFF exactly. The q is left out of `text`, so that
    // the last check can add a byte before it.
    for (int line = 0; line < 0x1000; line++) text += "00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF\n";
    ASSERT_EQ(readTxtFile(file(text + "q\n").c_str()), 0);
    Segments got = listed();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].address, 0u);
    ASSERT_EQ(got[0].bytes.size(), 0x10000u);
    EXPECT_EQ(got[0].bytes[0xFFFF], 0xFF);
    // This one byte more would belong at 0x10000, and the whole read fails.
    EXPECT_EQ(readTxtFile(file(text + "00\nq\n").c_str()), -1);
}

// ---- lines longer than the line buffer, binary data -------------------------------------

// A line whose text does not fit the line buffer (1023 characters) is an error
// of the file, never read as pieces: a piece of a long line can be a valid
// record or data line of its own, or a split byte (" ...1" and "2" for 12).
TEST_F(FileTest, LinesLongerThanTheBufferAreErrorsOfTheFile) {
    // The cases count to the edge with these 15 characters: 1008 + 15 is 1023 and fits, 1009 + 15
    // is 1024 and does not. A TI-TXT line of 1021 blanks and "12" also has 1023; with 1022 blanks
    // the buffer would end between the 1 and the 2. Blanks and line ends after the text are
    // outside the count.
    const std::string hexRecord = ":02FFFE003412BB";   // 15 characters
    auto              blanks    = [](size_t n) { return std::string(n, ' '); };
    struct Case {
        const char* name;
        bool        hex;
        std::string text;
        int         result;
        Segments    segments;
    };
    // clang-format off
    const Case cases[] = {
        {"a record of exactly 1023 characters", true, blanks(1008) + hexRecord + "\n" + END, 0,
         {{0xFFFE, {0x34, 0x12}}}},
        {"a record of 1023 characters with CR LF", true, blanks(1008) + hexRecord + "\r\n" + END, 0,
         {{0xFFFE, {0x34, 0x12}}}},
        {"blanks after a record do not count", true, hexRecord + blanks(3000) + "\n" + END, 0,
         {{0xFFFE, {0x34, 0x12}}}},
        {"a record of 1024 characters", true, blanks(1009) + hexRecord + "\n" + END, HEX_FILE_INVALID_RECORD, {}},
        {"a record behind 1023 blanks", true, blanks(1023) + hexRecord + "\n" + END, HEX_FILE_INVALID_RECORD, {}},
        {"a long line of digits", true, ":" + std::string(5000, 'A') + "\n" + END, HEX_FILE_INVALID_RECORD, {}},
        {"the last line, without a line feed", true, hexRecord + "\n" + blanks(1013) + END.substr(0, 11),
         HEX_FILE_INVALID_RECORD, {}},
        {"a data line of exactly 1023 characters", false, "@8000\n" + blanks(1021) + "12\nq\n", 0,
         {{0x8000, {0x12}}}},
        {"blanks after a data line do not count", false, "@8000\n01 02" + blanks(3000) + "\r\nq\n", 0,
         {{0x8000, {1, 2}}}},
        {"a byte split by the buffer's end", false, "@8000\n" + blanks(1022) + "12\nq\n", -1, {}},
        {"a data line behind 1023 blanks", false, "@8000\n" + blanks(1023) + "01 02\nq\n", -1, {}},
        {"an address line behind 1023 blanks", false, "@8000\n01\n" + blanks(1023) + "@9000\n02\nq\n", -1, {}},
    };
    // clang-format on
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::string path = file(k.text);
        EXPECT_EQ(k.hex ? readHexFile(path.c_str()) : readTxtFile(path.c_str()), k.result);
        if (k.result == 0) { EXPECT_EQ(listed(), k.segments); }
        freeSegmentList();
        // The load reports the reader's code for a bad line.
        last_error = 0;
        EXPECT_EQ(MSP430_load(path.c_str()), k.result == 0 ? 0 : -1);
        // A long Intel HEX line keeps its own code, while the -1 of the TI-TXT reader turns into
        // ERR_FILE_IO. One of the files begins with 1023 blanks, and the expected code is still
        // the Intel HEX one, so detection has to find the ':' behind them.
        EXPECT_EQ(last_error, k.result == 0 ? 0 : k.hex ? HEX_FILE_INVALID_RECORD : ERR_FILE_IO);
        freeSegmentList();
    }
}

// A file without one data byte would PASS programming and verification having
// done nothing: the load refuses it with a line naming its kind, while the
// readers still take it as complete and empty.
TEST_F(FileTest, AFileWithoutADataByteIsReadButNotLoaded) {
    struct Case {
        const char* name;
        bool        hex;
        std::string text;
    };
    // clang-format off
    const Case cases[] = {
        {"the end record alone",                    true,  END},
        {"a data record of count 0",                true,  record(0x8000, 0, {}) + END},
        {"an address line alone",                   false, "@8000\nq\n"},
        {"two address lines without data",          false, "@8000\n@9000\nQ\n"},
    };
    // clang-format on
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::string path = file(k.text);
        // The file is complete, since it has its end record or end line, so the reader takes it;
        // the refusal below is the load's own decision.
        EXPECT_EQ(k.hex ? readHexFile(path.c_str()) : readTxtFile(path.c_str()), 0);
        freeSegmentList();
        last_error = 0;
        testing::internal::CaptureStderr();
        EXPECT_EQ(MSP430_load(path.c_str()), -1);
        std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(last_error, ERR_FILE_IO);
        EXPECT_EQ(said, std::string("ERROR: ") + (k.hex ? "Intel HEX" : "TI-TXT") + " file holds no data !\nRET_ERR(26)\n");
        freeSegmentList();
    }
    // One byte is enough.
    EXPECT_EQ(MSP430_load(file("@8000\n01\nq\n").c_str()), 0);
    EXPECT_EQ(listed(), (Segments{{0x8000, {1}}}));
}

TEST_F(FileTest, BinaryDataIsRefused) {
    std::string noise;
    // A fixed start value gives the same noise in each run, so a failure can be repeated.
    uint32_t    x = 12345;
    for (int i = 0; i < 200000; i++) {
        x = x * 1103515245u + 12345u;
        // The byte comes from bits 23 to 30, because the low bits of such a generator repeat after
        // short periods.
        noise += static_cast<char>(x >> 23);
    }
    // The leading ':' and the address line give the noise a valid beginning, so the readers meet
    // it as content of their own format.
    EXPECT_NE(readHexFile(file(":" + noise).c_str()), 0);
    EXPECT_NE(readTxtFile(file("@8000\n" + noise).c_str()), 0);
    // An end record follows here, so a missing end cannot be the reason for the failure: the code
    // has to name the bad record.
    EXPECT_EQ(readHexFile(file(":" + noise + "\n" + END).c_str()), HEX_FILE_INVALID_RECORD);
}

// ---- detection --------------------------------------------------------------------------

TEST_F(FileTest, FileKindComesFromTheFirstNonEmptyLine) {
    struct Case {
        const char* name;
        std::string text;
        int         kind;
        // Checked on a refusal only. ERR_FILE_TYPE means that the first non-empty line begins with
        // neither ':' nor '@', ERR_FILE_END that the file has no line with text at all.
        int         error;
    };
    // clang-format off
    const Case cases[] = {
        {"TI-TXT", "@8000\n01\nq\n", FILE_TYPE_TI_TXT, 0},
        {"Intel HEX", END, FILE_TYPE_INTEL_HEX, 0},
        {"empty and blank lines first", "\n   \r\n\n@8000\n", FILE_TYPE_TI_TXT, 0},
        {"leading blanks", "   :00000001FF\n", FILE_TYPE_INTEL_HEX, 0},
        {"a tab is no blank", "\t@8000\n", -1, ERR_FILE_TYPE},
        {"empty lines ended by a CR alone", "\r  \r@8000\r", FILE_TYPE_TI_TXT, 0},
        {"anything else", "q\n", -1, ERR_FILE_TYPE},
        {"empty file", "", -1, ERR_FILE_END},
        {"only blank lines", "\n  \n\r\n", -1, ERR_FILE_END},
    };
    // clang-format on
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        last_error = 0;
        EXPECT_EQ(DetectFileType(file(k.text).c_str()), k.kind);
        if (k.kind < 0) { EXPECT_EQ(last_error, k.error); }
    }
    EXPECT_EQ(DetectFileType((dir + "/missing").c_str()), -1);
    EXPECT_EQ(last_error, ERR_FILE_OPEN);
    EXPECT_EQ(DetectFileType(dir.c_str()), -1);
    EXPECT_EQ(last_error, ERR_FILE_OPEN);   // no regular file: never opened
}

// ---- pure line functions ------------------------------------------------------------------

TEST(TrimLine, RemovesLeadingBlanksAndTrailingLineEndsAndBlanks) {
    char a[] = "   :00 \r\n";
    EXPECT_STREQ(trimLine(a), ":00");
    // The tab stays, in line with detection, which refuses a file whose first line begins with a
    // tab.
    char b[] = "\t@8000";
    EXPECT_STREQ(trimLine(b), "\t@8000");
    char c[] = " \r\n ";
    EXPECT_STREQ(trimLine(c), "");
}

TEST(TxtDataLine, HoldsOneToSixteenBytes) {
    uint8_t  bytes[TXT_BYTES_PER_LINE];
    // Neither 0 nor the expected 3, so the check below proves that the parser has written the
    // count.
    uint32_t count = 99;
    EXPECT_EQ(parseTxtDataLine("1 22 ab", bytes, &count), 0);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(bytes[2], 0xAB);
    EXPECT_EQ(parseTxtDataLine("", bytes, &count), -1);
    EXPECT_EQ(parseTxtDataLine("0 1 2 3 4 5 6 7 8 9 A B C D E F 10", bytes, &count), -1);
}

// The phrase that says what is wrong with a line the reader refuses, and none
// for a line it takes.
TEST(FileLineFaults, SayWhatIsWrongWithTheLine) {
    struct Row {
        bool        hex;   // an Intel HEX record, else a TI-TXT data line
        const char* line;
        const char* fault;   // null: the line is valid
    };
    // Columns count from 1 and include the ':': in ":02FFFE0034G2BB" the G is character 12. One
    // fault is named even where there are two: with count 03 the checksum BB is wrong too (BA
    // would fit), and the phrase speaks of the length. The row with type 07 has a correct
    // checksum, B4, so the type is its single fault. Ten digits are the minimum because count,
    // address, type and checksum take 2 + 4 + 2 + 2.
    const Row rows[] = {
        {true, ":02FFFE003412BB", nullptr},
        {true, ":02FFFE003412BC", "the checksum is 0xBC, 0xBB makes the sum 0"},
        {true, ":03FFFE003412BB", "the record length says 3 data bytes, the record holds 2"},
        {true, ":02FFFE073412B4", "record type 0x07 is none of 00 to 05"},
        {true, ":02FFFE0034G2BB", "'G' in column 12 is no hex digit"},
        {true, "02FFFE003412BB", "a record begins with ':'"},
        {true, ":02FFFE003412B", "13 hex digits are no record (an even number, at least 10)"},
        {true, ":00000001", "8 hex digits are no record (an even number, at least 10)"},
        {false, "1 22 ab", nullptr},
        {false, "1 22 zb", "'z' in column 6 is no hex digit"},
        {false, "1 223", "\"223\" is more than one byte (two hex digits)"},
        {false, "0 1 2 3 4 5 6 7 8 9 A B C D E F 10", "a data line holds at most 16 bytes"},
        {false, "", "a data line holds 1 to 16 bytes"},
    };
    for (const Row& row : rows) {
        char        out[128];
        const char* fault = row.hex ? hexRecordFault(row.line, out, sizeof out) : txtDataLineFault(row.line, out, sizeof out);
        if (row.fault)
            EXPECT_STREQ(fault, row.fault) << row.line;
        else
            EXPECT_EQ(fault, nullptr) << row.line;
    }
}

}   // namespace
