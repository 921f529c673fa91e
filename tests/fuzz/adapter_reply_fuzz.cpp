// Fuzz target for the USB adapter driver's reply matching: the input describes
// a batch, built with the real queue operations (no port is open, so every
// execution fails with 7 and nothing leaves the process), and the reply bytes
// the adapter sends back for it. The reply goes through atm_match_replies, the
// matching step of atm_jtag_queue_exec; every result code, placeholder value
// and stored reply word is checked against a small model of the queue.
//
// Input: one byte of flags, one byte N, N operations of two bytes, the reply.
//   flags: 1 results array null, 2 IR value null, 4 reply taken as it is
//          (else cut, or repeated, to the batch's length), 8 the batch is also
//          executed first (7), 16 data masked in the traces, 32 large batches.
//   operation: a byte for the kind (modulo 10) and its variant (the quotient,
//          modulo 4: bit count or pin level), then a count byte: the operation
//          runs (count modulo 16) + 1 times (queue init and execution once);
//          in a large batch a count of 128 or more stands for (count - 127) *
//          512 times (to reach the limits of the buffers and go beyond them).
#include "adapter/atm_jtag.h"
#include "adapter/gen_jtag.h"
#include "adapter/link_log.h"
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

static void check(bool ok) {
    if (!ok) abort();
}

// ---- the link log goes nowhere ----------------------------------------------------------

// Millions of batches would write gigabytes of traces: the log is created in a
// private folder, its descriptor pointed at /dev/null, and the folder removed.
static void discard_link_log() {
    static char folder[] = "/tmp/qv16-fuzz-reply-XXXXXX";
    if (!mkdtemp(folder)) return;
    setenv("TMP", folder, 1);
    link_log_open();
    char path[sizeof folder + 32];
    snprintf(path, sizeof path, "%s/korjtaginterface.log", folder);
    struct stat log_stat;
    if (stat(path, &log_stat) == 0) {
        int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
        for (int fd = 3; null_fd >= 0 && fd < 1024; fd++) {
            struct stat st;
            if (fd != null_fd && fstat(fd, &st) == 0 && st.st_dev == log_stat.st_dev && st.st_ino == log_stat.st_ino)
                dup2(null_fd, fd);
        }
        if (null_fd >= 0) close(null_fd);
        unlink(path);
    }
    rmdir(folder);
}

// ---- the model of the queue ----------------------------------------------------------------

enum ReplyKind : uint8_t { REPLY_NONE, REPLY_IR, REPLY_DATA, REPLY_WAIT };

struct QueueModel {
    bool   immediate = false;
    bool   overflow  = false;
    int    commands  = 0;
    size_t replies   = 0;   // expected reply words, kinds in reply_kinds
    size_t entries   = 0;   // data entries of the results array
};

static ReplyKind reply_kinds[ATM_MAX_REPLIES];

// The block rule, the bounds and the reset of an immediate-mode append.
static void model_append(QueueModel* q, int words, int replies, ReplyKind kind) {
    if (q->immediate) *q = QueueModel{true};
    int n    = q->commands;
    int fill = n % ATM_BLOCK_WORDS + words > ATM_BLOCK_WORDS ? ATM_BLOCK_WORDS - n % ATM_BLOCK_WORDS : 0;
    if (q->overflow || n + fill + words > ATM_MAX_COMMANDS || q->replies + size_t(replies) > size_t(ATM_MAX_REPLIES)) {
        q->overflow = true;
        return;
    }
    q->commands = n + fill + words;
    for (int i = 0; i < replies; i++) reply_kinds[q->replies++] = kind;
    if (kind == REPLY_DATA) q->entries += size_t(replies);
}

// ---- operations --------------------------------------------------------------------------

enum Kind { OP_IR, OP_IR_RAW, OP_DR, OP_DR_RAW, OP_DR64, OP_GET_PIN, OP_WAIT, OP_SET_PIN, OP_INIT, OP_EXEC, OP_KINDS };

static const int VARIANT_BITS[4] = {0, 16, 32, 300};   // 300: only its low 8 bits are sent

// One operation on the driver and on the model; its result and the value it
// hands back must agree.
static void run_op(QueueModel* q, int kind, int variant, uint32_t seed) {
    int      bits  = VARIANT_BITS[variant];
    uint32_t value = seed * 0x9E3779B9u;
    int      result;
    switch (kind) {
    case OP_IR:
    case OP_IR_RAW: {
        uint32_t before = value;
        result          = kind == OP_IR ? atm_jtag_shift_IR(&value, bits) : atm_jtag_shift_IR_raw(&value, bits);
        if (q->immediate)
            check(result == JTAG_LINK_FAILED && value == before);
        else
            check(result == JTAG_OK && value == JTAG_ID);
        model_append(q, 3, 1, REPLY_IR);
        break;
    }
    case OP_DR:
    case OP_DR_RAW: {
        uint32_t before = value;
        result          = kind == OP_DR ? atm_jtag_shift_DR(bits, &value) : atm_jtag_shift_DR_raw(bits, &value);
        if (bits == 0) {
            check(result == JTAG_ZERO_BITS && value == before);
            break;
        }
        check(result == JTAG_OK && value == (q->immediate ? before : 0));
        model_append(q, 3, 1, REPLY_DATA);
        break;
    }
    case OP_DR64: {
        uint64_t wide = uint64_t(value) << 32 | ~value, before = wide;
        result = atm_jtag_shift_DR64(bits, &wide);
        if (bits == 0) {
            check(result == JTAG_ZERO_BITS && wide == before);
            break;
        }
        check(result == JTAG_OK && wide == (q->immediate ? before : 0));
        model_append(q, 4, 2, REPLY_DATA);
        break;
    }
    case OP_GET_PIN: {
        int level = 7;
        result    = atm_jtag_get_pin(int(seed % 10) - 1, &level);
        check(result == (q->immediate ? JTAG_LINK_FAILED : JTAG_OK) && level == 7);
        model_append(q, 1, 1, REPLY_DATA);
        break;
    }
    case OP_WAIT:
        result = atm_jtag_usleep_internal(value);
        check(result == (q->immediate ? JTAG_LINK_FAILED : JTAG_OK));
        model_append(q, 2, 1, REPLY_WAIT);
        break;
    case OP_SET_PIN:
        result = atm_jtag_set_pin(int(seed % 10) - 1, variant);
        check(result == (q->immediate ? JTAG_LINK_FAILED : JTAG_OK));
        model_append(q, 3, 0, REPLY_NONE);
        break;
    case OP_INIT:
        check(atm_jtag_queue_init() == JTAG_OK);
        *q = QueueModel{};
        break;
    case OP_EXEC:
        check(atm_jtag_queue_exec(nullptr, nullptr) == JTAG_LINK_FAILED);
        q->immediate = true;
        return;
    }
}

