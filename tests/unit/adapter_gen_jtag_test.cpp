// Generic JTAG operations: port selection and what each operation sends to the
// USB adapter (a fake one on a pseudo-terminal), batches, waits, masking, and
// harmless behaviour with no port open.
#include "adapter/atm_jtag.h"
#include "adapter/gen_jtag.h"
#include "adapter/serial_link.h"
#include "adapter_fake_adapter.h"
#include "diag/diagnostics.h"
#include "platform/clock.h"
#include "platform/interrupt.h"
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using Transcript = std::vector<std::string>;

// Runs with the environment variable set (or unset for null), restoring it after.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // The old value is copied into a string before the variable changes, because setenv and
        // unsetenv may invalidate the pointer that getenv returned.
        const char* old = std::getenv(name);
        // Kept apart from old_ so that a variable that was set to an empty string comes back as
        // empty, not as unset.
        had_            = old != nullptr;
        if (had_) old_ = old;
        // Null and "" are different requests: null removes the variable, "" leaves it set but
        // empty, and several tables below expect different results for the two.
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (had_)
            setenv(name_.c_str(), old_.c_str(), 1);
        else
            unsetenv(name_.c_str());
    }

private:
    std::string name_, old_;
    bool        had_ = false;
};

// Must run first: the state before any port selection.
TEST(GenJtagNoPort, EveryOperationIsHarmlessBeforeAnyOpen) {
    EXPECT_EQ(gen_jtag_is_usb(), 0);
    EXPECT_EQ(gen_jtag_link(), JTAG_NO_PORT);
    EXPECT_EQ(gen_jtag_clocks(), 1);
    EXPECT_EQ(gen_jtag_dr64(), 0);
    EXPECT_EQ(gen_jtag_pin_levels(0), 0u);
    EXPECT_STREQ(gen_jtag_port_kind(), "no port");
    uint32_t id = 5;
    EXPECT_EQ(gen_jtag_instr_status(0x83, &id), JTAG_LINK_FAILED);
    EXPECT_EQ(id, 5u);
    uint32_t v = 0x83;
    EXPECT_EQ(gen_jtag_shift_IR(8, &v), JTAG_LINK_FAILED);
    EXPECT_EQ(v, 0x83u);
    EXPECT_EQ(gen_jtag_scan_DR(16, &v), JTAG_LINK_FAILED);
    EXPECT_EQ(gen_jtag_shift_DR(16, 0x1234), 0x1234u);
    EXPECT_EQ(gen_jtag_shift_DR64(64, 0x1234), 0x1234u);
    EXPECT_EQ(gen_jtag_queue_init(), JTAG_LINK_FAILED);
    uint32_t results[4] = {1, 2, 3, 4};
    EXPECT_EQ(gen_jtag_queue_exec(results), JTAG_LINK_FAILED);
    EXPECT_EQ(results[0], 1u);
    EXPECT_EQ(gen_jtag_reset_tap(), JTAG_LINK_FAILED);
    EXPECT_EQ(gen_jtag_set_pin(PIN_VCC, 0), JTAG_LINK_FAILED);
    EXPECT_EQ(gen_jtag_usleep(1000000), JTAG_LINK_FAILED);
    EXPECT_EQ(gen_jtag_init_adapter(0), JTAG_LINK_FAILED);
    EXPECT_EQ(gen_jtag_init(), JTAG_LINK_FAILED);
    EXPECT_EQ(jtag_initialised, 0);
    gen_jtag_set_vcc(0);
    gen_jtag_set_vcc(1);
    gen_jtag_close();
    gen_jtag_close();
    EXPECT_EQ(gen_jtag_is_usb(), 0);
}

