// Hexadecimal words, hex text of a bit width, and the argument kinds of the
// command table: what extract_cmd_args leaves in cmd_id and param.
#include "console/command_table.h"
#include "diag/diagnostics.h"
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// Sets the global debug_level for one scope and puts the old value back in the destructor, also
// when a failed ASSERT leaves the test early. Without it, the level of one test would decide which
// messages the next one sees.
struct LevelGuard {
    unsigned saved = debug_level;
    explicit LevelGuard(unsigned level) { debug_level = level; }
    ~LevelGuard() { debug_level = saved; }
};

// One call of hexString2int with the result, value and message it must give. The message is only
// the start of the line, because the rest depends on the word and the width.
struct HexCase {
    const char* text;
    unsigned    bits;
    int         result;
    uint64_t    value;     // when converted
    const char* message;   // on stderr at level 3, or "" for none
};

// FORMAT stands for a word that is no hexadecimal number, WIDTH for a proper number with too many
// significant digits. "12345g" at 16 bits breaks both rules and must be reported as FORMAT.
const char* const FORMAT = "ERROR: Wrong hex string format: ";
const char* const WIDTH  = "ERROR: Hex value ";

// clang-format off
const HexCase HEX_CASES[] = {
    // text                  bits  result value               message
    {"0x10",                 16,   0,     0x10,               ""},
    {"10",                   16,   0,     0x10,               ""},
    {"FfFf",                 16,   0,     0xffff,             ""},
    {"0xffff",               16,   0,     0xffff,             ""},
    {"0000000000ffff",       16,   0,     0xffff,             ""},    // leading zeros take no width
    {"",                     16,   -1,    0,                  FORMAT},   // an empty word (`""`) is no 0
    {"0X10",                 16,   -1,    0,                  FORMAT},   // upper-case X is no prefix
    {"0x",                   16,   -1,    0,                  FORMAT},   // too short for a prefix
    {"x",                    16,   -1,    0,                  FORMAT},
    {"0x0x10",               16,   -1,    0,                  FORMAT},   // only one prefix is skipped
    {"12g4",                 16,   -1,    0,                  FORMAT},
    {"c0o0",                 16,   -1,    0,                  FORMAT},
    {"-1",                   16,   -1,    0,                  FORMAT},
    {"1 ",                   16,   -1,    0,                  FORMAT},
    {"10000",                16,   -1,    0,                  WIDTH},
    {"123456",               16,   -1,    0,                  WIDTH},
    {"12345g",               16,   -1,    0,                  FORMAT},   // the format is checked first
    {"ff",                   8,    0,     0xff,               ""},
    {"100",                  8,    -1,    0,                  WIDTH},
    {"ffffffffffffffff",     64,   0,     0xffffffffffffffff, ""},
    {"0x0ffffffffffffffff",  64,   0,     0xffffffffffffffff, ""},
    {"10000000000000000",    64,   -1,    0,                  WIDTH},
    {"12345678123456789",    64,   -1,    0,                  WIDTH},
};
// clang-format on

TEST(HexString2Int, ConvertsOnlyWordsThatAreNumbersOfTheWidth) {
    // At level 3 errors are printed but the trace of a successful conversion is not, so good words
    // must leave stderr empty.
    LevelGuard level(3);
    for (const HexCase& c : HEX_CASES) {
        // A marker that shows whether the call wrote to the result. After a refused word it must
        // still be 0xdead, while the empty word converts and has to replace it with 0.
        uint64_t value = 0xdead;
        CaptureStderr();
        int         result = hexString2int(c.text, c.bits, &value);
        std::string err    = GetCapturedStderr();
        EXPECT_EQ(result, c.result) << "text \"" << c.text << "\"";
        EXPECT_EQ(value, c.result == 0 ? c.value : 0xdead) << "text \"" << c.text << "\"";
        if (c.message[0]) {
            // rfind with start position 0 can match only at the beginning, so this is a test for
            // the prefix.
            EXPECT_EQ(err.rfind(c.message, 0), 0u) << "text \"" << c.text << "\": " << err;
            // The first line end must also be the last character, so a refused word gives a single
            // message.
            EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line only: " << err;
        } else {
            EXPECT_EQ(err, "") << "text \"" << c.text << "\"";
        }
    }
}

// Pins the full text of both errors, captured together in call order. The second word contains an
// ESC byte, which must come out as the four visible characters \x1b so that a mistyped word cannot
// send control sequences to the terminal.
TEST(HexString2Int, NamesTheWordAndTheWidth) {
    LevelGuard level(3);
    uint64_t   value = 0;
    CaptureStderr();
    hexString2int("123456", 16, &value);
    hexString2int("1g\x1b[2J", 16, &value);
    EXPECT_EQ(GetCapturedStderr(), "ERROR: Hex value 123456 does not fit in 16 bits !\n"
                                   "ERROR: Wrong hex string format: 1g\\x1b[2J\n");
}