// ---- matching ------------------------------------------------------------------------------

constexpr uint32_t UNTOUCHED      = 0xDEADBEEF;
constexpr int      FLAG_LARGE     = 32;
constexpr int      MAX_OPERATIONS = 1 << 17;   // enough to fill the command buffer with set-pins

// What the matching must give: its result, the results array and the IR value.
static int model_match(const QueueModel& q, const uint8_t* reply, size_t bytes, uint32_t* results, uint32_t* ir_value) {
    if (bytes != 4 * q.replies) return JTAG_BAD_REPLY;
    int    result = JTAG_OK;
    size_t out    = 0;
    for (size_t j = 0; j < q.replies; j++) {
        const uint8_t* p    = reply + 4 * j;
        uint32_t       word = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
        if (reply_kinds[j] == REPLY_DATA) results[out++] = word;
        if (reply_kinds[j] != REPLY_IR) continue;
        *ir_value = word;
        if (word != JTAG_ID) result = JTAG_WRONG_ID;
    }
    return result;
}

// The reply as the flags ask: as it is, or cut or repeated to the batch's length.
static std::vector<uint8_t> make_reply(const uint8_t* data, size_t size, bool as_is, size_t want) {
    if (as_is) return std::vector<uint8_t>(data, data + size);
    std::vector<uint8_t> reply(want, 0);
    for (size_t i = 0; size > 0 && i < want; i += size) memcpy(&reply[i], data, std::min(size, want - i));
    return reply;
}

static void check_match(const QueueModel& q, int flags, const uint8_t* data, size_t size) {
    std::vector<uint8_t> reply   = make_reply(data, size, flags & 4, 4 * q.replies);
    size_t               entries = q.entries;
    // Exactly as many entries as the batch has data words, so that ASan sees any write beyond.
    std::unique_ptr<uint32_t[]> owner(flags & 1 ? nullptr : new uint32_t[entries]);
    uint32_t*                   results = owner.get();
    for (size_t i = 0; results && i < entries; i++) results[i] = UNTOUCHED;
    uint32_t  ir_value = UNTOUCHED;
    uint32_t* ir_out   = flags & 2 ? nullptr : &ir_value;

    if (flags & 8) {
        check(atm_jtag_queue_exec(results, ir_out) == JTAG_LINK_FAILED);
        for (size_t i = 0; results && i < entries; i++) check(results[i] == UNTOUCHED);
        check(ir_value == UNTOUCHED);
    }

    std::vector<uint32_t> expected(entries, UNTOUCHED);
    uint32_t              expected_ir     = UNTOUCHED;
    int                   expected_result = model_match(q, reply.data(), reply.size(), expected.data(), &expected_ir);
    int                   result          = atm_match_replies(reply.data(), int(reply.size()), results, ir_out);
    check(result == expected_result);
    if (results && entries > 0) check(memcmp(results, expected.data(), entries * sizeof results[0]) == 0);
    check(ir_value == (ir_out ? expected_ir : UNTOUCHED));
}

// ---- mutation: large batches kept rare ---------------------------------------------------

// A large batch takes a second or more (hundreds of thousands of traced
// operations) against a few milliseconds for the others: most mutations drop
// the flag again so that the fuzzer spends its time on batches of every shape.
// Replay builds have no libFuzzer and never call this.
extern "C" __attribute__((weak)) size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size, unsigned seed) {
    size = LLVMFuzzerMutate(data, size, max_size);
    if (size > 0 && seed % 32 != 0) data[0] &= uint8_t(~FLAG_LARGE);
    return size;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool started = false;
    if (!started) discard_link_log(), started = true;
    if (size < 2) return 0;
    int    flags   = data[0];
    size_t records = data[1];
    if (size < 2 + 2 * records) return 0;

    atm_jtag_mask_data(flags & 16);
    check(atm_jtag_queue_init() == JTAG_OK);
    QueueModel q;
    int        done = 0;
    for (size_t r = 0; r < records; r++) {
        uint8_t op = data[2 + 2 * r], count = data[3 + 2 * r];
        int     kind = op % OP_KINDS, variant = op / OP_KINDS % 4;
        int     times = flags & FLAG_LARGE && count >= 128 ? (count - 127) * 512 : count % 16 + 1;
        // Each execution converts the whole queue: one is as good as many.
        if (kind == OP_INIT || kind == OP_EXEC) times = 1;
        for (int i = 0; i < times && done < MAX_OPERATIONS; i++, done++)
            run_op(&q, kind, variant, uint32_t(r * 977 + i));
    }
    size_t head = 2 + 2 * records;
    check_match(q, flags, data + head, size - head);
    atm_jtag_mask_data(0);
    return 0;
}