TEST(GenJtagPortName, ResolvesLikePortSelection) {
    struct Case {
        const char* env;
        const char* address;
        // The return value of the resolver: 1 for serial names, pseudo-terminals and "sim", 0 for
        // port numbers and other text, -1 when there is no address at all.
        int         kind;
        // Null where no address results; the buffer is then left unchecked.
        const char* resolved;
    };
    // clang-format off
    const Case cases[] = {
        // JTAG_PORT_ADDR  address        kind  resolved
        {nullptr,          "COM5",        1,    "\\\\.\\com5"},
        {nullptr,          "ttyUSB0",     1,    "/dev/ttyUSB0"},
        {nullptr,          "/dev/pts/7",  1,    "/dev/pts/7"},
        {nullptr,          "sim",         1,    "sim"},
        {nullptr,          "sim-pp",      0,    "sim-pp"},
        {nullptr,          "1",           0,    "0x378"},
        {nullptr,          "2",           0,    "0x278"},
        {nullptr,          "3",           0,    "0x3bc"},
        {nullptr,          "0x3BC",       0,    "0x3BC"},
        {nullptr,          "11",          0,    "11"},
        {"ttyACM0",        "1",           1,    "/dev/ttyACM0"},
        {"2",              "COM5",        0,    "0x278"},
        {"",               "COM5",        -1,   nullptr},
        {nullptr,          "",            -1,   nullptr},
        {nullptr,          nullptr,       -1,   nullptr},
    };
    // clang-format on
    for (const Case& c : cases) {
        // A set JTAG_PORT_ADDR wins over the address argument, even when it is empty: "" with
        // "COM5" gives -1, not com5. The object lives for one round, so no row sees the variable
        // of the row before.
        ScopedEnv env("JTAG_PORT_ADDR", c.env);
        char      resolved[PORT_ADDRESS_SIZE];
        EXPECT_EQ(gen_jtag_resolve_port(c.address, resolved), c.kind) << (c.address ? c.address : "(null)");
        if (c.resolved) { EXPECT_STREQ(resolved, c.resolved); }
    }
    // An address longer than the buffer is cut to PORT_ADDRESS_SIZE - 1 characters plus the
    // terminator. It matches no serial name, so its kind is 0.
    std::string longest(300, 'x');
    char        resolved[PORT_ADDRESS_SIZE];
    EXPECT_EQ(gen_jtag_resolve_port(longest.c_str(), resolved), 0);
    EXPECT_EQ(std::strlen(resolved), PORT_ADDRESS_SIZE - 1);
}

// A character device that is no parallel port is a serial line whatever its
// name (a udev symlink /dev/qv16-station-1): a pty behind a symlink, /dev/null
// (whose open then says it is no serial port); a plain file is not.
TEST(GenJtagPortName, TerminalDevicesByAnyNameAreSerialLines) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string dir  = std::string("/tmp/qv16station.") + std::to_string(getpid());
    const std::string link = dir + "/qv16-station-1", plain = dir + "/plain";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(symlink(ptsname(master), link.c_str()), 0);
    FILE* f = fopen(plain.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    ScopedEnv env("JTAG_PORT_ADDR", nullptr);
    char      resolved[PORT_ADDRESS_SIZE];
    EXPECT_EQ(gen_jtag_resolve_port(link.c_str(), resolved), 1);
    EXPECT_EQ(resolved, link);
    EXPECT_EQ(gen_jtag_resolve_port("/dev/null", resolved), 1);
    EXPECT_EQ(gen_jtag_resolve_port(plain.c_str(), resolved), 0);
    EXPECT_EQ(gen_jtag_resolve_port((dir + "/missing").c_str(), resolved), 0);
    unlink(link.c_str());
    unlink(plain.c_str());
    rmdir(dir.c_str());
    close(master);
}

TEST(GenJtagPortInit, FailedOpensReportMinusOne) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(gen_jtag_port_init("COM200"), -1);
    EXPECT_EQ(gen_jtag_is_usb(), 1);   // the selection stays
    // With a null address there is nothing to fall back on, and the call reports it instead of
    // opening the previous port again.
    EXPECT_EQ(gen_jtag_port_init(nullptr), -1);
    {
        // Points the simulator setting at a path that does not exist, so that selecting "sim" gets
        // as far as the selection line and then fails to open.
        ScopedEnv sim("QV16SIM", "/nonexistent/qv16sim");
        EXPECT_EQ(gen_jtag_port_init("sim"), -1);
    }
    std::string err = testing::internal::GetCapturedStderr();
    // The selection line names the resolved address, not the one given, and appears even though
    // the open then fails.
    EXPECT_NE(err.find("JTAG: \\\\.\\com200 => USB => ATMEL selected.\n"), std::string::npos) << err;
    EXPECT_NE(err.find("ERROR: no JTAG port address given !\n"), std::string::npos) << err;
    EXPECT_NE(err.find("JTAG: sim => USB => ATMEL selected.\n"), std::string::npos) << err;
    gen_jtag_close();
}

