// Serial link to the USB adapter: port names, opening, text commands and raw
// exchanges against a fake adapter on a pseudo-terminal.
#include "adapter/serial_link.h"
#include "adapter_fake_adapter.h"
#include "platform/clock.h"
#include <chrono>

// A row whose serial is 0 carries nullptr as its normalised name, because the loop below never
// normalises an address that was not recognised.
struct NameCase {
    const char* address;
    int         serial;
    const char* normalised;   // after normalize_serial_port_name (serial names only)
};

// clang-format off
static const NameCase NAME_CASES[] = {
    // address                 serial  normalised
    {"com3",                   1,      "\\\\.\\com3"},
    {"COM3",                   1,      "\\\\.\\com3"},
    {"Com3",                   1,      "\\\\.\\com3"},
    {"COM12",                  1,      "\\\\.\\com12"},
    {"\\\\.\\COM7",            1,      "\\\\.\\COM7"},
    {"ttyS1",                  1,      "/dev/ttyS1"},
    {"ttyUSB0",                1,      "/dev/ttyUSB0"},
    {"TTYusb0",                1,      "/dev/TTYusb0"},
    {"/dev/ttyACM0",           1,      "/dev/ttyACM0"},
    {"/dev/pts/3",             1,      "/dev/pts/3"},
    {"/dev/serial/by-id/x",    1,      "/dev/serial/by-id/x"},
    {"0x378",                  0,      nullptr},
    {"1",                      0,      nullptr},
    {"co",                     0,      nullptr},
    {"",                       0,      nullptr},
    {"sim",                    0,      nullptr},
    {"/dev/parport0",          0,      nullptr},
    {"\\\\.\\com",             0,      nullptr},   // shorter than "/dev/tty", tried before it
};
// clang-format on

TEST(SerialPortName, RecognisesAndNormalisesTheSerialForms) {
    for (const NameCase& c : NAME_CASES) {
        EXPECT_EQ(is_serial_port_name(c.address), c.serial) << c.address;
        if (!c.normalised) continue;
        // The name is rewritten in place, so each row gets a writable copy of its own, with the
        // full PORT_ADDRESS_SIZE as room for the prefix to grow into.
        char buffer[PORT_ADDRESS_SIZE] = {};
        std::snprintf(buffer, sizeof buffer, "%s", c.address);
        normalize_serial_port_name(buffer);
        EXPECT_STREQ(buffer, c.normalised) << c.address;
    }
}

// Both addresses are 255 characters long before normalising. Adding "/dev/" would make 260 of the
// first, and the four-character device prefix 259 of the second. The expected length is the last
// index of the buffer, so the tail is lost but the terminator stays inside.
TEST(SerialPortName, NormalisedAddressIsCutToTheBuffer) {
    for (const char* prefix : {"tty", "com"}) {
        char        buffer[PORT_ADDRESS_SIZE];
        std::string address = std::string(prefix) + std::string(252, 'a');
        std::snprintf(buffer, sizeof buffer, "%s", address.c_str());
        normalize_serial_port_name(buffer);
        EXPECT_EQ(std::strlen(buffer), PORT_ADDRESS_SIZE - 1) << prefix;
    }
}

// Opening can fail at two stages, and the log line tells which. The first two names cannot be
// opened at all. /dev/null does open but is not a terminal, so reading its line settings fails,
// and avr_OpenPort still has to return null.
TEST(SerialOpen, FailuresAreLoggedAndGiveNull) {
    struct Case {
        const char* address;
        const char* line;
    };
    // clang-format off
    const Case cases[] = {
        {"/dev/ttyNoSuchPort", "CreateFile failed on /dev/ttyNoSuchPort."},
        {"\\\\.\\com0",        "CreateFile failed on \\\\.\\com0."},
        {"/dev/null",          "GetCommState failed on /dev/null."},
    };
    // clang-format on
    for (const Case& c : cases) {
        // The log keeps growing across cases, so its size is noted first and only text added after
        // that point is searched. Otherwise a line from an earlier case could satisfy this one.
        size_t from = link_log_text().size();
        EXPECT_EQ(avr_OpenPort(c.address), nullptr) << c.address;
        EXPECT_TRUE(has_line(log_lines_since(from), c.line)) << c.address;
    }
}

