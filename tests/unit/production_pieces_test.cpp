// The pure pieces of the result records and serial numbers: SHA-256 against
// the standard's known vectors, JSON strings that stay valid for any bytes,
// UTC time stamps across month, year and leap-day boundaries, the error-line
// test, and the counter file's line read and written back in its own form.
#include "production/pieces.h"
#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

// Feeds the data in steps of piece bytes and takes what is left in the last step: 55 bytes in
// pieces of 7 make seven full calls and one of 6. The piece must not be 0, or the loop would never
// advance. Empty data skips the loop, so the digest comes from begin and end alone. The 65 bytes
// hold 64 hex digits and the terminating zero.
std::string sha256_of(const std::string& data, size_t piece) {
    Sha256 h;
    sha256_begin(&h);
    for (size_t i = 0; i < data.size(); i += piece) sha256_add(&h, data.data() + i, std::min(piece, data.size() - i));
    char hex[65];
    sha256_end(&h, hex);
    return hex;
}

struct HashCase {
    std::string data;
    const char* digest;
};

// The published test vectors, and lengths around the padding's boundaries
// (55, 56 and 64 bytes), each fed whole and in pieces of 1 and 7 bytes.
TEST(Sha256, MatchesKnownVectorsHoweverTheBytesArrive) {
    const HashCase cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqr"
         "stu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const HashCase& c : cases) {
        // One more than the length hands everything over in a single call, and also keeps the step
        // above 0 for the empty string.
        for (size_t piece : {c.data.size() + 1, size_t(1), size_t(7)}) {
            if (c.data.size() > 100000 && piece < 100) continue;   // one way is enough for a million bytes
            EXPECT_EQ(sha256_of(c.data, piece), c.digest) << c.data.size() << " bytes in pieces of " << piece;
        }
    }
}

struct JsonCase {
    const char* label;
    std::string text;
    const char* json;
};

TEST(JsonString, EscapesWhatJsonForbidsAndKeepsUtf8) {
    const JsonCase cases[] = {
        {"plain", "prog_file app.hex", "\"prog_file app.hex\""},
        {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
        {"control characters and DEL", "\x01\x1b[2J\x7f", "\"\\u0001\\u001b[2J\\u007f\""},
        {"valid UTF-8 kept", "Gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80",
         "\"Gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80\""},
        {"lone continuation byte", "a\x80z", "\"a\\u0080z\""},
        {"cut sequence at the end", "a\xe2\x82", "\"a\\u00e2\\u0082\""},
        {"overlong form", "\xc0\xaf", "\"\\u00c0\\u00af\""},
        {"surrogate", "\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\""},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "\"\\u00f4\\u0090\\u0080\\u0080\""},
    };
    for (const JsonCase& c : cases) {
        std::string out;
        // The text goes in as a C string, so it ends at its first zero byte; no row can test a
        // zero inside a string.
        json_string(&out, c.text.c_str());
        EXPECT_EQ(out, c.json) << c.label;
    }
    // A null pointer must give the bare word null, without the quotes that would make it a JSON
    // string.
    std::string out;
    json_string_or_null(&out, nullptr);
    EXPECT_EQ(out, "null");
}

struct TimeCase {
    int64_t     us;
    const char* text;
};

// Microseconds are cut to milliseconds, not rounded: a remainder of 678999 prints as .678. Times
// before the epoch print as the epoch itself, as the row with -5 shows.
TEST(UtcTimeText, IsIso8601WithMillisecondsAcrossCalendarBoundaries) {
    const TimeCase cases[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {-5, "1970-01-01T00:00:00.000Z"},
        {1797643425678999, "2026-12-19T01:23:45.678Z"},
        {951868799999000, "2000-02-29T23:59:59.999Z"},   // a leap day of a century year
        {951868800000000, "2000-03-01T00:00:00.000Z"},
        {1709164800000000, "2024-02-29T00:00:00.000Z"},
        {4107542399000000, "2100-02-28T23:59:59.000Z"},   // 2100 has no leap day
        {4107542400000000, "2100-03-01T00:00:00.000Z"},
        {1830297599999000, "2027-12-31T23:59:59.999Z"},
    };
    for (const TimeCase& c : cases) {
        // Exactly the 24 characters of the stamp and the terminating zero. The returned pointer is
        // what gets compared, so the function must return the text as well as write it.
        char text[25];
        EXPECT_STREQ(utc_time_text(c.us, text), c.text) << c.us;
    }
}