class GenJtagUsbTest : public ::testing::Test {
protected:
    FakeAdapter fake;
    // debug_level is a global that some tests raise. The value is taken when the fixture is built,
    // before the test body runs, and put back in TearDown.
    unsigned    saved_level = debug_level;
    void        SetUp() override { fake.start(); }
    void        open() {
               testing::internal::CaptureStderr();   // the selection line
               // Standard error is captured around this call, and googletest allows one such
               // capture at a time, so a test must not call open() while it is capturing itself.
               // The ASSERT below ends only this helper, not the calling test.
               int r = gen_jtag_port_init(fake.path());
               testing::internal::GetCapturedStderr();
               ASSERT_EQ(r, 0);
    }
    void TearDown() override {
        // The link is closed here while the fake still exists; the fixture's members are destroyed
        // after TearDown.
        gen_jtag_close();
        debug_level = saved_level;
    }
    // What went to the adapter from `from` on; an immediate wait at the end
    // makes sure commands without a reply have arrived, and is dropped.
    Transcript sent_since(size_t from) {
        // The adapter-level wait is used because gen_jtag_usleep(0) sends nothing and so could not
        // serve as a marker.
        atm_jtag_usleep_internal(0);
        Transcript t = fake.transcript(from);
        if (!t.empty() && t.back() == "WAIT 0") t.pop_back();
        return t;
    }
};

TEST_F(GenJtagUsbTest, WiringFollowsJtagPortType) {
    struct Case {
        const char* type;
        // The 4-wire driver is selected on every open, and a recognised type adds a second
        // selection after it. The match is exact: "2w" in lower case counts as no type.
        Transcript  sent;
    };
    // clang-format off
    const Case cases[] = {
        // JTAG_PORT_TYPE  text commands sent
        {nullptr,  {"jtag_select_driver 4wire"}},
        {"2W",     {"jtag_select_driver 4wire", "jtag_select_driver 2wire"}},
        {"2W_PP",  {"jtag_select_driver 4wire", "jtag_select_driver 2wire_pp"}},
        {"2w",     {"jtag_select_driver 4wire"}},
        {"",       {"jtag_select_driver 4wire"}},
    };
    // clang-format on
    testing::internal::CaptureStderr();
    for (const Case& c : cases) {
        ScopedEnv env("JTAG_PORT_TYPE", c.type);
        // Counted before the open, so the transcript holds just this round's commands although the
        // fake keeps running through all rounds.
        size_t    from = fake.received_count();
        // Called directly instead of through open(), because standard error is already being
        // captured for the whole loop.
        ASSERT_EQ(gen_jtag_port_init(fake.path()), 0);
        EXPECT_EQ(gen_jtag_is_usb(), 1);
        EXPECT_EQ(sent_since(from), c.sent) << (c.type ? c.type : "(unset)");
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(std::string("JTAG: ") + fake.path() + " => USB => ATMEL selected.\n"), std::string::npos);
}

// A refused wiring command neither stops the selection nor fails the open:
// the next wiring is still asked for and the port stays in use.
TEST_F(GenJtagUsbTest, WiringErrorsAreIgnored) {
    fake.text_replies["jtag_select_driver"] = {"FAILED"};
    ScopedEnv env("JTAG_PORT_TYPE", "2W");
    size_t    from = fake.received_count();
    open();
    EXPECT_EQ(gen_jtag_is_usb(), 1);
    EXPECT_EQ(sent_since(from), (Transcript{"jtag_select_driver 4wire", "jtag_select_driver 2wire"}));
    EXPECT_EQ(gen_jtag_reset_tap(), JTAG_OK);
    EXPECT_EQ(sent_since(from).back(), "jtag_reset");
}

