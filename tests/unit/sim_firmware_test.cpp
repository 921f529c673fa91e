// The USB adapter firmware fed line bytes directly: text commands, batch
// replies, fillers, pin codes, waits, processing as words arrive, bad input,
// the exchange count and the line faults.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sim/chip_internal.h"
#include "tests/unit/test_os.h"

namespace {

using Words = std::vector<uint32_t>;

// A scan command is three words: the command word, the number of bits and the value. It gets one
// reply word with the bits shifted out, so ir(0xFF) on a powered 4-wire chip in its default setup
// answers 0x91.
Words ir(uint32_t v) { return {0x11000001, 8, v}; }
Words dr(uint32_t v, uint32_t bits = 16) { return {0x11000003, bits, v}; }
// The high word travels first, and the reply is two words in the same order.
Words dr64(uint32_t hi, uint32_t lo) { return {0x11000008, 64, hi, lo}; }
Words get_pins() { return {0x11000004}; }
// A wait is answered with one word, whereas set_pin and filler get no reply; the expected reply
// counts below depend on this.
Words wait_us(uint32_t us) { return {0x11000006, us}; }
Words set_pin(uint32_t code, uint32_t level) { return {0x11000007, code, level}; }
Words filler() { return {0x11000000}; }

Words cat(std::initializer_list<Words> parts) {
    Words all;
    for (const Words& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The line carries each word with its highest byte first: 0x11000001 goes out as 11 00 00 01.
std::vector<uint8_t> bytes_of(const Words& w) {
    std::vector<uint8_t> b;
    for (uint32_t x : w)
        for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(x >> s));
    return b;
}

// Fewer than four bytes at the end are dropped. The test is written as i + 3 < size because size -
// 3 would wrap round to a huge number for an empty reply.
Words words_of(const std::vector<uint8_t>& b) {
    Words w;
    for (size_t i = 0; i + 3 < b.size(); i += 4)
        w.push_back((uint32_t(b[i]) << 24) | (uint32_t(b[i + 1]) << 16) | (uint32_t(b[i + 2]) << 8) | b[i + 3]);
    return w;
}

// The code for setting the supply pin is not its bit number in the get-pins reply: code 8 shows up
// as bit 4, the mask 0x10.
constexpr uint32_t PIN_CODE_VCC = 8;

// A file that cannot be opened gives "" just like an empty one. The character is held in an int so
// that a byte of 0xFF is not taken for EOF.
std::string slurp(const std::string& path) {
    std::string text;
    if (FILE* f = fopen(path.c_str(), "rb")) {
        for (int c; (c = fgetc(f)) != EOF;) text += char(c);
        fclose(f);
    }
    return text;
}

// Every test gets its own chip and firmware, already started without options by SetUp. The
// firmware acts on the chip it was initialised with, so tests send bytes to fw and then look at
// chip for time, power and pin state.
class FirmwareTest : public ::testing::Test {
protected:
    std::unique_ptr<SimChip>     chip = std::make_unique<SimChip>();
    std::unique_ptr<SimFirmware> fw   = std::make_unique<SimFirmware>();

    // Takes a list of options ended by a null pointer, and puts a program name in front as a
    // command line has. Calling it again within a test initialises the same two objects anew,
    // which also sets the counts in stats back to 0.
    void start(const char* const* args = nullptr) {
        std::vector<char*> argv{const_cast<char*>("qv16sim")};
        for (; args && *args; args++) argv.push_back(const_cast<char*>(*args));
        SimOptions o;
        char       err[128];
        ASSERT_EQ(sim_parse_options(int(argv.size()), argv.data(), &o, err, sizeof err), 0) << err;
        chip_init(chip.get(), &o);
        firmware_init(fw.get(), chip.get(), &o.faults);
    }
    void SetUp() override { start(); }

    // Works on the string's length, so zero bytes pass through, and does not report the line as
    // drained. That lets a test send half a line or mix text with command words.
    std::string raw(const std::string& s) {
        std::vector<uint8_t> out;
        firmware_input(fw.get(), reinterpret_cast<const uint8_t*>(s.data()), s.size(), &out);
        return std::string(out.begin(), out.end());
    }
    std::string text(const std::string& line) { return raw(line + "\r"); }
    // One batch as the host sends it, then the line runs dry.
    Words batch(const Words& w) {
        std::vector<uint8_t>       out;
        const std::vector<uint8_t> in = bytes_of(w);
        firmware_input(fw.get(), in.data(), in.size(), &out);
        // Tells the firmware that nothing more is on its way. This ends a batch that has had a
        // reply, so that the next one counts its block from word 0; a batch without replies stays
        // open.
        firmware_drained(fw.get());
        return words_of(out);
    }
    // The supply comes first, because a chip without power would not take part in the reset. The
    // set-pin batch has no reply and stays open until the text line ends it, so the two steps make
    // two exchanges.
    void power_up() {
        batch(set_pin(PIN_CODE_VCC, 1));
        text("jtag_reset");
    }
};

// ---- text commands ----------------------------------------------------------------

TEST_F(FirmwareTest, TextCommandsAreEchoedAndAnswered) {
    // The flag picks the last line of the answer; the echo comes first in both cases. Extra blanks
    // between and after the words are accepted, but upper case, surplus arguments and numbers that
    // are zero, negative or too large are not.
    struct Case {
        const char* line;
        bool        ok;
    };
    // clang-format off
    const Case cases[] = {
        {"jtag_select_driver 4wire", true},   {"jtag_select_driver 2wire", true},
        {"jtag_select_driver 2wire_pp", true}, {"jtag_select_driver 3wire", false},
        {"jtag_select_driver", false},         {"jtag_init", true},
        {"jtag_reset", true},                  {"jtag_reset now", false},
        {"jtag_select_frequency 100000", true}, {"jtag_select_frequency 0", false},
        {"jtag_select_frequency 12x", false},  {"jtag_select_frequency -5", false},
        {"jtag_select_frequency 99999999999", false}, {"JTAG_RESET", false},
        {"hello", false},                      {"jtag_select_driver  4wire ", true},
    };
    // clang-format on
    for (const Case& k : cases)
        EXPECT_EQ(text(k.line), std::string(k.line) + "\r\n" + (k.ok ? "OK\r\n" : "FAILED\r\n")) << k.line;
    // Refused lines count as well as accepted ones.
    EXPECT_EQ(fw->stats.text_commands, std::size(cases));
}

TEST_F(FirmwareTest, EmptyLinesGetNoAnswerAndOverlongLinesFail) {
    // The line feed after a carriage return is no line of its own, so hosts that end lines with
    // both get no extra answer.
    EXPECT_EQ(raw("\r\n\r"), "");
    const std::string long_line(1500, 'j');
    const std::string answer = text(long_line);
    // The echo stops at SIM_LINE_MAX characters, and the rest of the line is swallowed up to its
    // end.
    EXPECT_EQ(answer, long_line.substr(0, SIM_LINE_MAX) + "\r\nFAILED\r\n");
    EXPECT_EQ(text("jtag_init"), "jtag_init\r\nOK\r\n") << "the next line is read afresh";
}

TEST_F(FirmwareTest, FrequencySetsTheTckPeriodInVirtualTime) {
    power_up();
    text("jtag_select_frequency 1000000");
    const uint64_t t0 = chip->now_ns;
    batch(dr(0));
    // At 1 MHz a clock lasts 1000 ns. The 21 clocks are the 16 data bits and 5 that lead the TAP
    // into the scan and back to idle.
    EXPECT_EQ(chip->now_ns - t0, 21u * 1000);   // 21 clocks of 1 µs
    text("jtag_select_driver 2wire");
    const uint64_t t1 = chip->now_ns;
    batch(dr(0));
    EXPECT_EQ(chip->now_ns - t1, 3u * 21 * 1000) << "three TCK pulses per 2-wire clock";
}

// ---- batches --------------------------------------------------------------------------

TEST_F(FirmwareTest, BatchRepliesComeInCommandOrder) {
    power_up();
    batch(cat({ir(0x09), dr(0x1234)}));   // IR_MEM_ADDR, address register 0x1234
    // With the two fillers the 64-bit scan takes words 12 to 15 and ends exactly on the 16-word
    // block. One more word before it would make it straddle the boundary and be refused.
    const Words r = batch(cat({ir(0x00), dr(0xAAAA), filler(), filler(), get_pins(), ir(0x09),
                               dr64(0xAABBCCDD, 0x11223344), wait_us(5), dr(0, 0)}));
    ASSERT_EQ(r.size(), 8u);
    EXPECT_EQ(r[0], 0x91u);
    EXPECT_EQ(r[1], 4u);             // CPU version
    EXPECT_EQ(r[2] & 0x10, 0x10u);   // VCC on
    EXPECT_EQ(r[3], 0x91u);
    EXPECT_EQ(r[4], 0x1234AABBu);   // 64 bits through a 16-bit register: capture first
    EXPECT_EQ(r[5], 0xCCDD1122u);
    EXPECT_EQ(r[6], 0u);   // the wait's reply carries nothing
    EXPECT_EQ(r[7], 0u);   // a scan of 0 bits
    // The 64-bit scan pushed 0x1234 out first and left its own last 16 bits, 0x3344, in the
    // address register; this scan fetches them.
    EXPECT_EQ(batch(cat({ir(0x09), dr(0)})), (Words{0x91, 0x3344}));
}

// ---- block rule -----------------------------------------------------------------------

// Each case is sent as the host would: pieces separated by `drain` run dry in
// between (each is a batch of its own when it has a reply); the rest joins.
TEST_F(FirmwareTest, CommandsStraddlingABlockAreRefused) {
    const Words five_dr = cat({dr(1), dr(2), dr(3), dr(4), dr(5)});   // words 0-14
    // Compared with each word in the loop below, so no case may use this value as real data.
    const Words drain   = {0xDEADBEEF};                               // marker, not sent
    // A refused command loses its words up to the boundary, and those beyond it are read as
    // unknown words. In the case without a drain, the sixth DR starts at word 15: that word is
    // skipped, its bit count and value are the 2 unknown words, and 9 of 10 scans answer. In the
    // last case the IR at word 15 fits only if the block began after the set pin; counted from
    // there the final DR starts at word 15 too, and is refused.
    struct Case {
        const char* what;
        Words       sent;
        size_t      replies;
        uint64_t    violations, unknown;
    };
    // clang-format off
    const Case cases[] = {
        {"a command ending on the boundary", cat({five_dr, get_pins()}), 6, 0, 0},
        {"IR at word 14: words 14-15 skipped, its value a stray word, then the DR",
         cat({dr(1), dr(2), dr(3), dr(4), get_pins(), get_pins(), ir(0xFF), dr(6)}), 7, 1, 1},
        {"DR64 at word 13", cat({dr(1), dr(2), dr(3), dr(4), get_pins(), dr64(1, 2)}), 5, 1, 1},
        {"wait at word 15: its operand a stray word", cat({five_dr, wait_us(1)}), 5, 1, 1},
        {"get pins at word 15", cat({five_dr, get_pins()}), 6, 0, 0},
        {"fillers up to the boundary", cat({five_dr, filler(), ir(0xFF)}), 6, 0, 0},
        {"a new batch begins a new block", cat({five_dr, drain, five_dr}), 10, 0, 0},
        {"without the drain the second batch straddles", cat({five_dr, five_dr}), 9, 1, 2},
        {"set pins need no reply: the batch after them counts from their end",
         cat({set_pin(5, 2), set_pin(5, 2), set_pin(5, 2), set_pin(5, 2), set_pin(5, 2), five_dr}), 5, 0, 0},
        {"an origin a command has ruled out stays out",
         cat({set_pin(5, 2), dr(1), dr(2), dr(3), get_pins(), get_pins(), get_pins(), ir(0xFF), dr(4)}), 7, 1, 2},
    };
    // clang-format on
    for (const Case& k : cases) {
        // A fresh start for each case, so that the counts compared below belong to this case
        // alone.
        start();
        power_up();
        size_t replies = 0;
        Words  piece;
        auto   send = [&] {
            replies += batch(piece).size();
            piece.clear();
        };
        for (uint32_t w : k.sent) {
            if (w == drain[0])
                send();
            else
                piece.push_back(w);
        }
        // The last piece has no marker after it and would otherwise never be sent.
        send();
        EXPECT_EQ(replies, k.replies) << k.what;
        EXPECT_EQ(fw->stats.block_violations, k.violations) << k.what;
        EXPECT_EQ(fw->stats.unknown_words, k.unknown) << k.what;
        EXPECT_EQ(text("jtag_reset"), "jtag_reset\r\nOK\r\n") << k.what << ": a text line after it";
    }
}

TEST_F(FirmwareTest, ShiftOfMoreThanThirtyTwoBitsKeepsTheLowBits) {
    power_up();
    batch(cat({ir(0x09), dr(0xBEEF)}));
    // 40 bits: the value word is bits 31..0, bits 39..32 shift in as 0.
    const Words r = batch(cat({ir(0x09), dr(0x12345678, 40)}));
    // The register's old 0xBEEF leaves first, followed by 00 12 34 from the value. Of these 40
    // bits the reply keeps the low 32, which drops the BE. The register is left with 0x5678, as
    // the next scan shows.
    EXPECT_EQ(r[1], 0xEF001234u);
    EXPECT_EQ(batch(cat({ir(0x09), dr(0)}))[1], 0x5678u);
}

TEST_F(FirmwareTest, PinCodesSetAndReadTheirLines) {
    struct Case {
        uint32_t code;
        int      bit;
        bool     z_reads_high;
    };
    // clang-format off
    const Case cases[] = {
        // code  get bit  Z reads
        {0, 0, true},    // TCK
        {1, 1, true},    // TMS
        {2, 2, true},    // TDI
        {3, 3, true},    // adapter pin 5
        {5, 5, true},    // RST
        {6, 6, true},    // adapter pin 6
        {7, 7, true},    // adapter pin 7
        {8, 4, false},   // VCC
    };
    // clang-format on
    for (const Case& k : cases) {
        // Level 1 drives the line high, 0 drives it low and 2 lets go of it. A released signal
        // line reads high, but a released supply reads low.
        for (uint32_t level : {1u, 0u, 2u}) {
            batch(set_pin(k.code, level));
            const bool high = level == 1 || (level == 2 && k.z_reads_high);
            EXPECT_EQ((batch(get_pins())[0] >> k.bit) & 1, uint32_t(high)) << "code " << k.code << " level " << level;
        }
    }
    // The loop left the supply released, so it has to be switched on again here.
    batch(set_pin(8, 1));
    EXPECT_TRUE(chip->powered);
    batch(set_pin(5, 0));
    EXPECT_TRUE(chip->rst_low);
    batch(set_pin(5, 2));
    EXPECT_FALSE(chip->rst_low);
    // Taken before the two bad commands, which must change no line at all.
    const uint32_t before = batch(get_pins())[0];
    batch(set_pin(4, 1));   // no such pin code
    batch(set_pin(8, 7));   // no such level
    EXPECT_EQ(batch(get_pins())[0], before);
}

TEST_F(FirmwareTest, TckSetByPinClocksTheTap) {
    power_up();
    // Select-DR, Select-IR, Test-Logic-Reset by three TMS-high clocks on the pins.
    batch(set_pin(1, 1));
    // A clock needs both edges: without the return to low, the next write of 1 would be no rising
    // edge.
    for (int i = 0; i < 3; i++) batch(cat({set_pin(0, 1), set_pin(0, 0)}));
    EXPECT_EQ(chip->tap.state, TAP_TEST_LOGIC_RESET);
}

TEST_F(FirmwareTest, WaitsAdvanceVirtualTimeUpToTheirLimit) {
    const uint64_t t0 = chip->now_ns;
    batch(wait_us(20000));
    EXPECT_EQ(chip->now_ns - t0, 20000000u);
    batch(wait_us(0xFFFFFFFF));
    // In nanoseconds: 20 ms from the first wait and 10 s from the second, although the second
    // asked for more than an hour.
    EXPECT_EQ(chip->now_ns - t0, 20000000u + 10000000000u) << "cut to 10 s";
}

// Settle waits: those from the supply switching on to the next TCK clock; not
// those before it, after a clock, or with the supply off.
TEST_F(FirmwareTest, SettleWaitsAreTheWaitsFromPowerOnToTheFirstClock) {
    batch(wait_us(1000));   // unpowered
    batch(cat({set_pin(PIN_CODE_VCC, 1), wait_us(20000), wait_us(20000)}));
    batch(wait_us(10000));
    // The sum of 20000, 20000 and 10000: settling goes on across batches, and the 1000 before
    // power is left out.
    EXPECT_EQ(fw->stats.settle_waits_us, 50000u);
    text("jtag_reset");   // clocks TCK
    batch(wait_us(20000));
    batch(set_pin(PIN_CODE_VCC, 1));   // already on: no new settle
    batch(wait_us(20000));
    EXPECT_EQ(fw->stats.settle_waits_us, 50000u);
    batch(cat({set_pin(PIN_CODE_VCC, 0), wait_us(5000), set_pin(PIN_CODE_VCC, 1), wait_us(7000)}));
    // Switching off and on opens a new settle period. Only the 7000 after the supply returns is
    // added, not the 5000 spent without it.
    EXPECT_EQ(fw->stats.settle_waits_us, 57000u);
    batch(cat({set_pin(0, 1), set_pin(0, 0), wait_us(3000)}));   // TCK by its pin ends it too
    EXPECT_EQ(fw->stats.settle_waits_us, 57000u);
}

TEST_F(FirmwareTest, UnpoweredTargetAnswersOnes) {
    text("jtag_reset");
    // Each reply is cut to the width of its scan, so 8 bits give 0xFF and 16 give 0xFFFF.
    EXPECT_EQ(batch(cat({ir(0xFF), dr(0x1234)})), (Words{0xFF, 0xFFFF}));
}

TEST_F(FirmwareTest, RepliesGoOutAsSoonAsEachCommandIsComplete) {
    power_up();
    const std::vector<uint8_t> in = bytes_of(cat({ir(0x00), dr(0xAAAA)}));
    std::vector<uint8_t>       out;
    for (size_t i = 0; i < in.size(); i++) {
        firmware_input(fw.get(), &in[i], 1, &out);
        // Byte 11 is the last of the IR command's three words, so its reply must be out before any
        // byte of the DR has come in.
        if (i == 11) { EXPECT_EQ(words_of(out), Words{0x91}) << "answered before the batch is complete"; }
    }
    EXPECT_EQ(words_of(out), (Words{0x91, 4}));
}

TEST_F(FirmwareTest, TwoWireDriverReachesOnlyATwoWireChip) {
    const char* two[] = {"--wires", "2", nullptr};
    start(two);
    power_up();
    EXPECT_NE(batch(ir(0xFF))[0], 0x91u) << "4-wire clocks on a 2-wire chip";
    text("jtag_select_driver 2wire");
    // Changing the driver alone is not enough. The supply has to go off and on with the 2-wire
    // driver already selected, and power_up then resets the TAP through that driver.
    batch(set_pin(PIN_CODE_VCC, 0));   // the chip counts the time slots from power-up
    power_up();
    EXPECT_EQ(batch(cat({ir(0x00), dr(0xAAAA)})), (Words{0x91, 4}));
}

// ---- bad input ------------------------------------------------------------------------

TEST_F(FirmwareTest, UnknownAndStrayWordsAreSkippedWithoutReply) {
    power_up();
    const Words r = batch(cat({ir(0xFF), {0x11000005}, {0x11AB0003}, {0x00000010}, {0xFFFFFFFF}, dr(0xAAAA)}));
    // With the instruction 0xFF the chip passes data through a single bit that starts at 0, so
    // 0xAAAA comes back one place to the right, as 0x5555. This also shows that the four bad words
    // did not disturb the scan after them.
    EXPECT_EQ(r, (Words{0x91, 0x5555}));
    EXPECT_EQ(fw->stats.unknown_words, 4u);
    EXPECT_EQ(text("jtag_init"), "jtag_init\r\nOK\r\n") << "text after a batch";
}

TEST_F(FirmwareTest, GarbageBeforeACommandWordIsDropped) {
    power_up();
    // An unfinished text line without its carriage return; the command word that follows discards
    // it and is still read from its own first byte.
    std::string                s   = "jtag_re";
    const std::vector<uint8_t> cmd = bytes_of(ir(0xFF));
    s.append(cmd.begin(), cmd.end());
    const std::string out = raw(s);
    EXPECT_EQ(words_of(std::vector<uint8_t>(out.begin(), out.end())), Words{0x91}) << "no echo, no FAILED";
}

TEST_F(FirmwareTest, ATruncatedCommandIsDroppedAndTheNextOneIsRead) {
    power_up();
    const std::vector<uint8_t> part = bytes_of(ir(0xFF));
    std::vector<uint8_t>       out;
    // Seven of twelve bytes: the command word and three bytes of the bit count.
    firmware_input(fw.get(), part.data(), 7, &out);
    firmware_drained(fw.get());
    EXPECT_TRUE(firmware_has_partial(fw.get()));
    // A drained line does not discard the piece by itself. Without this call the bytes of the next
    // command would be taken as the missing rest of the old one.
    firmware_drop_partial(fw.get());
    EXPECT_EQ(batch(ir(0xFF)), Words{0x91});
    EXPECT_EQ(fw->stats.dropped_partials, 1u);
}

TEST_F(FirmwareTest, ByteByByteArrivalGivesTheSameReplies) {
    power_up();
    const std::vector<uint8_t> in = bytes_of(cat({ir(0x00), dr(0xAAAA), get_pins(), dr64(1, 2)}));
    std::vector<uint8_t>       whole, split;
    firmware_input(fw.get(), in.data(), in.size(), &whole);
    firmware_drained(fw.get());   // the batch has answered: the next one begins a block
    for (uint8_t b : in) firmware_input(fw.get(), &b, 1, &split);
    // Five reply words: one each for the IR, the DR and the pins, and two for the 64-bit scan.
    EXPECT_EQ(whole.size(), 20u);
    EXPECT_EQ(words_of(whole)[1], words_of(split)[1]);
    EXPECT_EQ(whole.size(), split.size());
}

// ---- exchanges and faults -----------------------------------------------------------------

TEST_F(FirmwareTest, WordsWithoutReplyJoinTheNextExchange) {
    batch(set_pin(PIN_CODE_VCC, 1));
    EXPECT_EQ(fw->stats.exchanges, 0u);
    // The set pin sent before had no reply, so it and this scan together make one exchange.
    batch(ir(0xFF));
    EXPECT_EQ(fw->stats.exchanges, 1u);
    batch(set_pin(0, 0));
    text("jtag_reset");   // a text line ends the waiting batch first
    // The waiting set pin becomes exchange 2 when the text line arrives, and the text line itself
    // is exchange 3.
    EXPECT_EQ(fw->stats.exchanges, 3u);
    batch(set_pin(0, 0));
    firmware_closed(fw.get());
    EXPECT_EQ(fw->stats.exchanges, 4u);
    // The text line counts as an exchange but not as a batch, so four exchanges make three
    // batches.
    EXPECT_EQ(fw->stats.batches, 3u);
}

// Text lines and batches count alike: one of each uses up the two answers, and after that both
// kinds stay silent.
TEST_F(FirmwareTest, FaultSilentAfterStopsAnswering) {
    const char* args[] = {"--fault", "silent-after=2", nullptr};
    start(args);
    EXPECT_EQ(text("jtag_init"), "jtag_init\r\nOK\r\n");
    EXPECT_EQ(batch(ir(0xFF)).size(), 1u);
    EXPECT_EQ(text("jtag_init"), "");
    EXPECT_EQ(batch(ir(0xFF)).size(), 0u);
}

// Silence on a sign from outside: answered while the file is missing; once it
// exists, no request gets a reply, and the first one left unanswered (the one
// the host now waits for) is told in the file, only once.
TEST_F(FirmwareTest, FaultSilentOnGoesSilentOnceTheFileExists) {
    const std::string path = test_temp_file("qv16sim_silent_on_fw");   // made, then removed: the sign is that it exists
    ASSERT_FALSE(path.empty());
    std::remove(path.c_str());
    const std::string fault = "silent-on=" + path;
    const char*       args[] = {"--fault", fault.c_str(), nullptr};
    start(args);
    EXPECT_EQ(text("jtag_init"), "jtag_init\r\nOK\r\n");
    EXPECT_EQ(batch(ir(0xFF)).size(), 1u);
    // Creates the file empty, so that whatever it holds later was written by the firmware.
    fclose(fopen(path.c_str(), "wb"));
    EXPECT_EQ(batch(set_pin(0, 0)).size(), 0u);   // no reply wanted: nothing to tell
    EXPECT_EQ(slurp(path), "");
    EXPECT_EQ(batch(ir(0xFF)).size(), 0u);
    EXPECT_EQ(slurp(path), "silent\n");
    EXPECT_EQ(text("jtag_init"), "");
    EXPECT_EQ(slurp(path), "silent\n");
    std::remove(path.c_str());
}

TEST_F(FirmwareTest, FaultHangupAfterEndsTheLine) {
    const char* args[] = {"--fault", "hangup-after=1", nullptr};
    start(args);
    EXPECT_FALSE(fw->hangup);
    EXPECT_EQ(text("jtag_init"), "jtag_init\r\nOK\r\n");
    // Set once the last permitted answer has gone out, not when the next request comes in.
    EXPECT_TRUE(fw->hangup);
    EXPECT_EQ(text("jtag_init"), "");
}

TEST_F(FirmwareTest, FaultHangupAfterZeroAnswersNothing) {
    const char* args[] = {"--fault", "hangup-after=0", nullptr};
    start(args);
    EXPECT_EQ(text("jtag_init"), "");
    EXPECT_TRUE(fw->hangup);
}

TEST_F(FirmwareTest, FaultGarbageAfterGarblesLaterReplies) {
    const char* args[] = {"--fault", "garbage-after=2", nullptr};
    start(args);
    batch(set_pin(PIN_CODE_VCC, 1));                         // exchange 1 (a text line follows)
    EXPECT_EQ(text("jtag_reset"), "jtag_reset\r\nOK\r\n");   // exchange 2
    const Words r = batch(ir(0xFF));
    ASSERT_EQ(r.size(), 1u);
    // Garbled words are the true reply with a fixed pattern mixed in by exclusive or: 0x91 turns
    // into 0x5A5A5ACB. The number of words stays right, so a host cannot notice it by the length.
    EXPECT_EQ(r[0], 0x91u ^ 0x5A5A5A5Au);
    const std::string t = text("jtag_init");
    EXPECT_EQ(t.size(), strlen("jtag_init\r\nOK\r\n"));
    EXPECT_EQ(t.find("OK"), std::string::npos);
}

TEST_F(FirmwareTest, FaultTextFailedRefusesThatCommandOnly) {
    const char* args[] = {"--fault", "text-failed=jtag_sel", nullptr};
    start(args);
    EXPECT_EQ(text("jtag_select_frequency 100000"), "jtag_select_frequency 100000\r\nFAILED\r\n");
    EXPECT_EQ(text("jtag_reset"), "jtag_reset\r\nOK\r\n");
    // Only the answer is changed to FAILED: the frequency from the refused line is in force all
    // the same.
    EXPECT_EQ(fw->frequency_hz, 100000u);
}

TEST_F(FirmwareTest, FaultJtagIdReachesTheReplies) {
    const char* args[] = {"--fault", "jtag-id=89", nullptr};
    start(args);
    power_up();
    // The option's number is read as hexadecimal, so 89 means 0x89; without the fault this scan
    // answers 0x91.
    EXPECT_EQ(batch(ir(0xFF)), Words{0x89});
}

}   // namespace