struct ErrorLineCase {
    unsigned    level;
    const char* line;
    bool        error;
};

// Neither the level nor the wording is enough alone. A line ending in " !" is no error at level 3,
// nor at level 1 when it begins with WARNING: or INFO:, while "ERROR: interrupted by user" is one
// without the ending. A lone "!" is not.
TEST(ErrorLine, IsAFailureMessageAtAnErrorLevel) {
    const ErrorLineCase cases[] = {
        {0, "ERROR: Memory write failed !", true},
        {1, "MSP430_Memory: funcletProgram failed !", true},
        {2, "execute_command: Unknown command \"x\" !", true},
        {1, "ERROR: interrupted by user", true},
        {1, "WARNING: Missing PASS/FAIL log file name !", false},
        {1, "INFO: something !", false},
        {1, "[JTAG CMD FAIL]", false},
        {0, "Reading Memory: [0x1000] =  0x1234", false},
        {1, "RET_ERR(7)", false},
        {3, "extract_cmd_args: Filename is: a.hex !", false},
        {0, "!", false},
    };
    for (const ErrorLineCase& c : cases) EXPECT_EQ(is_error_line(c.level, c.line), c.error) << c.line;
}

// The text is a std::string so that a row can carry a zero byte: "10\0" is built with its length
// of 3.
struct CounterCase {
    std::string text;
    int         result;
    uint64_t    value;
    const char* next;   // the line written for value + 1
};

// The form read from the old line decides how the next is written. Leading zeros keep the width,
// so 000099 becomes 000100, and a number that outgrows its width gets longer, as 0xffffffff does.
// A 0X prefix is written back as 0x, while the upper-case digits stay upper case.
TEST(CounterLine, ReadsOneNumberAndWritesTheNextInTheSameForm) {
    const CounterCase cases[] = {
        {"1000\n", 0, 1000, "1001\n"},
        {"1000", 0, 1000, "1001\n"},
        {"  42 \r\n", 0, 42, "43\n"},
        {"000099\n", 0, 99, "000100\n"},
        {"0x1000\n", 0, 0x1000, "0x1001\n"},
        {"0x00ff\n", 0, 0xff, "0x0100\n"},
        {"0X00AF\n", 0, 0xaf, "0x00B0\n"},
        {"0xffffffff\n", 0, 0xffffffff, "0x100000000\n"},
        {"4294967296\n", 0, 4294967296, "4294967297\n"},   // read only to be refused as too wide
        {"4294967297\n", -1, 0, nullptr},
        {"", -1, 0, nullptr},
        {"\n", -1, 0, nullptr},
        {"0x\n", -1, 0, nullptr},
        {"12a\n", -1, 0, nullptr},
        {"-1\n", -1, 0, nullptr},
        {"1000\n1001\n", -1, 0, nullptr},
        {"1000\n\n", -1, 0, nullptr},
        {std::string("10\0", 3), -1, 0, nullptr},
        {"000000000000000000001\n", -1, 0, nullptr},
    };
    for (const CounterCase& c : cases) {
        uint64_t    value = 0;
        CounterForm form{};
        // The length is passed along with the bytes, so the parser sees the zero in "10\0" and
        // refuses it; read as a C string, that row would pass for 10.
        int         r = counter_parse(c.text.data(), c.text.size(), &value, &form);
        EXPECT_EQ(r, c.result) << c.text;
        // A refused line has no value or form to check, and its next is null. The test of r also
        // covers a row that was refused unexpectedly, which the line above has already reported.
        if (r != 0 || c.result != 0) continue;
        EXPECT_EQ(value, c.value) << c.text;
        EXPECT_EQ(counter_line(value + 1, form), c.next) << c.text;
    }
}

}   // namespace
