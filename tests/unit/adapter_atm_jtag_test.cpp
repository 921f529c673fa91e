// USB adapter driver: wire format, block rule, batches and their results, pin
// codes, text commands and traces, against a fake adapter on a pseudo-terminal.
#include "adapter/atm_jtag.h"
#include "adapter/gen_jtag.h"
#include "adapter_fake_adapter.h"

// Drives the adapter layer through its public calls and checks both ends: the bytes a fake adapter
// received, and the values, status codes and log lines the caller got back. A shift, pin or wait
// call made after atm_jtag_queue_init is only queued, and atm_jtag_queue_exec sends the batch and
// delivers its results; without a queue, the call runs at once. Tests sharing one fake note the
// received byte count or log length first and judge only what came after it. The constants are
// whole command words: 0x11 in the top byte marks a batch command for the fake, and the low byte
// selects which one.
constexpr uint32_t W_FILLER = 0x11000000, W_IR = 0x11000001, W_DR = 0x11000003, W_PINS = 0x11000004,
                   W_WAIT = 0x11000006, W_SET = 0x11000007, W_DR64 = 0x11000008;

class AtmJtagTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so the received bytes start at zero and reply
    // settings do not carry over.
    FakeAdapter fake;
    void        SetUp() override {
        fake.start();
        ASSERT_EQ(atm_jtag_open(fake.path()), JTAG_OK);
    }
    // Runs before the fake is destroyed, so the host closes its side while the fake's thread is
    // still serving the line.
    void TearDown() override { atm_jtag_close(); }
};

TEST_F(AtmJtagTest, WireExampleByteForByte) {
    // The reply differs from the value sent, so 0x3000 in value can only have come from the
    // adapter.
    fake.dr_reply  = [](uint32_t, uint32_t) { return 0x3000u; };
    uint32_t value = 0x2401;
    EXPECT_EQ(atm_jtag_shift_DR(16, &value), JTAG_OK);
    // Three big-endian words: the DR command, the bit count 16 (0x10) and the data 0x2401.
    const std::vector<uint8_t> wire = {0x11, 0, 0, 0x03, 0, 0, 0, 0x10, 0, 0, 0x24, 0x01};
    EXPECT_EQ(fake.received(), wire);
    EXPECT_EQ(value, 0x3000u);
}

// The words the host sent from `from` on. A command without a reply may still
// be on its way when the host returns: one immediate wait (whose reply comes
// only after everything before it was read) makes sure the fake has it all.
static std::vector<uint32_t> words_sent(FakeAdapter& fake, size_t from) {
    // Must be called with no batch being queued, otherwise the wait would be queued too and bring
    // no reply to synchronise on.
    atm_jtag_usleep_internal(0);
    std::vector<uint32_t> words = fake.received_words(from);
    // Drops the wait's own two words, the command and its operand 0.
    words.resize(words.size() - 2);
    return words;
}

// Queues `n` one-word commands, then the command under test; returns the words sent.
static std::vector<uint32_t> batch_after(FakeAdapter& fake, int n, int kind) {
    size_t from = fake.received_count();
    atm_jtag_queue_init();
    // A pin read is one word long, so n of them put the next command exactly at word n. A null
    // level is accepted.
    for (int i = 0; i < n; ++i) atm_jtag_get_pin(0, nullptr);
    uint32_t v   = 0x91;
    uint64_t v64 = 1;
    switch (kind) {
    case 1: atm_jtag_get_pin(0, nullptr); break;
    case 2: atm_jtag_usleep_internal(5); break;
    case 3: atm_jtag_shift_IR(&v, 8); break;
    case 4: atm_jtag_shift_DR(16, &v); break;
    case 5: atm_jtag_set_pin(2, 1); break;
    case 6: atm_jtag_shift_DR64(64, &v64); break;
    }
    // The largest case needs 35 entries: 33 pin reads plus the two reply words of a DR64.
    uint32_t results[64];
    EXPECT_EQ(atm_jtag_queue_exec(results, nullptr), JTAG_OK);
    return words_sent(fake, from);
}