TEST_F(GenJtagUsbTest, InitSequence) {
    struct Case {
        const char* frequency;
        // Only the frequency part; the loop builds the fixed commands around it.
        Transcript  sent;
    };
    // clang-format off
    const Case cases[] = {
        {nullptr,       {"jtag_select_frequency 100000"}},
        {"250000",      {"jtag_select_frequency 250000"}},
        // No frequency: the default instead, never a cut or zero value.
        {"fast",        {"jtag_select_frequency 100000"}},
        {"99999999999", {"jtag_select_frequency 100000"}},
        {"-5",          {"jtag_select_frequency 100000"}},
    };
    // clang-format on
    open();
    for (const Case& c : cases) {
        ScopedEnv env("JTAG_FREQUENCY", c.frequency);
        size_t    from   = fake.received_count();
        // Cleared in each round, so that the 1 found afterwards comes from this call and not from
        // an earlier one.
        jtag_initialised = 0;
        EXPECT_EQ(gen_jtag_init(), JTAG_OK);
        EXPECT_EQ(jtag_initialised, 1);
        // The order matters: adapter init, supply on (pin 8), frequency, settling time, and the
        // TAP reset last, once the target has had its supply for a while.
        Transcript expected = {"jtag_init", "SET 8 1"};
        expected.insert(expected.end(), c.sent.begin(), c.sent.end());
        // 25 waits of 20000 us make 500000 us, half a second for the supply to settle, sent in
        // pieces of 20 ms.
        for (int i = 0; i < 25; ++i) expected.push_back("WAIT 20000");
        expected.push_back("jtag_reset");
        EXPECT_EQ(sent_since(from), expected) << (c.frequency ? c.frequency : "unset");
    }
    // A refused frequency falls back to the default; a refused default is
    // left at that. Neither fails the init.
    fake.text_replies["jtag_select_frequency"] = {"FAILED"};
    // The cast gives both list elements the type const char*; with a bare nullptr the element type
    // could not be deduced.
    for (const char* frequency : {"50000000", static_cast<const char*>(nullptr)}) {
        ScopedEnv env("JTAG_FREQUENCY", frequency);
        size_t    from = fake.received_count();
        // The argument becomes the supply state, here 0, so "SET 8 0" goes out. Unlike
        // gen_jtag_init, this call adds no settling waits and no TAP reset.
        EXPECT_EQ(gen_jtag_init_adapter(0), JTAG_OK);
        Transcript expected = {"jtag_init", "SET 8 0"};
        // With 50000000 set, two selections are expected, the refused one and the default. With
        // the variable unset the default goes out once, and its refusal is not retried.
        if (frequency) expected.push_back("jtag_select_frequency 50000000");
        expected.push_back("jtag_select_frequency 100000");
        EXPECT_EQ(sent_since(from), expected);
    }
    // A failing init stops at once.
    fake.text_replies["jtag_init"] = {"FAILED"};
    size_t from                    = fake.received_count();
    jtag_initialised               = 0;
    EXPECT_EQ(gen_jtag_init(), JTAG_TEXT_FAILED);
    EXPECT_EQ(jtag_initialised, 0);
    // After the refused jtag_init the frequency selection is all that follows: no SET, no wait and
    // no reset, so the supply is not touched.
    EXPECT_EQ(sent_since(from), (Transcript{"jtag_init", "jtag_select_frequency 100000"}));
}

TEST(FrequencySetting, PositiveDecimalNumbersOnly) {
    struct Case {
        const char* text;
        // 0 stands for "no usable frequency". The largest accepted value is 2147483647, even where
        // long is wider; one more gives 0 instead of a wrapped number. A leading zero does not
        // mean octal: "0100000" is 100000.
        long        hz;
    };
    // clang-format off
    const Case cases[] = {
        {"100000", 100000},       {"1", 1},          {"0100000", 100000},
        {"2147483647", 2147483647}, {"2147483648", 0}, {"99999999999", 0},
        {"0", 0},                 {"", 0},           {"-5", 0},
        {"+5", 0},                {" 100000", 0},    {"100000 ", 0},
        {"1e6", 0},               {"100kHz", 0},     {"0x100", 0},
    };
    // clang-format on
    for (const Case& c : cases) EXPECT_EQ(atm_jtag_parse_frequency(c.text), c.hz) << c.text;
    // Null is what getenv returns for an unset variable, so it needs the same answer as unusable
    // text.
    EXPECT_EQ(atm_jtag_parse_frequency(nullptr), 0);
}

TEST_F(GenJtagUsbTest, SupplyWaitsAndPins) {
    open();
    struct Case {
        std::function<void()> call;
        // Some rows carry a conversion. Pin numbers are mapped, 5 to 3 and 0 to 5, while the level
        // 2 passes unchanged. Bit counts are capped, 40 to 32 and 100 to 64. A 64-bit value
        // travels as two words, high word first. A 50000 us wait is split into 20000 + 20000 +
        // 10000.
        Transcript            sent;
    };
    // Switching the supply on includes the half second of settling waits; switching it off sends
    // the pin command alone.
    Transcript supply_on = {"SET 8 1"};
    for (int i = 0; i < 25; ++i) supply_on.push_back("WAIT 20000");
    // clang-format off
    const Case cases[] = {
        {[] { gen_jtag_set_vcc(1); },                    supply_on},
        {[] { gen_jtag_set_vcc(0); },                    {"SET 8 0"}},
        {[] { EXPECT_EQ(gen_jtag_set_pin(5, 1), 0); },   {"SET 3 1"}},
        {[] { EXPECT_EQ(gen_jtag_set_pin(0, 2), 0); },   {"SET 5 2"}},
        {[] { EXPECT_EQ(gen_jtag_usleep(50000), 0); },   {"WAIT 20000", "WAIT 20000", "WAIT 10000"}},
        {[] { EXPECT_EQ(gen_jtag_usleep(20000), 0); },   {"WAIT 20000"}},
        {[] { EXPECT_EQ(gen_jtag_usleep(0), 0); },       {}},
        {[] { EXPECT_EQ(gen_jtag_reset_tap(), 0); },     {"jtag_reset"}},
        {[] { gen_jtag_shift_DR(40, 0x1234); },          {"DR 32 0x1234"}},
        {[] { gen_jtag_shift_DR64(100, 0x1234); },       {"DR64 64 0x0 0x1234"}},
        {[] { gen_jtag_instr(0x83); },                   {"IR 8 0x83"}},
    };
    // clang-format on
    for (const Case& c : cases) {
        size_t from = fake.received_count();
        // Return codes are checked by the EXPECT inside the lambda, the commands by the comparison
        // that follows.
        c.call();
        EXPECT_EQ(sent_since(from), c.sent) << (c.sent.empty() ? "" : c.sent[0]);
    }
}