// The second open must fail while `first` is held, and the third shows that serial_close gives the
// port up again. The fake keeps running throughout, so only the close can make the difference.
TEST(SerialOpen, PortInUseCannotBeOpenedAgainUntilClosed) {
    FakeAdapter fake;
    fake.start();
    SerialPort* first = avr_OpenPort(fake.path());
    ASSERT_NE(first, nullptr);
    size_t from = link_log_text().size();
    EXPECT_EQ(avr_OpenPort(fake.path()), nullptr);
    EXPECT_TRUE(has_line(log_lines_since(from), std::string("CreateFile failed on ") + fake.path() + "."));
    serial_close(first);
    SerialPort* again = avr_OpenPort(fake.path());
    EXPECT_NE(again, nullptr);
    serial_close(again);
}

class SerialLinkTest : public ::testing::Test {
protected:
    // The fake outlives the port: TearDown closes the port before the fixture's members are
    // destroyed.
    FakeAdapter fake;
    SerialPort* port = nullptr;
    // Not done in SetUp, because several tests set fields of the fake that have to be in place
    // before fake.start(). A failed ASSERT here leaves only this function; the test body goes on
    // with a null port.
    void        open_port() {
               fake.start();
               port = avr_OpenPort(fake.path());
               ASSERT_NE(port, nullptr);
    }
    // Also runs when no port was opened, as in NullPortFailsAtOnce, so serial_close has to accept
    // null.
    void TearDown() override { serial_close(port); }
};

TEST_F(SerialLinkTest, TextCommandWireFormat) {
    open_port();
    // The L suffix matters: the value travels through a variable argument list and has to be a
    // long to match %ld.
    EXPECT_EQ(avr_TextCommand(port, "jtag_select_frequency %ld", 100000L), 0);
    // 28 characters and a carriage return; the 30 bytes of echo were read, else
    // the line feed left over would have been taken for an empty reply line and
    // the next command would misread its echo.
    EXPECT_EQ(fake.received_text(), "jtag_select_frequency 100000\r");
    EXPECT_EQ(avr_TextCommand(port, "jtag_reset"), 0);
    // received_text() gathers everything since the start, so the second command is expected behind
    // the first.
    EXPECT_EQ(fake.received_text(), "jtag_select_frequency 100000\rjtag_reset\r");
}

// `refused` tells a FAILED answer from no answer at all (avr_TextCommandRefused).
TEST_F(SerialLinkTest, TextCommandReplies) {
    struct Case {
        const char*              name;
        std::vector<std::string> reply;
        int                      result, refused;
    };
    // However long, a line counts as one line and only a whole line is an answer. With "OK" at its
    // end it decides nothing, so the FAILED after it gives -1; with "FAILED" at its end, the OK
    // after it gives 0.
    const std::string long_line(3000, 'x');
    // clang-format off
    const Case cases[] = {
        {"plain OK",              {"OK"},                                  0, 0},
        {"informational lines",   {"jtag ready", "", "speed 100k", "OK"},  0, 0},
        {"FAILED",                {"FAILED"},                              -1, 1},
        {"FAILED after info",     {"trying", "FAILED", "OK"},              -1, 1},
        {"OK with a blank",       {"OK ", "FAILED"},                       -1, 1},
        {"ok in lower case",      {"ok", "OK"},                            0, 0},
        {"long line, then OK",    {long_line, "OK"},                       0, 0},
        {"long line ending OK",   {long_line + "OK", "FAILED"},            -1, 1},
        {"long line ending FAILED", {long_line + "FAILED", "OK"},          0, 0},
        {"silent after info",     {"working", "<silence>"},                -1, 0},
        {"silent",                {"<silence>"},                           -1, 0},
        {"FAILED again",          {"FAILED"},                              -1, 1},
        {"silent after a refusal", {"<silence>"},                          -1, 0},
    };
    // clang-format on
    open_port();
    // All rows share one port, so the order counts. "FAILED after info" ends at FAILED with an
    // "OK" still to come, and that leftover must not upset the next row. The last two rows go from
    // a refusal to silence, so the flag has to drop from 1 to 0.
    for (const Case& c : cases) {
        fake.text_replies["probe"] = c.reply;
        EXPECT_EQ(avr_TextCommand(port, "probe %s", c.name), c.result) << c.name;
        EXPECT_EQ(avr_TextCommandRefused(), c.refused) << c.name;
    }
    // The link still works after all of them: a text command that timed out
    // leaves the line there.
    EXPECT_EQ(avr_PortLost(port), 0);
    EXPECT_EQ(avr_TextCommand(port, "jtag_reset"), 0);
    EXPECT_EQ(avr_TextCommandRefused(), 0);
    EXPECT_EQ(avr_TextCommand(nullptr, "jtag_reset"), -1);   // no port: nothing answered
    EXPECT_EQ(avr_TextCommandRefused(), 0);
}