TEST_F(AtmJtagTest, BlockRuleAtEveryBoundary) {
    struct Kind {
        int      kind;
        int      words;
        uint32_t command;
    };
    // clang-format off
    const Kind kinds[] = {
        // kind            words  command word
        {1 /* get pins */, 1,     W_PINS},
        {2 /* wait */,     2,     W_WAIT},
        {3 /* IR */,       3,     W_IR},
        {4 /* DR */,       3,     W_DR},
        {5 /* set pin */,  3,     W_SET},
        {6 /* DR64 */,     4,     W_DR64},
    };
    // clang-format on
    for (const Kind& k : kinds) {
        // Positions 0 to 33 cover two whole blocks of 16 words and the start of a third, so the
        // rule is also seen to repeat.
        for (int n = 0; n < 34; ++n) {
            std::vector<uint32_t> words = batch_after(fake, n, k.kind);
            // A command that would cross a 16-word boundary is pushed to the next block by
            // fillers. With 3 words at n = 14, 14 + 3 exceeds 16, so 2 fillers follow; at n = 13
            // it ends exactly on the boundary and needs none.
            int                   fill  = (n % 16) + k.words > 16 ? 16 - n % 16 : 0;
            ASSERT_EQ(words.size(), size_t(n + fill + k.words)) << "kind " << k.kind << " at " << n;
            for (int i = 0; i < n; ++i) ASSERT_EQ(words[size_t(i)], W_PINS);
            for (int i = n; i < n + fill; ++i)
                ASSERT_EQ(words[size_t(i)], W_FILLER) << "kind " << k.kind << " at " << n;
            EXPECT_EQ(words[size_t(n + fill)], k.command) << "kind " << k.kind << " at " << n;
            // The first and last word of the command must share a block number: for 3 words at n =
            // 14 they are words 16 and 18, both in block 1.
            EXPECT_EQ((n + fill) / 16, (n + fill + k.words - 1) / 16) << "straddles: kind " << k.kind << " at " << n;
        }
    }
}

TEST_F(AtmJtagTest, FiveDrShiftsFillOneBlockAndTheSixthStartsTheNext) {
    size_t from = fake.received_count();
    atm_jtag_queue_init();
    uint32_t v;
    for (int i = 0; i < 6; ++i) {
        // Set anew in each round, because a queued shift overwrites the caller's variable with a
        // placeholder.
        v = uint32_t(i);
        atm_jtag_shift_DR(16, &v);
    }
    uint32_t results[6];
    ASSERT_EQ(atm_jtag_queue_exec(results, nullptr), JTAG_OK);
    // Needs no extra wait: the last command has a reply, so the fake had read the whole batch
    // before the exec returned.
    std::vector<uint32_t> words = fake.received_words(from);
    // Six shifts of 3 words make 18, plus one filler at word 15, since the fifth shift ends at
    // word 14.
    ASSERT_EQ(words.size(), 19u);
    EXPECT_EQ(words[12], W_DR);
    EXPECT_EQ(words[14], 4u);
    EXPECT_EQ(words[15], W_FILLER);
    EXPECT_EQ(words[16], W_DR);
    EXPECT_EQ(words[18], 5u);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(results[i], ~uint32_t(i));
}

TEST_F(AtmJtagTest, MixedBatchDeliversItsResultsInOrder) {
    fake.pins_word = 0x25;
    // Adding the bit count makes the reply depend on both operands: 0x1000 + 16 gives 0x1010.
    fake.dr_reply  = [](uint32_t bits, uint32_t value) { return value + bits; };
    atm_jtag_queue_init();
    uint32_t ir = 0x83, dr = 0x1000;
    uint64_t dr64  = 0x0123456789ABCDEFull;
    // A level that a pin read cannot produce, so a premature write would show.
    int      level = 7;
    EXPECT_EQ(atm_jtag_shift_IR(&ir, 8), JTAG_OK);
    EXPECT_EQ(atm_jtag_shift_DR(16, &dr), JTAG_OK);
    EXPECT_EQ(atm_jtag_get_pin(1, &level), JTAG_OK);
    EXPECT_EQ(atm_jtag_shift_DR64(64, &dr64), JTAG_OK);
    EXPECT_EQ(atm_jtag_usleep_internal(100), JTAG_OK);
    EXPECT_EQ(atm_jtag_set_pin(0, 2), JTAG_OK);
    // Placeholders while queued.
    EXPECT_EQ(ir, JTAG_ID);
    EXPECT_EQ(dr, 0u);
    EXPECT_EQ(dr64, 0u);
    EXPECT_EQ(level, 7);
    size_t   log_from   = link_log_text().size();
    // Zeroed and larger than needed, so that a reply stored beyond the four expected ones is
    // noticed at results[4].
    uint32_t results[8] = {};
    uint32_t ir_out     = 0;
    EXPECT_EQ(atm_jtag_queue_exec(results, &ir_out), JTAG_OK);
    EXPECT_EQ(ir_out, JTAG_ID);
    // The IR capture goes to ir_out and the wait's reply is dropped, so neither takes a slot here.
    // DR64 takes two, high half first, each complemented by the fake.
    const uint32_t expected[4] = {0x1010, 0x25, ~0x01234567u, ~0x89ABCDEFu};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(results[i], expected[i]) << i;
    EXPECT_EQ(results[4], 0u);
    // Words: IR 0-2, DR 3-5, get pins 6, DR64 7-10, wait 11-12, set pin 13-15; six reply words.
    auto lines = log_lines_since(log_from);
    EXPECT_TRUE(has_line(lines, "atm_jtag_queue_exec entered: Exec queue: out 16, in 6")) << lines[0];
}