// A conversion that succeeds prints nothing at level 3, but at the level set here it leaves one
// line with the word as typed and the value read from it.
TEST(HexString2Int, TracesConversionAtLevelFive) {
    LevelGuard level(6);
    uint64_t   value = 0;
    CaptureStderr();
    hexString2int("0x1f", 16, &value);
    EXPECT_EQ(GetCapturedStderr(), "hexString2int: s=0x1f => x=0x1f\n");
}

// One call of int2hexString with the digits it must write and, where the value has more digits
// than the width allows, the part cut off at the top. For 8 bits and 0x1F3 the text is "f3" and
// the dropped part is 0x1.
struct Int2HexCase {
    int         bits;
    uint64_t    value;
    const char* text;
    const char* info;   // dropped part in the INFO line, or null
};

// clang-format off
const Int2HexCase INT2HEX_CASES[] = {
    {12, 0xABC,              "abc",               nullptr},
    {8,  0x1F3,              "f3",                "0x1"},
    {0,  0x5,                "",                  nullptr},
    {-3, 0x5,                "",                  nullptr},
    {1,  0x1,                "1",                 nullptr},
    {5,  0x3f,               "3f",                nullptr},   // two digits hold 8 bits
    {16, 0x1234,             "1234",              nullptr},
    {16, 0xfff1234,          "1234",              "0xfff"},
    {64, 0xffffffffffffffff, "ffffffffffffffff",  nullptr},
    {68, 0x1,                "00000000000000001", nullptr},   // digits beyond 64 bits are zeros
};
// clang-format on

TEST(Int2HexString, WritesCeilBitsOverFourDigits) {
    // The INFO line about dropped digits has to be visible here, so the level is higher than in
    // the tests of plain errors.
    LevelGuard level(5);
    for (const Int2HexCase& c : INT2HEX_CASES) {
        // Room for the longest case, 17 digits for 68 bits, and its closing NUL.
        char buffer[32];
        // With the buffer full of '#', the empty text expected for 0 and -3 bits can only come
        // from a NUL that the call itself wrote.
        memset(buffer, '#', sizeof buffer);
        CaptureStderr();
        // The width is rounded up to whole digits and only what lies beyond those digits counts as
        // dropped. 5 bits take two digits, so 0x3f is written in full without an INFO line
        // although it needs 6 bits.
        int2hexString(c.bits, buffer, c.value);
        std::string err = GetCapturedStderr();
        EXPECT_STREQ(buffer, c.text) << "bits " << c.bits;
        std::string info = c.info ? std::string("INFO: int2hexString: Skipped some MSB data ") + c.info + " !\n" : "";
        EXPECT_EQ(err, info) << "bits " << c.bits;
    }
}

// No buffer: nothing written and nothing said, not even of high bits it drops.
TEST(Int2HexString, NullBufferDoesNothing) {
    LevelGuard level(5);
    CaptureStderr();
    int2hexString(16, nullptr, 0xfff1234);
    EXPECT_EQ(GetCapturedStderr(), "");
}

// ---- extract_cmd_args -----------------------------------------------------------

std::string repeat(char c, size_t n) { return std::string(n, c); }

// One command line, already split into words, and the state extract_cmd_args must leave behind.
// The id and parameters are checked for refused lines too, so a row also fixes how far the parser
// got before it gave up.
struct ParseCase {
    std::vector<std::string> words;
    int                      outcome;
    // Stays the id of the named command when its arguments are refused, and is CMD_NONE only when
    // the first word is no command name.
    int                      id;
    uint16_t                 hex[3];
    // Compared with param[1] alone, the place of the 64-bit data word of "dr".
    uint64_t                 hex64;
    std::string              str;
    const char*              message;   // expected on stderr at level 4, or "" for none
};