// The lower limit shows that the link did wait for a reply. The upper one is loose for a busy
// machine, yet stays below the 10000 ms a raw exchange waits, so a text command that fell into
// that longer wait would fail here.
TEST_F(SerialLinkTest, SilentReplyFailsAfterOneReadTimeout) {
    open_port();
    fake.text_replies["probe"] = {"<silence>"};
    int64_t start              = clock_monotonic_ms();
    EXPECT_EQ(avr_TextCommand(port, "probe"), -1);
    int64_t took = clock_monotonic_ms() - start;
    EXPECT_GE(took, 300);
    EXPECT_LT(took, 5000);
}

TEST_F(SerialLinkTest, TooLongCommandIsRefusedUnsent) {
    open_port();
    // One character decides: 1023 are refused, 1022 are sent and make 1023 bytes with the carriage
    // return.
    std::string text(1023, 'a');
    EXPECT_EQ(avr_TextCommand(port, "%s", text.c_str()), -1);
    EXPECT_EQ(avr_TextCommand(port, "%s", text.substr(0, 1022).c_str()), 0);
    // Only the second command may show up here. Any byte of the refused one would stand in front
    // of it.
    EXPECT_EQ(fake.received_text(), text.substr(0, 1022) + "\r");
}

TEST_F(SerialLinkTest, NullPortFailsAtOnce) {
    EXPECT_EQ(avr_TextCommand(nullptr, "jtag_reset"), -1);
    uint8_t b[4] = {};
    EXPECT_EQ(avr_RawExchange(nullptr, b, 4, b, 4), -1);
}

TEST_F(SerialLinkTest, RawExchangeStreamsALargeBatchAndItsReply) {
    open_port();
    // 40000 DR shifts: 480000 bytes out in slices, 160000 bytes back while writing.
    const int            shifts = 40000;
    // Each shift is three words of four bytes, so 40000 * 12 = 480000 bytes go out, and one word
    // of four bytes comes back, 160000 in all.
    std::vector<uint8_t> out, reply(size_t(shifts) * 4);
    for (int i = 0; i < shifts; ++i) {
        // The shift's own number is its data, so a lost, doubled or swapped reply shows up at its
        // index. Words go out high byte first: i = 258 is sent as 00 00 01 02, and the reply
        // expected is its complement, FF FF FE FD.
        uint32_t words[3] = {0x11000003, 16, uint32_t(i)};
        for (uint32_t w : words)
            for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(w >> s));
    }
    ASSERT_EQ(avr_RawExchange(port, out.data(), int(out.size()), reply.data(), int(reply.size())), 0);
    EXPECT_EQ(fake.received(), out);
    // ASSERT stops at the first wrong word; once the replies are out of step, the rest would add
    // thousands of failures.
    for (int i = 0; i < shifts; ++i) ASSERT_EQ(be32(&reply[size_t(i) * 4]), ~uint32_t(i)) << i;
}

TEST_F(SerialLinkTest, RawExchangeWithNothingToDoSucceeds) {
    open_port();
    // Null buffers are allowed as long as their counts are 0, and the call succeeds without
    // putting a byte on the line.
    EXPECT_EQ(avr_RawExchange(port, nullptr, 0, nullptr, 0), 0);
    EXPECT_EQ(fake.received_count(), 0u);
}