TEST_F(AtmJtagTest, IrCaptureDecidesTheBatchResult) {
    struct Case {
        uint32_t capture;
        int      result;
    };
    // 0x89 differs from the accepted capture in only two bits, so a near miss must be refused as
    // well as an all-zero one.
    const Case cases[] = {{0x91, JTAG_OK}, {0x89, JTAG_WRONG_ID}, {0x00, JTAG_WRONG_ID}};
    for (const Case& c : cases) {
        fake.ir_capture = c.capture;
        // Immediate: the capture replaces the value.
        uint32_t ir = 0x83;
        EXPECT_EQ(atm_jtag_shift_IR(&ir, 8), c.result);
        EXPECT_EQ(ir, c.capture);
        // Queued: the DR results still arrive.
        atm_jtag_queue_init();
        uint32_t dr = 5;
        atm_jtag_shift_DR(16, &dr);
        // Placed between two DR shifts to show that a wrong capture neither shifts the later
        // result nor stops its delivery.
        atm_jtag_shift_IR(&ir, 8);
        dr = 6;
        atm_jtag_shift_DR(16, &dr);
        uint32_t results[2] = {};
        EXPECT_EQ(atm_jtag_queue_exec(results, nullptr), c.result);
        EXPECT_EQ(results[0], ~5u);
        EXPECT_EQ(results[1], ~6u);
    }
}

TEST_F(AtmJtagTest, PinCodesForSetAndGet) {
    struct Case {
        int      pin;
        uint32_t set_code;
        int      get_bit;
    };
    // clang-format off
    const Case cases[] = {
        // user pin  code sent  bit read
        {0,          5,         5},
        {1,          8,         4},
        {2,          1,         1},
        {3,          0,         0},
        {4,          2,         2},
        {5,          3,         3},
        {6,          6,         6},
        {7,          7,         7},
        {9,          0,         0},   // any other number: code 0
    };
    // clang-format on
    for (const Case& c : cases) {
        // Setting and reading use different tables: pin 1 is set with code 8 but read from bit 4.
        size_t from = fake.received_count();
        EXPECT_EQ(atm_jtag_set_pin(c.pin, 1), JTAG_OK);
        EXPECT_EQ(words_sent(fake, from), (std::vector<uint32_t>{W_SET, c.set_code, 1})) << c.pin;
        // One word has only the expected bit set and the other has all but that bit, so reading a
        // wrong bit fails in both. For pin 1 these are 0x10 and 0xFFFFFFEF.
        for (uint32_t word : {uint32_t(1) << c.get_bit, ~(uint32_t(1) << c.get_bit)}) {
            fake.pins_word = word;
            int level      = -1;
            EXPECT_EQ(atm_jtag_get_pin(c.pin, &level), JTAG_OK);
            EXPECT_EQ(level, (word >> c.get_bit) & 1 ? 1 : 0) << c.pin;
        }
    }
    struct LevelCase {
        int      level;
        uint32_t operand;
    };
    // Levels 0, 1 and 2 travel unchanged; the others tried, 5 and -1, are sent as 0. Pin 2 has
    // code 1.
    for (const LevelCase& c : {LevelCase{0, 0}, LevelCase{1, 1}, LevelCase{2, 2}, LevelCase{5, 0}, LevelCase{-1, 0}}) {
        size_t from = fake.received_count();
        atm_jtag_set_pin(2, c.level);
        EXPECT_EQ(words_sent(fake, from), (std::vector<uint32_t>{W_SET, 1, c.operand})) << c.level;
    }
    EXPECT_EQ(atm_jtag_get_pin(3, nullptr), JTAG_OK);   // a null level is allowed
}