TEST(SupplySettle, WholeMillisecondsFromOneTo10000) {
    struct Case {
        const char* text;
        long        ms;
    };
    // clang-format off
    const Case cases[] = {
        {"500", 500},   {"50", 50},      {"1", 1},         {"10000", 10000},  {"0050", 50},
        {"0", -1},      {"10001", -1},   {"99999999999", -1}, {"", -1},        {"-50", -1},
        {"+50", -1},    {" 50", -1},     {"50 ", -1},      {"50ms", -1},      {"0.5", -1},
        {"5e2", -1},    {"0x20", -1},
    };
    // clang-format on
    for (const Case& c : cases) EXPECT_EQ(gen_jtag_parse_settle_ms(c.text), c.ms) << c.text;
    EXPECT_EQ(gen_jtag_parse_settle_ms(nullptr), -1);
}

// The settle's waits are the 20-ms waits of any adapter wait, the same ones in
// the same order, but sent together: one exchange per 500 ms of settle. The
// waits of an open batch are not sent apart from it.
TEST_F(GenJtagUsbTest, SupplySettleSendsItsWaitsInOneExchangePer500Ms) {
    open();
    struct Case {
        const char* settle_ms;   // JTAG_SUPPLY_SETTLE_MS, null for unset
        int         waits_20ms;
        uint32_t    last_wait;   // a shorter last wait, 0 for none
        size_t      exchanges;
    };
    // clang-format off
    const Case cases[] = {
        // settle  20-ms waits  last   exchanges
        {nullptr,  25,          0,     1},
        {"500",    25,          0,     1},
        {"50",     2,           10000, 1},
        {"1",      0,           1000,  1},
        {"510",    25,          10000, 2},
        {"1200",   60,          0,     3},
        {"fast",   25,          0,     1},   // no settle time: the default
        {"0",      25,          0,     1},
        {"10001",  25,          0,     1},
    };
    // clang-format on
    testing::internal::CaptureStderr();
    for (const Case& c : cases) {
        ScopedEnv  env("JTAG_SUPPLY_SETTLE_MS", c.settle_ms);
        size_t     from     = fake.received_count();
        size_t     log_from = link_log_text().size();
        Transcript expected = {"SET 8 1"};
        for (int i = 0; i < c.waits_20ms; ++i) expected.push_back("WAIT 20000");
        if (c.last_wait) expected.push_back("WAIT " + std::to_string(c.last_wait));
        gen_jtag_set_vcc(1);
        // The supply switch before them is a batch of its own, which waits for no reply.
        EXPECT_EQ(count_lines_starting(log_lines_since(log_from), "atm_jtag_queue_exec entered"), 1 + c.exchanges)
            << (c.settle_ms ? c.settle_ms : "unset");
        EXPECT_EQ(sent_since(from), expected) << (c.settle_ms ? c.settle_ms : "unset");
    }
    testing::internal::GetCapturedStderr();
    // In an open batch: queued with it, one exchange for all.
    size_t from     = fake.received_count();
    size_t log_from = link_log_text().size();
    ASSERT_EQ(gen_jtag_queue_init(), 0);
    gen_jtag_shift_DR(16, 0x10);
    gen_jtag_set_vcc(1);
    gen_jtag_shift_DR(16, 0x20);
    uint32_t results[2] = {};
    EXPECT_EQ(gen_jtag_queue_exec(results), 0);
    EXPECT_EQ(results[1], ~0x20u);
    EXPECT_EQ(count_lines_starting(log_lines_since(log_from), "atm_jtag_queue_exec entered"), 1u);
    Transcript expected = {"DR 16 0x10", "SET 8 1"};
    for (int i = 0; i < 25; ++i) expected.push_back("WAIT 20000");
    expected.push_back("DR 16 0x20");
    EXPECT_EQ(sent_since(from), expected);
}