// Provides a file that exists for the commands whose file name is opened during parsing, and a
// helper that calls the parser the way a split command line would.
class ExtractCmdArgs : public testing::Test {
protected:
    // The same name is written out in the "source" row of the table below, so the two must change
    // together. It is relative, so the file appears in the directory the test runs in.
    std::string existing = "console_parse_test.input";
    void        SetUp() override {
        // Creating an empty file is enough, since the parser's outcome depends on whether it can
        // be opened, not on what it holds.
        FILE* f = fopen(existing.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fclose(f);
    }
    void TearDown() override { unlink(existing.c_str()); }

    // Builds an argument list from the words and returns the outcome. What was parsed is then read
    // from the globals cmd_id and param, which the next call overwrites, so a test must check them
    // before it parses again.
    static int parse(const std::vector<std::string>& words) {
        // The parser takes writable char pointers, so it gets copies and the expected words stay
        // untouched. The copies end with this function, after the parser has returned.
        std::vector<std::string> copies = words;
        std::vector<char*>       argv;
        for (std::string& w : copies) argv.push_back(w.data());
        // Ends the list with a null pointer that is not part of the count passed below.
        argv.push_back(nullptr);
        return extract_cmd_args((int)words.size(), argv.data());
    }
};

TEST_F(ExtractCmdArgs, ConvertsEveryArgumentKind) {
    const std::string name255 = repeat('n', 255), name256 = repeat('n', 256);
    const std::string text255 = repeat('t', 254);   // with its blank: 255 characters
    // clang-format off
    const ParseCase cases[] = {
        // words                                   outcome           id  hex                   hex64   str      message
        {{"help"},                                 ARGS_OK,          55, {0, 0, 0},            0,      "",      ""},
        {{"help", "rmem"},                         ARGS_OK,          55, {0, 0, 0},            0,      "rmem",  "extract_cmd_args: Name is: rmem !\n"},
        {{"rmem", "0x1000", "10"},                 ARGS_OK,          21, {0x1000, 0x10, 0},    0,      "",      ""},
        {{"rmem", "1000", "0x10"},                 ARGS_OK,          21, {0x1000, 0x10, 0},    0,      "",      ""},
        {{"rreg", "f"},                            ARGS_OK,          16, {0xf, 0, 0},          0,      "",      ""},
        {{"set_pin", "1", "2"},                    ARGS_OK,          12, {1, 2, 0},            0,      "",      ""},
        {{"dr", "40", "2345678123456789"},         ARGS_OK,          42, {0x40, 0, 0},         0x2345678123456789, "", ""},
        {{"dr", "10", "1234"},                     ARGS_OK,          42, {0x10, 0, 0},         0x1234, "",      ""},
        {{"wmem", "1100", "1234", "0"},            ARGS_OK,          22, {0x1100, 0x1234, 0},  0,      "",      ""},
        {{"wmemb", "1100", "1ff", "3"},            ARGS_OK,          24, {0x1100, 0x1ff, 3},   0,      "",      ""},
        {{"open", "ttyACM0"},                      ARGS_OK,           0, {0, 0, 0},            0,      "ttyACM0", "extract_cmd_args: Name is: ttyACM0 !\n"},
        {{"open", name255},                        ARGS_OK,           0, {0, 0, 0},            0,      name255, ""},
        {{"open", name256},                        ARGS_FAILED,       0, {0, 0, 0},            0,      "",      "extract_cmd_args: Name too long !\n"},
        {{"source", "console_parse_test.input"},   ARGS_OK,          45, {0, 0, 0},            0,      "console_parse_test.input",
                                                   "extract_cmd_args: Filename is: console_parse_test.input !\n"},
        {{"prog_file", "no_such_file.hex"},        ARGS_CANNOT_OPEN, 38, {0, 0, 0},            0,      "no_such_file.hex", ""},
        {{"source", "."},                          ARGS_CANNOT_OPEN, 45, {0, 0, 0},            0,      ".",     ""},   // a folder
        {{"verify_file", name256},                 ARGS_FAILED,      40, {0, 0, 0},            0,      "",      "extract_cmd_args: Filename too long !\n"},
        {{"read_file", "1000", "10", "/no/dir/x.hex"}, ARGS_OK,      39, {0x1000, 0x10, 0},    0,      "/no/dir/x.hex", ""},
        {{"read_file", "1000", "10", name256},     ARGS_FAILED,      39, {0x1000, 0x10, 0},    0,      "",      "extract_cmd_args: Filename too long !\n"},
        {{"print"},                                ARGS_OK,          47, {0, 0, 0},            0,      "",      ""},
        {{"print", "a", "b"},                      ARGS_OK,          47, {0, 0, 0},            0,      "a b ",  ""},
        {{"print", text255},                       ARGS_OK,          47, {0, 0, 0},            0,      text255 + " ", ""},
        {{"print", text255, "x"},                  ARGS_FAILED,      47, {0, 0, 0},            0,      text255 + " ", "extract_cmd_args: String too long !\n"},
        {{"print", repeat('t', 255)},              ARGS_FAILED,      47, {0, 0, 0},            0,      "",      "extract_cmd_args: String too long !\n"},
        {{"quit"},                                 ARGS_OK,          54, {0, 0, 0},            0,      "",      ""},
        {{"exit"},                                 ARGS_OK,          54, {0, 0, 0},            0,      "",      ""},
        // numbers that do not convert or do not fit: refused, the handler must not run
        {{"rreg", "12345"},                        ARGS_BAD_NUMBER,  16, {0, 0, 0},            0,      "",      "ERROR: Hex value 12345 does not fit in 16 bits !\n"},
        {{"wmem", "1c00", "12g4", "1"},            ARGS_BAD_NUMBER,  22, {0x1c00, 0, 0},       0,      "",      "ERROR: Wrong hex string format: 12g4\n"},
        {{"wmem", "1c00", "123456", "1"},          ARGS_BAD_NUMBER,  22, {0x1c00, 0, 0},       0,      "",      "ERROR: Hex value 123456 does not fit in 16 bits !\n"},
        {{"rmem", "0", "10000"},                   ARGS_BAD_NUMBER,  21, {0, 0, 0},            0,      "",      "does not fit in 16 bits"},
        {{"erase_mpage", "c0o0"},                  ARGS_BAD_NUMBER,  36, {0, 0, 0},            0,      "",      "ERROR: Wrong hex string format: c0o0\n"},
        {{"dr", "10", "12345678123456789"},        ARGS_BAD_NUMBER,  42, {0x10, 0, 0},         0,      "",      "does not fit in 64 bits"},
        {{"dr", "1g", "1"},                        ARGS_BAD_NUMBER,  42, {0, 0, 0},            0,      "",      "ERROR: Wrong hex string format: 1g\n"},
        {{"read_file", "1000", "0X10", "x.hex"},   ARGS_BAD_NUMBER,  39, {0x1000, 0, 0},       0,      "",      "ERROR: Wrong hex string format: 0X10\n"},
        {{"debug", "0x"},                          ARGS_BAD_NUMBER,  46, {0, 0, 0},            0,      "",      "ERROR: Wrong hex string format: 0x\n"},
        // wrong word counts: the name matched, no row of it takes the count
        {{"rreg"},                                 ARGS_FAILED,      16, {0, 0, 0},            0,      "",      ""},
        {{"rmem", "1000"},                         ARGS_FAILED,      21, {0, 0, 0},            0,      "",      ""},
        {{"close", "x"},                           ARGS_FAILED,       1, {0, 0, 0},            0,      "",      ""},
        {{"dr", "10"},                             ARGS_FAILED,      42, {0, 0, 0},            0,      "",      ""},
        {{"source"},                               ARGS_FAILED,      45, {0, 0, 0},            0,      "",      ""},
        // not command names
        {{"HELP"},                                 ARGS_OK,          CMD_NONE, {0, 0, 0},      0,      "",      ""},
        {{"Print", "x"},                           ARGS_OK,          CMD_NONE, {0, 0, 0},      0,      "",      ""},
        {{"category"},                             ARGS_OK,          CMD_NONE, {0, 0, 0},      0,      "",      ""},
        {{"#x"},                                   ARGS_OK,          CMD_NONE, {0, 0, 0},      0,      "",      ""},
    };
    // clang-format on
    LevelGuard level(4);
    for (const ParseCase& c : cases) {
        std::string line;
        for (const std::string& w : c.words) line += w.substr(0, 20) + " ";
        CaptureStderr();
        int         outcome = parse(c.words);
        std::string err     = GetCapturedStderr();
        EXPECT_EQ(outcome, c.outcome) << line;
        EXPECT_EQ(cmd_id, c.id) << line;
        for (int i = 0; i < 3; i++) EXPECT_EQ(param[i].hex, c.hex[i]) << line << " hex " << i;
        EXPECT_EQ(param[1].hex64, c.hex64) << line;
        EXPECT_EQ(param[0].str, c.str) << line;
        if (c.message[0]) { EXPECT_NE(err.find(c.message), std::string::npos) << line << ": " << err; }
    }
}

// The first command fills three numbers and the second only a string, so any number still set
// afterwards would be stale. The unknown name at the end must clear too, as the "x" of "open"
// would otherwise still be there.
TEST_F(ExtractCmdArgs, ClearsParametersOfThePreviousCommand) {
    parse({"wmem", "1", "2", "3"});
    parse({"open", "x"});
    EXPECT_EQ(param[0].hex, 0);
    EXPECT_EQ(param[2].hex, 0);
    parse({"nosuch"});
    EXPECT_EQ(cmd_id, CMD_NONE);
    EXPECT_STREQ(param[0].str, "");
}

// Every help text of a command row puts "- " in columns 26 and 27.
TEST(CommandTable, SynopsesArePaddedTo26Characters) {
    int rows = 0;
    for (const CommandRow* row = command_table; row->name; row++, rows++) {
        if (strcmp(row->name, "category") == 0) {
            EXPECT_EQ(row->id, CMD_NONE);
            continue;
        }
        ASSERT_GE(strlen(row->help), 28u) << row->name;
        EXPECT_EQ(std::string(row->help + 26, 2), "- ") << row->name;
        EXPECT_NE(row->help[25], '-') << row->name;
    }
    EXPECT_EQ(rows, 58);   // the table's 52, help <command>, the three rows of the serial number commands, gdb_server,
                           // program
}

}   // namespace