TEST_F(AtmJtagTest, TextCommands) {
    struct Case {
        // Wraps calls with different arguments in one signature, so that a single loop can run
        // them all.
        std::function<int()> call;
        const char*          sent;
    };
    // clang-format off
    const Case cases[] = {
        {[] { return atm_jtag_set_type(0); },                  "jtag_select_driver 4wire\r"},
        {[] { return atm_jtag_set_type(1); },                  "jtag_select_driver 2wire\r"},
        {[] { return atm_jtag_set_type(2); },                  "jtag_select_driver 2wire_pp\r"},
        {[] { return atm_jtag_reset_tap(); },                  "jtag_reset\r"},
        {[] { return atm_jtag_select_frequency(100000); },     "jtag_select_frequency 100000\r"},
        {[] { return atm_jtag_select_frequency(-3); },         "jtag_select_frequency -3\r"},
    };
    // clang-format on
    for (const Case& c : cases) {
        for (bool fail : {false, true}) {
            const char* word = fail ? "FAILED" : "OK";
            // The fake looks replies up by the first word of the line, so setting all three spares
            // the loop from working out which command the case sends.
            for (const char* cmd : {"jtag_select_driver", "jtag_reset", "jtag_select_frequency"})
                fake.text_replies[cmd] = {word};
            size_t from = fake.received_count();
            EXPECT_EQ(c.call(), fail ? JTAG_TEXT_FAILED : JTAG_OK) << c.sent;
            EXPECT_EQ(fake.received_text(from), c.sent);
        }
    }
}

TEST_F(AtmJtagTest, InitSendsJtagInitThenTheSupplyPin) {
    // Only the low byte of the supply argument counts: 0x100 has a zero low byte and therefore
    // gives level 0.
    for (int supply : {1, 0, 0x100}) {
        size_t from = fake.received_count();
        EXPECT_EQ(atm_jtag_init(supply), JTAG_OK);
        std::string sent = fake.received_text(from);
        ASSERT_EQ(sent.substr(0, 10), "jtag_init\r");
        // The text command is 10 bytes long with its carriage return. Skipping it lines the word
        // reader up with the first binary command.
        std::vector<uint32_t> words = words_sent(fake, from + 10);
        uint32_t              level = (supply & 0xFF) != 0;
        EXPECT_EQ(words, (std::vector<uint32_t>{W_SET, 8, level})) << supply;
    }
    fake.text_replies["jtag_init"] = {"FAILED"};
    size_t from                    = fake.received_count();
    EXPECT_EQ(atm_jtag_init(1), JTAG_TEXT_FAILED);
    // After a refused jtag_init the supply pin is not touched, so the text command is all that was
    // sent.
    EXPECT_EQ(fake.received_text(from), "jtag_init\r");
}

TEST_F(AtmJtagTest, InvalidWiringTypeIsRefusedWithoutAReturnsLine) {
    size_t from = link_log_text().size();
    EXPECT_EQ(atm_jtag_set_type(3), JTAG_INVALID_ARG);
    EXPECT_EQ(atm_jtag_set_type(-1), JTAG_INVALID_ARG);
    auto lines = log_lines_since(from);
    // Both calls log their entry, but the refusal leaves before the closing line is written.
    EXPECT_EQ(count_lines_starting(lines, "atm_jtag_set_type entered: "), 2u);
    EXPECT_EQ(count_lines_starting(lines, "atm_jtag_set_type returns"), 0u);
    // Counts from the start of the test, so it also shows that opening the port sends nothing.
    EXPECT_EQ(fake.received_count(), 0u);
}