// A lost link ends the settle at its first exchange: gen_jtag_init says so.
TEST(GenJtagUsbLink, SettleOnALostLinkFailsTheInit) {
    FakeAdapter fake;
    fake.hangup_after = 25 + 10 + 12 + 29;   // the wiring, jtag_init, supply on, the frequency: all but the settle
    fake.start();
    testing::internal::CaptureStderr();
    ASSERT_EQ(gen_jtag_port_init(fake.path()), 0);
    EXPECT_EQ(gen_jtag_init(), JTAG_LINK_FAILED);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(gen_jtag_link(), JTAG_LINK_LOST);
    gen_jtag_close();
}

TEST_F(GenJtagUsbTest, InstructionIdCheck) {
    open();
    struct Case {
        uint32_t    capture;
        const char* ignore;
        uint32_t    result;
        const char* printed;
    };
    // clang-format off
    const Case cases[] = {
        {0x91, nullptr, 0x91, ""},
        {0x89, nullptr, 0x89, "ERROR: wrong JTAG ID 0x89 !\n"},
        {0x89, "",      0x91, "INFO: JTAG ID = 0x89\n"},
        {0x91, "yes",   0x91, "INFO: JTAG ID = 0x91\n"},
    };
    // clang-format on
    debug_level = 5;
    for (const Case& c : cases) {
        ScopedEnv env("JTAG_IGNORE_IR_ID", c.ignore);
        fake.ir_capture = c.capture;
        testing::internal::CaptureStderr();
        EXPECT_EQ(gen_jtag_instr(0x83), c.result);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.printed);
        // The same with the status: a wrong ID is a capture, not a failed shift.
        uint32_t id = 0;
        testing::internal::CaptureStderr();
        EXPECT_EQ(gen_jtag_instr_status(0x83, &id), JTAG_OK);
        EXPECT_EQ(id, c.result);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.printed);
    }
}

