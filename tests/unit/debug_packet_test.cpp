// The GDB remote packet layer: received byte strings and the events and data
// they give (framing, checksums, acknowledgements, interrupts, run lengths,
// escapes kept for the binary handlers), framing of replies, binary escapes and
// hexadecimal fields.
#include "debug/gdb_packet.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// A packet's data framed with its correct checksum.
std::string framed(const std::string& data) {
    char sum[3];
    snprintf(sum, sizeof sum, "%02x", gdb_checksum(data.data(), data.size()));
    return "$" + data + "#" + sum;
}

// Events of a byte string, each packet event with its data: "P:data", "BAD",
// "LONG", "+", "-", "^C".
std::vector<std::string> events(const std::string& bytes) {
    static GdbReader         reader;
    std::vector<std::string> out;
    gdb_reader_init(&reader);
    for (char c : bytes) {
        switch (gdb_feed(&reader, uint8_t(c))) {
        case GDB_NONE: break;
        case GDB_PACKET: out.push_back("P:" + std::string(reader.data, reader.length)); break;
        case GDB_BAD_PACKET: out.push_back("BAD"); break;
        case GDB_LONG_PACKET: out.push_back("LONG"); break;
        case GDB_ACK: out.push_back("+"); break;
        case GDB_NACK: out.push_back("-"); break;
        case GDB_INTERRUPT: out.push_back("^C"); break;
        }
    }
    return out;
}

struct ReaderCase {
    const char*              name;
    std::string              bytes;
    std::vector<std::string> expected;
};

TEST(GdbReader, ByteStringsGiveTheirEvents) {
    const std::string too_long = "$" + std::string(GDB_PACKET_MAX + 1, 'a') + "#00";
    // clang-format off
    const ReaderCase cases[] = {
        // name                            bytes in                       events out
        { "stop question",                 "$?#3f",                       {"P:?"} },
        { "upper-case checksum digits",    "$OK#9A",                      {"P:OK"} },
        { "acks around packets",           "+$g#67-+",                    {"+", "P:g", "-", "+"} },
        { "wrong checksum",                "$g#68",                       {"BAD"} },
        { "checksum not hex",              "$g#6x",                       {"BAD"} },
        { "interrupt outside a packet",    "\x03",                        {"^C"} },
        { "0x03 inside a packet is data",  framed("m\x03"),               {"P:m\x03"} },
        { "noise outside is ignored",      "xyz\r\n" + framed("s"),       {"P:s"} },
        { "a new $ starts anew",           "$garbage$?#3f",               {"P:?"} },
        { "run length: 0 and 3 more",      framed("0* "),                 {"P:0000"} },
        { "run length in the middle",      framed("a1*\"b"),              {"P:a111111b"} },
        { "run mark with no character",    framed("*!"),                  {"BAD"} },
        { "run mark before the end",       "$0*#5a",                      {"BAD"} },
        { "escapes stay for the handler",  framed("X0,1:}]"),             {"P:X0,1:}]"} },
        { "escaped star is no run mark",   framed("X0,1:}*"),             {"P:X0,1:}*"} },
        { "escaped brace then a run",      framed("}}a* "),               {"P:}}aaaa"} },
        { "two packets back to back",      framed("qC") + framed("?"),    {"P:qC", "P:?"} },
        { "empty packet",                  "$#00",                        {"P:"} },
        { "longer than a packet may be",   too_long,                      {"BAD"} },
        { "too long, but whole",           framed(too_long.substr(1, GDB_PACKET_MAX + 1)), {"LONG"} },
    };
    // clang-format on
    for (const ReaderCase& c : cases) EXPECT_EQ(events(c.bytes), c.expected) << c.name;
}

TEST(GdbReader, ARunMayNotOverflowThePacket) {
    std::string data = std::string(GDB_PACKET_MAX - 2, 'a') + "*~";   // 97 more: past the end
    EXPECT_EQ(events(framed(data)), std::vector<std::string>{"LONG"});
}

TEST(GdbFrame, RepliesCarryTheirChecksum) {
    const struct {
        std::string data, expected;
    } cases[] = {
        {"OK", "$OK#9a"},
        {"", "$#00"},
        {"T05thread:1;", "$T05thread:1;#d7"},
        {"E01", "$E01#a6"},
    };
    for (const auto& c : cases) {
        char   out[64];
        size_t n = gdb_frame(c.data.data(), c.data.size(), out);
        EXPECT_EQ(std::string(out, n), c.expected);
    }
}

TEST(GdbEscape, SpecialBytesTravelEscapedAndComeBack) {
    const uint8_t in[] = {'a', '#', '$', '}', '*', 0x00, 0xFF};
    char          out[32];
    size_t        taken = 0;
    size_t        n     = gdb_escape(in, sizeof in, out, sizeof out, &taken);
    EXPECT_EQ(std::string(out, n), std::string("a}\x03}\x04}]}\x0a", 9) + std::string("\x00\xff", 2));
    EXPECT_EQ(taken, sizeof in);
    long back = gdb_unescape(out, n);
    ASSERT_EQ(back, long(sizeof in));
    EXPECT_EQ(std::string(out, size_t(back)), std::string(reinterpret_cast<const char*>(in), sizeof in));
}

TEST(GdbEscape, StopsBeforeAnEscapeThatDoesNotFit) {
    const uint8_t in[] = {'a', '#'};
    char          out[4];
    size_t        taken = 0;
    EXPECT_EQ(gdb_escape(in, 2, out, 2, &taken), 1u);
    EXPECT_EQ(taken, 1u);
    char lone[] = "ab}";
    EXPECT_EQ(gdb_unescape(lone, 3), -1);
}

TEST(GdbHex, FieldsConvertAndRefuseWhatIsNoHex) {
    uint8_t bytes[3];
    EXPECT_EQ(gdb_hex_decode("00fFa5", 3, bytes), 0);
    EXPECT_EQ(bytes[0], 0x00);
    EXPECT_EQ(bytes[1], 0xFF);
    EXPECT_EQ(bytes[2], 0xA5);
    EXPECT_EQ(gdb_hex_decode("0g", 1, bytes), -1);
    EXPECT_EQ(gdb_hex_decode("a", 1, bytes), -1);   // one digit short
    char text[8];
    EXPECT_EQ(gdb_hex_encode(bytes, 3, text), 6u);
    EXPECT_STREQ(text, "00ffa5");

    const struct {
        const char* text;
        int         max_digits;
        int         result;
        uint64_t    value;
        const char* rest;
    } numbers[] = {
        {"1f00,2", 4, 0, 0x1F00, ",2"}, {"FFFE", 4, 0, 0xFFFE, ""},
        {"10000", 4, -1, 0, "10000"},   // more digits than a 16-bit address has
        {",2", 4, -1, 0, ",2"},         {"0000000000001234", 16, 0, 0x1234, ""},
    };
    for (const auto& n : numbers) {
        const char* p     = n.text;
        uint64_t    value = 0;
        EXPECT_EQ(gdb_parse_hex(&p, n.max_digits, &value), n.result) << n.text;
        EXPECT_EQ(value, n.value) << n.text;
        EXPECT_STREQ(p, n.rest) << n.text;
    }
}

}   // namespace