TEST_F(AtmJtagTest, ZeroBitShiftsQueueNothing) {
    atm_jtag_queue_init();
    uint32_t v   = 7;
    uint64_t v64 = 7;
    EXPECT_EQ(atm_jtag_shift_DR(0, &v), JTAG_ZERO_BITS);
    EXPECT_EQ(atm_jtag_shift_DR64(0, &v64), JTAG_ZERO_BITS);
    // The value stays 7 instead of turning into the placeholder 0, because the call returns before
    // queueing.
    EXPECT_EQ(v, 7u);
    EXPECT_EQ(v64, 7u);
    size_t log_from = link_log_text().size();
    EXPECT_EQ(atm_jtag_queue_exec(nullptr, nullptr), JTAG_OK);
    EXPECT_TRUE(has_line(log_lines_since(log_from), "atm_jtag_queue_exec entered: Exec queue: out 0, in 0"));
    EXPECT_EQ(fake.received_count(), 0u);   // an empty queue exchanges nothing
}

TEST_F(AtmJtagTest, ImmediateShiftsReturnTheCapture) {
    fake.dr_reply = [](uint32_t bits, uint32_t value) { return value ^ bits; };
    uint32_t v    = 0xFFFFFFFF;
    EXPECT_EQ(atm_jtag_shift_DR(300, &v), JTAG_OK);   // the count travels as its low 8 bits
    // 300 is 0x12C, whose low 8 bits are 0x2C, or 44; that is the count the fake combines with the
    // value.
    EXPECT_EQ(v, 0xFFFFFFFFu ^ 44u);
    uint64_t v64 = 0x0000000100000002ull;
    EXPECT_EQ(atm_jtag_shift_DR64(64, &v64), JTAG_OK);
    // The fake complements the two DR64 halves itself and ignores dr_reply: 1 becomes 0xFFFFFFFE
    // and 2 becomes 0xFFFFFFFD.
    EXPECT_EQ(v64, 0xFFFFFFFEFFFFFFFDull);
}

TEST_F(AtmJtagTest, TraceFrameOfAnInstructionShift) {
    size_t   from = link_log_text().size();
    uint32_t v    = 131;
    ASSERT_EQ(atm_jtag_shift_IR(&v, 8), JTAG_OK);
    // The exec lines sit inside the shift's own pair because an immediate shift runs as a batch of
    // one: three words out, one reply in.
    const std::vector<std::string> expected = {
        "atm_jtag_shift_IR entered: 8, 131",
        "atm_jtag_queue_exec entered: Exec queue: out 3, in 1",
        "atm_jtag_queue_exec returns 0",
        "atm_jtag_shift_IR returns 0",
    };
    EXPECT_EQ(log_lines_since(from), expected);
    std::string raw = link_log_text().substr(from);
    EXPECT_EQ(raw[0], '[');
    // The stamp is '[', eight characters and "]: ", 12 in all, which is the length log_lines_since
    // cuts off.
    EXPECT_EQ(raw.substr(9, 3), "]: ");
}

TEST_F(AtmJtagTest, MaskedDataNeverReachesTheLog) {
    size_t from = link_log_text().size();
    atm_jtag_mask_data(1);
    uint32_t v   = 0x1234;
    uint64_t v64 = 0xABCDEF;
    atm_jtag_shift_DR(16, &v);
    atm_jtag_shift_DR64(64, &v64);
    // Unmasks again, so that the next shift shows the value being logged once more.
    atm_jtag_mask_data(0);
    // Restored because the immediate shift replaced it with the capture; 0x1234 appears in the log
    // as decimal 4660.
    v = 0x1234;
    atm_jtag_shift_DR(16, &v);
    auto lines = log_lines_since(from);
    EXPECT_TRUE(has_line(lines, "atm_jtag_shift_DR entered: 16, ****"));
    EXPECT_TRUE(has_line(lines, "atm_jtag_shift_DR64 entered: 64, ****"));
    EXPECT_TRUE(has_line(lines, "atm_jtag_shift_DR entered: 16, 4660"));
    EXPECT_EQ(count_lines_starting(lines, "atm_jtag_shift_DR64 entered: 64, abcdef"), 0u);
}