TEST_F(SerialLinkTest, HangUpFailsTheExchangeAtOnce) {
    // Set before open_port, which starts the fake. 12 is the length of the request sent below.
    fake.hangup_after = 12;
    open_port();
    const uint8_t out[12] = {0x11, 0, 0, 3, 0, 0, 0, 16, 0, 0, 0x24, 0x01};
    uint8_t       reply[4];
    size_t        from  = link_log_text().size();
    int64_t       start = clock_monotonic_ms();
    EXPECT_EQ(avr_RawExchange(port, out, 12, reply, 4), -1);
    EXPECT_LT(clock_monotonic_ms() - start, 5000);
    auto lines = log_lines_since(from);
    // Either of two steps may be the one that notices the hang-up, so the two messages are added
    // up: one of them has to appear, once, and not both.
    EXPECT_EQ(count_lines_starting(lines, "GetOverlappedResult/Read failed: ") +
                  count_lines_starting(lines, "Send/Read failed: "),
              1u);
    EXPECT_TRUE(has_line(lines, "SendRecv/Command failed."));
    // A hang-up must not be taken for a slow adapter. A "Zero read" line would mean that the link
    // had gone into its retries.
    EXPECT_EQ(count_lines_starting(lines, "Zero read"), 0u);
    // The port is lost: nothing more is sent on it.
    EXPECT_EQ(avr_PortLost(port), 1);
    from = link_log_text().size();
    EXPECT_EQ(avr_TextCommand(port, "jtag_reset"), -1);
    EXPECT_TRUE(has_line(log_lines_since(from), "Adapter lost earlier. Not sent."));
}

// The one slow test: the link waits out the whole bound before giving up.
TEST_F(SerialLinkTest, SilentAdapterFailsTheExchangeAtTheBound) {
    fake.silent_after = 0;
    open_port();
    const uint8_t out[12] = {0x11, 0, 0, 3, 0, 0, 0, 16, 0, 0, 0x24, 0x01};
    uint8_t       reply[4];
    size_t        from  = link_log_text().size();
    int64_t       start = clock_monotonic_ms();
    EXPECT_EQ(avr_RawExchange(port, out, 12, reply, 4), -1);
    int64_t took = clock_monotonic_ms() - start;
    // The bound is time, not a number of reads: how many 300-ms reads fit in
    // it depends on how busy the machine is.
    EXPECT_GE(took, 10000);
    EXPECT_LT(took, 20000);
    auto lines = log_lines_since(from);
    EXPECT_TRUE(has_line(lines, "Zero read after timeout. Retry 1."));
    // Has to come before the loop, which checks nothing if no line matches.
    ASSERT_EQ(count_lines_starting(lines, "No reply for "), 1u);
    for (const auto& l : lines) {
        int silent = -1;
        // sscanf gives 1 as soon as the number is converted; the words after %d are not part of
        // that result.
        if (std::sscanf(l.c_str(), "No reply for %d ms. Giving up.", &silent) == 1) {
            EXPECT_GE(silent, 10000) << l;
        }
    }
    EXPECT_TRUE(has_line(lines, "SendRecv/Command failed."));
    // Unlike a text command that times out, a raw exchange that gives up marks the port as lost.
    EXPECT_EQ(avr_PortLost(port), 1);
}

// An adapter that takes nothing in: the write cannot finish, the wait times out
// and the exchange is cancelled with the counts so far.
TEST_F(SerialLinkTest, StuckWriteIsCancelledAfterTheWait) {
    fake.reading = false;
    open_port();
    // 1048576 bytes are more than the line can hold while nobody reads, so the write gets under
    // way and then stalls.
    std::vector<uint8_t> out(1 << 20, 0);
    size_t               from = link_log_text().size();
    EXPECT_EQ(avr_RawExchange(port, out.data(), int(out.size()), nullptr, 0), -1);
    auto lines = log_lines_since(from);
    EXPECT_TRUE(has_line(lines, "Timeout. Cancel."));
    ASSERT_EQ(count_lines_starting(lines, "Cancelled. Written "), 1u);
    for (const auto& l : lines) {
        int written = -1, total = -1, got = -1, want = -1;
        if (std::sscanf(l.c_str(), "Cancelled. Written %d of %d, read %d of %d", &written, &total, &got, &want) != 4)
            continue;
        // Some bytes went into the line before it filled up, but not all. Zero would mean that the
        // write never began, and the full total that it was not stuck.
        EXPECT_GT(written, 0);
        EXPECT_LT(written, total);
        EXPECT_EQ(total, int(out.size()));
        EXPECT_EQ(got, 0);
        EXPECT_EQ(want, 0);
    }
}