// What the plain commands ask before they work: no port, a port that is up,
// one lost once its adapter hung up (and no longer sent to), none after close.
TEST(GenJtagUsbLink, LostOnceTheAdapterHangsUpUntilClosed) {
    FakeAdapter fake;
    fake.hangup_after = 25 + 12;   // the wiring's text command at open, then one DR shift
    fake.start();
    testing::internal::CaptureStderr();
    ASSERT_EQ(gen_jtag_port_init(fake.path()), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(gen_jtag_link(), JTAG_LINK_UP);
    EXPECT_EQ(gen_jtag_clocks(), 1);
    EXPECT_EQ(gen_jtag_dr64(), 1);
    EXPECT_STREQ(gen_jtag_port_kind(), "the USB adapter");
    for (int pin = 0; pin < 8; ++pin) EXPECT_EQ(gen_jtag_pin_levels(pin), 0x7u) << pin;
    EXPECT_EQ(gen_jtag_pin_levels(8), 0u);
    EXPECT_EQ(gen_jtag_shift_DR(16, 0x1234), 0x1234u);   // no reply: the data stays
    EXPECT_EQ(gen_jtag_link(), JTAG_LINK_LOST);
    uint32_t id = 7;
    EXPECT_EQ(gen_jtag_instr_status(0x83, &id), JTAG_LINK_FAILED);
    EXPECT_EQ(id, 7u);
    EXPECT_EQ(gen_jtag_wait_us(1000), JTAG_LINK_FAILED);
    testing::internal::CaptureStderr();
    EXPECT_EQ(gen_jtag_init_adapter(0), JTAG_LINK_FAILED);   // the close's supply-off: not sent, not told
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    gen_jtag_close();
    EXPECT_EQ(gen_jtag_link(), JTAG_NO_PORT);
    EXPECT_EQ(gen_jtag_pin_levels(0), 0u);
}

TEST_F(GenJtagUsbTest, BatchReturnsPlaceholdersThenResultsInOrder) {
    open();
    fake.ir_capture = 0x89;
    // DR answers are doubled, so each result can be traced to the shift it belongs to: 0x10 gives
    // 0x20, 0x20 gives 0x40.
    fake.dr_reply   = [](uint32_t, uint32_t v) { return v * 2; };
    EXPECT_EQ(gen_jtag_queue_init(), 0);
    EXPECT_EQ(gen_jtag_instr(0x83), JTAG_ID);   // the target's answer is not known yet
    // Inside a batch a shift returns 0 as a placeholder; the real answer arrives with
    // gen_jtag_queue_exec.
    EXPECT_EQ(gen_jtag_shift_DR(16, 0x10), 0u);
    EXPECT_EQ(gen_jtag_shift_DR64(64, 0x0000000500000006ull), 0u);
    EXPECT_EQ(gen_jtag_set_pin(PIN_TCK, 1), 0);
    EXPECT_EQ(gen_jtag_shift_DR(16, 0x20), 0u);
    // Four slots for five queued operations: one for each 16-bit shift and two for the 64-bit one.
    // The instruction and the pin change take none, which a caller must respect when sizing the
    // array.
    uint32_t results[4] = {};
    testing::internal::CaptureStderr();
    // The captured ID 0x89 is reported for the batch as a whole, yet the data results are still
    // delivered.
    EXPECT_EQ(gen_jtag_queue_exec(results), JTAG_WRONG_ID);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: wrong JTAG IDs in return queue !\n");
    // The 64-bit shift of words 5 and 6 fills slots 1 and 2, high word first. The fake answers it
    // with the complement, not through dr_reply.
    const uint32_t expected[4] = {0x20, ~5u, ~6u, 0x40};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(results[i], expected[i]) << i;
    // Immediate again afterwards.
    fake.ir_capture = 0x91;
    // The doubled answer comes back from the call itself, which shows that the queue has been
    // left.
    EXPECT_EQ(gen_jtag_shift_DR(16, 0x30), 0x60u);
}

TEST_F(GenJtagUsbTest, MaskedShiftsHideTheDataInTheTrace) {
    open();
    debug_level   = 6;
    // A fixed answer unlike the data written, so that w and r can be told apart in the trace.
    fake.dr_reply = [](uint32_t, uint32_t) { return 0xBEEFu; };
    testing::internal::CaptureStderr();
    gen_jtag_mask_data(1);
    EXPECT_EQ(gen_jtag_shift_DR(16, 0x1234), 0xBEEFu);   // the data itself is untouched
    gen_jtag_shift_DR64(64, 0x1234);
    gen_jtag_mask_data(0);
    gen_jtag_shift_DR(16, 0x1234);
    std::string err = testing::internal::GetCapturedStderr();
    // Masking replaces the values written and read; the name of the operation and its bit count
    // stay visible.
    EXPECT_NE(err.find("gen_jtag_shift_DR: n=0x10, w=0x****, r=0x****\n"), std::string::npos) << err;
    EXPECT_NE(err.find("gen_jtag_shift_DR64: n=0x40, w=0x****, r=0x****\n"), std::string::npos) << err;
    EXPECT_NE(err.find("gen_jtag_shift_DR: n=0x10, w=0x00001234, r=0x0000beef\n"), std::string::npos) << err;
    // Catches half a mask: a line that hides the answer but still shows the written 0x1234.
    EXPECT_EQ(err.find("1234, r=0x****"), std::string::npos);
}

TEST_F(GenJtagUsbTest, CloseEndsTheLinkAndLaterOperationsFailHarmlessly) {
    open();
    gen_jtag_close();
    // Closing ends the link but not the selection: the port kind remains USB, so later calls still
    // take the USB path and fail there.
    EXPECT_EQ(atm_jtag_is_open(), 0);
    EXPECT_EQ(gen_jtag_is_usb(), 1);
    EXPECT_EQ(gen_jtag_shift_DR(16, 0x77), 0x77u);
    // The code differs from the one before any port selection, where the same call gives
    // JTAG_LINK_FAILED. Here the text command fails, while the wait below reports the link.
    EXPECT_EQ(gen_jtag_reset_tap(), JTAG_TEXT_FAILED);
    EXPECT_EQ(gen_jtag_usleep(100), JTAG_LINK_FAILED);
}

// Ctrl-C as the terminal sends it. Taken again before every second press: a
// second one while the first is pending would end the test program.
static void press_ctrl_c() {
    // The handler must be in place before the signal is raised, since the default action of SIGINT
    // ends the process.
    interrupt_install();
    interrupt_take();
    raise(SIGINT);
    ASSERT_TRUE(interrupt_pending());
}

TEST_F(GenJtagUsbTest, CtrlCRefusesEveryOperationUntilTaken) {
    open();
    press_ctrl_c();
    // The 7s would show if a refused batch wrote into the array.
    uint32_t v = 0x83, results[2] = {7, 7};
    // Taken before the refused calls, so the transcript at the end also proves that not one of
    // them reached the adapter.
    size_t   from = fake.received_count();
    testing::internal::CaptureStderr();
    EXPECT_EQ(gen_jtag_shift_IR(8, &v), JTAG_INTERRUPTED);
    EXPECT_EQ(gen_jtag_scan_DR(16, &v), JTAG_INTERRUPTED);
    EXPECT_EQ(v, 0x83u);
    EXPECT_EQ(gen_jtag_instr(0x83), 0u);   // nothing shifted, and no wrong-ID message
    EXPECT_EQ(gen_jtag_shift_DR64(64, 5), 5u);
    EXPECT_EQ(gen_jtag_reset_tap(), JTAG_INTERRUPTED);
    EXPECT_EQ(gen_jtag_set_pin(PIN_VCC, 0), JTAG_INTERRUPTED);
    EXPECT_EQ(gen_jtag_usleep(50000), JTAG_INTERRUPTED);
    EXPECT_EQ(gen_jtag_init_adapter(0), JTAG_INTERRUPTED);
    EXPECT_EQ(gen_jtag_queue_init(), JTAG_INTERRUPTED);
    EXPECT_EQ(gen_jtag_queue_exec(results), JTAG_INTERRUPTED);
    EXPECT_EQ(results[0], 7u);
    EXPECT_EQ(gen_jtag_hold_begin(), JTAG_INTERRUPTED);
    EXPECT_EQ(delay_us(10000000), JTAG_INTERRUPTED);   // a host sleep is cut short, not slept out
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Refusing an operation does not use up the interrupt; it stays pending until somebody takes
    // it.
    EXPECT_TRUE(interrupt_pending());
    // Taken (the console does so before its final close): the supply goes off again.
    EXPECT_TRUE(interrupt_take());
    EXPECT_EQ(gen_jtag_set_pin(PIN_VCC, 0), 0);
    EXPECT_EQ(sent_since(from), (Transcript{"SET 8 0"}));
}

TEST_F(GenJtagUsbTest, CtrlCLetsAnOpenBatchAndAHoldRunToTheirEnd) {
    open();
    // A batch opened before Ctrl-C is sent whole: the adapter is never left
    // with half a batch, and the queue is immediate again for the close.
    size_t from = fake.received_count();
    EXPECT_EQ(gen_jtag_queue_init(), 0);
    gen_jtag_shift_DR(16, 0x10);
    // From here on the interrupt is pending, but the pin change below still joins the open batch.
    press_ctrl_c();
    gen_jtag_set_pin(PIN_TCK, 1);
    uint32_t results[1] = {};
    EXPECT_EQ(gen_jtag_queue_exec(results), 0);
    // The batch has ended, so the pending interrupt applies again; this pin change is refused and
    // does not appear in the transcript.
    EXPECT_EQ(gen_jtag_set_pin(PIN_RST, 1), JTAG_INTERRUPTED);
    interrupt_take();
    EXPECT_EQ(sent_since(from), (Transcript{"DR 16 0x10", "SET 0 1"}));
    // A hold taken before Ctrl-C keeps everything going until it ends.
    EXPECT_EQ(gen_jtag_hold_begin(), JTAG_OK);
    press_ctrl_c();
    from = fake.received_count();
    EXPECT_EQ(gen_jtag_reset_tap(), 0);
    EXPECT_EQ(gen_jtag_usleep(1000), 0);
    // Ending the hold does not clear the interrupt, so the very next reset is refused.
    gen_jtag_hold_end();
    EXPECT_EQ(gen_jtag_reset_tap(), JTAG_INTERRUPTED);
    interrupt_take();
    EXPECT_EQ(sent_since(from), (Transcript{"jtag_reset", "WAIT 1000"}));
}

TEST(GenJtagDelay, WaitsAtLeastTheTimeAsked) {
    struct Case {
        uint32_t us;
        // The lower bound checked. For 2001 and 2999 it is 2000, so these rows require the whole
        // milliseconds and leave the remainder open.
        int64_t  at_least_us;
    };
    const Case cases[] = {{0, 0}, {50, 50}, {2000, 2000}, {2001, 2000}, {2999, 2000}, {3000, 3000}};
    for (const Case& c : cases) {
        int64_t start = clock_counter();
        EXPECT_EQ(delay_us(c.us), 0);
        // Multiplying before dividing keeps the fraction of a second. The division rounds down, so
        // the measured time is never overstated.
        int64_t took_us = (clock_counter() - start) * 1000000 / clock_counter_rate();
        // There is no upper bound, because a busy host may wake the process late.
        EXPECT_GE(took_us, c.at_least_us) << c.us;
    }
    EXPECT_EQ(ticks_per_us, clock_counter_rate() / 1000000);
}