TEST_F(AtmJtagTest, LargestBatchRunsAndOneMoreReplyIsRefused) {
    atm_jtag_queue_init();
    uint32_t v;
    for (int i = 0; i < ATM_MAX_REPLIES; ++i) {
        v = uint32_t(i);
        atm_jtag_shift_DR(16, &v);
    }
    // Static keeps this large array off the stack, and the extra entry leaves room for the
    // oversized batch below.
    static uint32_t results[ATM_MAX_REPLIES + 1];
    ASSERT_EQ(atm_jtag_queue_exec(results, nullptr), JTAG_OK);
    EXPECT_EQ(results[0], ~0u);
    EXPECT_EQ(results[ATM_MAX_REPLIES - 1], ~uint32_t(ATM_MAX_REPLIES - 1));

    size_t from = fake.received_count();
    atm_jtag_queue_init();
    // The <= queues one shift more than the limit. The queueing calls' results are not checked
    // here; the refusal is expected from the exec.
    for (int i = 0; i <= ATM_MAX_REPLIES; ++i) atm_jtag_shift_DR(16, &v);
    EXPECT_EQ(atm_jtag_queue_exec(results, nullptr), JTAG_LINK_FAILED);
    EXPECT_EQ(fake.received_count(), from);   // nothing was sent
    // The next batch is sound again.
    v = 1;
    EXPECT_EQ(atm_jtag_shift_DR(16, &v), JTAG_OK);
    EXPECT_EQ(v, ~1u);
}

TEST_F(AtmJtagTest, GarbageRepliesGiveWhatTheReplyDemands) {
    fake.garbage = true;
    uint32_t ir  = 0x83;
    // An IR capture is compared with the expected ID, so garbage is detected; a DR capture has
    // nothing to be compared with and is passed on as it came.
    EXPECT_EQ(atm_jtag_shift_IR(&ir, 8), JTAG_WRONG_ID);
    EXPECT_EQ(ir, 0xDEADBEEFu);
    uint32_t dr = 1;
    EXPECT_EQ(atm_jtag_shift_DR(16, &dr), JTAG_OK);
    EXPECT_EQ(dr, 0xDEADBEEFu);
}

TEST_F(AtmJtagTest, HangUpFailsTheBatchAndLeavesValues) {
    // The fake tests this limit only after a read, so 0 means it closes the line on the first
    // bytes to arrive, before answering them.
    fake.hangup_after = 0;
    uint32_t dr       = 0x55;
    EXPECT_EQ(atm_jtag_shift_DR(16, &dr), JTAG_OK);   // the status is not passed on
    EXPECT_EQ(dr, 0x55u);
    uint32_t ir = 0x83;
    // Unlike the DR shift, the IR shift does report the failed link, and it leaves its value as it
    // was.
    EXPECT_EQ(atm_jtag_shift_IR(&ir, 8), JTAG_LINK_FAILED);
    EXPECT_EQ(ir, 0x83u);
    EXPECT_EQ(atm_jtag_reset_tap(), JTAG_TEXT_FAILED);
}

// Uses no fixture, so no adapter is open and the initial close has nothing to close, yet returns
// OK.
TEST(AtmJtagClosed, EveryOperationFailsHarmlessly) {
    EXPECT_EQ(atm_jtag_close(), JTAG_OK);
    EXPECT_EQ(atm_jtag_is_open(), 0);
    uint32_t v = 9;
    EXPECT_EQ(atm_jtag_queue_exec(nullptr, nullptr), JTAG_LINK_FAILED);
    EXPECT_EQ(atm_jtag_shift_IR(&v, 8), JTAG_LINK_FAILED);
    EXPECT_EQ(v, 9u);
    // Reports OK even with no port open, so the unchanged value is the only sign that nothing was
    // shifted.
    EXPECT_EQ(atm_jtag_shift_DR(16, &v), JTAG_OK);
    EXPECT_EQ(v, 9u);
    int level = 3;
    EXPECT_EQ(atm_jtag_get_pin(1, &level), JTAG_LINK_FAILED);
    EXPECT_EQ(level, 3);
    EXPECT_EQ(atm_jtag_set_pin(1, 1), JTAG_LINK_FAILED);
    EXPECT_EQ(atm_jtag_reset_tap(), JTAG_TEXT_FAILED);
    EXPECT_EQ(atm_jtag_init(1), JTAG_TEXT_FAILED);
    // A failed open leaves the driver in a state where close still returns OK.
    EXPECT_EQ(atm_jtag_open("/dev/ttyNoSuchPort"), JTAG_LINK_FAILED);
    EXPECT_EQ(atm_jtag_close(), JTAG_OK);
}
