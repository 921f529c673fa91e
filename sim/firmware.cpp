// The USB adapter's firmware: text commands and batches of command words from
// the line, executed as they arrive against the chip's pins and JTAG port.
//
// Batch: each command is the word 0x11000000 + code and its operand words, all
// sent most significant byte first; replies are 32-bit words in command order.
// Example, a 16-bit DR shift of 0x2401:
//   in : 11 00 00 03  00 00 00 10  00 00 24 01
//   out: 00 00 30 00                      (the 16 bits captured)
// Text: a line ended by CR, echoed with one more byte (LF) and answered by a
// line "OK" or "FAILED": "jtag_reset\r" -> "jtag_reset\r\n" "OK\r\n".
//
// Bad input: an unknown command code, or a word inside a batch that does not
// begin with 0x11, is skipped as one word with no reply; a letter where a
// command word is due starts a text line; a line is cut at 1023 characters and
// answered FAILED; a 0x11 inside a line drops the line unanswered and starts a
// command word; an empty line gets no answer; a command whose words stop
// arriving is dropped when the line has been quiet for SIM_PARTIAL_QUIET_MS.
//
// Exchanges (for the faults and the statistics): one text command, or one
// batch, the words the host sends before it waits for their replies. A batch
// runs from its first command word until the firmware has answered every word
// received and the line server, before it sends the last replies, finds no
// more waiting (firmware_drained; the host cannot send its next batch before
// it has them, so the end does not depend on timing); words that produce
// no reply (set pin, fillers) end no batch of their own and join the next one,
// unless a text line or the end of the line follows them.
//
// Block rule: the stream of a batch is parsed in blocks of 16 words (64 bytes,
// one USB full-speed packet) counted from the batch's first word, and no
// command may straddle two blocks. A command that would is refused: it gets
// no reply, and its words up to the block boundary are skipped (what follows
// is parsed afresh, usually as stray words). The line does not show where the
// host's writes began, so the firmware keeps every place a batch may have
// begun: the first word after a text line or after a batch that has answered,
// and the word after a set pin (a batch without replies ends there unseen).
// A command is refused only when it straddles a boundary counted from every
// such place still possible; one that straddles from some of them rules those
// out. A host that keeps the rule never has a command refused.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/chip_internal.h"

constexpr uint8_t CMD_LEAD       = 0x11;   // first byte of every command word
constexpr uint8_t CMD_FILLER     = 0x00;
constexpr uint8_t CMD_SHIFT_IR   = 0x01;
constexpr uint8_t CMD_SHIFT_DR   = 0x03;
constexpr uint8_t CMD_GET_PINS   = 0x04;
constexpr uint8_t CMD_WAIT       = 0x06;
constexpr uint8_t CMD_SET_PIN    = 0x07;
constexpr uint8_t CMD_SHIFT_DR64 = 0x08;

struct CommandRow {
    uint8_t code;
    uint8_t words;   // with the command word
    uint8_t replies;
};

// clang-format off
static const CommandRow COMMANDS[] = {
    // code             words  replies    operands
    { CMD_FILLER,       1,     0 },    // -
    { CMD_SHIFT_IR,     3,     1 },    // bit count, value
    { CMD_SHIFT_DR,     3,     1 },    // bit count, value
    { CMD_GET_PINS,     1,     1 },    // -
    { CMD_WAIT,         2,     1 },    // microseconds
    { CMD_SET_PIN,      3,     0 },    // pin code, level
    { CMD_SHIFT_DR64,   4,     2 },    // bit count, high word, low word
};
// clang-format on

// Pin codes of "set pin" and the bit each shows in the "get pins" reply.
constexpr int PIN_TCK = 0, PIN_TMS = 1, PIN_TDI = 2, PIN_5 = 3, PIN_RST = 5, PIN_6 = 6, PIN_7 = 7, PIN_VCC = 8;
constexpr int PIN_CODES = 9;
// clang-format off
static const int8_t PIN_READ_BIT[PIN_CODES] = {
    // TCK TMS TDI pin5 (none) RST pin6 pin7 VCC
       0,  1,  2,  3,   -1,    5,  6,   7,   4,
};
// clang-format on
constexpr int     TDO_READ_BIT = 8;   // the TDO line as the adapter sees it
constexpr uint8_t LEVEL_Z      = 2;

constexpr uint32_t DEFAULT_FREQUENCY = 100000;
constexpr uint32_t MIN_FREQUENCY     = 1000;
constexpr uint32_t MAX_FREQUENCY     = 20000000;
constexpr uint32_t MAX_WAIT_US       = 10000000;   // a longer wait is cut to this
constexpr uint8_t  GARBAGE_XOR       = 0x5A;

static const CommandRow* find_command(const uint8_t* w) {
    if (w[0] != CMD_LEAD || w[1] != 0 || w[2] != 0) return nullptr;
    for (const CommandRow& row : COMMANDS)
        if (row.code == w[3]) return &row;
    return nullptr;
}

constexpr unsigned BLOCK_WORDS = 16;

// What the item starting at `w` (its first word there) is under the block rule,
// from the firmware's state as it stands before the item.
struct ItemPlan {
    const CommandRow* row;       // null for a stray or unknown word
    int               words;     // words the item takes from the line
    bool              refused;   // a command straddling every possible block boundary
    uint16_t          origins;   // the batch origins still possible after it
};

static unsigned offset_from(unsigned at, unsigned origin) { return (at - origin) % BLOCK_WORDS; }

static ItemPlan plan_item(const SimFirmware* fw, const uint8_t* w) {
    const unsigned at = fw->block_word % BLOCK_WORDS;
    ItemPlan       p{find_command(w), 1, false, fw->block_origins};
    if (!fw->batch_open)   // a batch may begin here
        p.origins = uint16_t(p.origins | (1u << at));
    if (!p.row) return p;
    p.words = p.row->words;
    // The newest possible origin: a refused command's block is counted from it.
    unsigned newest      = at;
    uint32_t newest_word = 0;
    for (unsigned r = 0; r < BLOCK_WORDS; r++) {
        if (!(p.origins & (1u << r))) continue;
        const uint32_t seen = (!fw->batch_open && r == at) ? fw->block_word : fw->block_origin_word[r];
        if (seen >= newest_word) {
            newest      = r;
            newest_word = seen;
        }
        if (offset_from(at, r) + p.row->words > BLOCK_WORDS) p.origins = uint16_t(p.origins & ~(1u << r));
    }
    if (p.origins == 0) {
        p.refused = true;
        p.words   = int(BLOCK_WORDS - offset_from(at, newest));
        p.origins = uint16_t(1u << newest);
    }
    return p;
}

static void add_origin(SimFirmware* fw) {
    const unsigned at         = fw->block_word % BLOCK_WORDS;
    fw->block_origins         = uint16_t(fw->block_origins | (1u << at));
    fw->block_origin_word[at] = fw->block_word;
}

static void block_restart(SimFirmware* fw) {
    fw->block_word    = 0;
    fw->block_origins = 0;
    add_origin(fw);
}

static uint32_t be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// ---- output and exchanges ---------------------------------------------------------

static void emit(SimFirmware* fw, std::vector<uint8_t>* out, const void* data, size_t n) {
    const size_t at = out->size();
    out->resize(at + n);
    memcpy(out->data() + at, data, n);
    if (fw->garbage)
        for (size_t i = at; i < at + n; i++) (*out)[i] ^= GARBAGE_XOR;
}

static void reply(SimFirmware* fw, std::vector<uint8_t>* out, uint32_t v) {
    const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    emit(fw, out, b, 4);
}

bool fault_silence_due(const SimFaults& f) {
    if (!f.silent_on[0]) return false;
    FILE* file = fopen(f.silent_on, "rb");
    if (file) fclose(file);
    return file != nullptr;
}

void fault_tell_silence(const SimFaults& f) {
    if (FILE* file = fopen(f.silent_on, "ab")) {
        fputs("silent\n", file);
        fclose(file);
    }
}

// A request that wants a reply gets none: silent-on tells its file, once.
static void leave_unanswered(SimFirmware* fw) {
    if (!fw->silent || fw->silence_told || !fw->faults.silent_on[0]) return;
    fw->silence_told = true;
    fault_tell_silence(fw->faults);
}

// Decides, as an exchange begins, whether the faults have taken over the line.
static void begin_exchange(SimFirmware* fw) {
    const int64_t    number = int64_t(fw->exchanges_done) + 1;
    const SimFaults& f      = fw->faults;
    if (f.hangup_after >= 0 && number > f.hangup_after) fw->hangup = true;
    if (f.silent_after >= 0 && number > f.silent_after) fw->silent = true;
    if (!fw->silent && fault_silence_due(f)) fw->silent = true;
    if (f.garbage_after >= 0 && number > f.garbage_after) fw->garbage = true;
}

static void end_exchange(SimFirmware* fw) {
    fw->exchanges_done++;
    fw->stats.exchanges++;
    if (fw->faults.hangup_after >= 0 && int64_t(fw->exchanges_done) >= fw->faults.hangup_after) fw->hangup = true;
}

static void end_batch(SimFirmware* fw) {
    fw->batch_open    = false;
    fw->batch_replied = false;
    fw->stats.batches++;
    end_exchange(fw);
}

// ---- pins and JTAG ------------------------------------------------------------------

static void set_frequency(SimFirmware* fw, uint32_t hz) {
    fw->frequency_hz  = hz;
    fw->tck_ns        = (1000000000ull + hz / 2) / hz;
    fw->chip->edge_ns = fw->tck_ns;
}

// Z on a JTAG or reset line reads high (pull-ups); the supply is on only when driven 1.
static void set_pin(SimFirmware* fw, uint32_t code, uint32_t level) {
    if (code >= PIN_CODES || PIN_READ_BIT[code] < 0 || level > LEVEL_Z) return;
    fw->level[code] = uint8_t(level);
    const int high  = level != 0;
    switch (code) {
    case PIN_TCK: chip_pin_tck(fw->chip, high); break;
    case PIN_TMS: chip_pin_tms(fw->chip, high); break;
    case PIN_TDI: chip_pin_tdi(fw->chip, high); break;
    case PIN_RST: chip_set_reset(fw->chip, level == 0); break;
    case PIN_VCC:
        if (level == 1 && !fw->chip->powered) {
            fw->settling        = true;
            fw->power_on_clocks = fw->chip->stats.tck_clocks;
        }
        chip_set_power(fw->chip, level == 1);
        break;
    default: break;   // adapter pins 5-7 go nowhere on the chip
    }
}

static uint32_t get_pins(SimFirmware* fw) {
    uint32_t v = 0;
    for (int code = 0; code < PIN_CODES; code++) {
        if (PIN_READ_BIT[code] < 0) continue;
        const bool high = code == PIN_VCC ? fw->level[code] == 1 : fw->level[code] != 0;
        if (high) v |= 1u << PIN_READ_BIT[code];
    }
    if (chip_pin_tdo(fw->chip)) v |= 1u << TDO_READ_BIT;
    return v;
}

// One TCK pulse of the 2-wire drivers with `data` on the data line (TMS).
static int two_wire_slot(SimChip* c, int data) {
    chip_pin_tms(c, data);
    chip_pin_tdi(c, 0);
    chip_pin_tck(c, 1);
    const int line = chip_pin_tdo(c);
    chip_pin_tck(c, 0);
    return line;
}

static int jtag_clock(SimFirmware* fw, int tms, int tdi) {
    if (fw->driver == DRIVER_4WIRE) return chip_clock(fw->chip, tms, tdi);
    two_wire_slot(fw->chip, tms);
    two_wire_slot(fw->chip, tdi);
    return two_wire_slot(fw->chip, 1);
}

static void jtag_lines_idle(SimFirmware* fw) {
    fw->level[PIN_TCK] = fw->level[PIN_TMS] = fw->level[PIN_TDI] = 0;
    chip_pin_tms(fw->chip, 0);
    chip_pin_tdi(fw->chip, 0);
}

static uint64_t jtag_scan(SimFirmware* fw, bool ir, int bits, uint64_t value) {
    uint64_t r;
    if (fw->driver == DRIVER_4WIRE) {
        r = chip_scan(fw->chip, ir, bits, value);
    } else if (!fw->chip->powered) {
        r = chip_scan_unpowered(fw->chip, ir, bits, 3);
    } else {
        auto clock = [fw](int tms, int tdi) { return jtag_clock(fw, tms, tdi); };
        r          = sim_walk_scan(clock, ir, bits, value);
    }
    jtag_lines_idle(fw);
    return r;
}

// Eight clocks with TMS 1 reach Test-Logic-Reset from anywhere; two with TMS 0
// end in Run-Test/Idle.
static void tap_reset(SimFirmware* fw) {
    for (int i = 0; i < 8; i++) jtag_clock(fw, 1, 1);
    for (int i = 0; i < 2; i++) jtag_clock(fw, 0, 0);
    jtag_lines_idle(fw);
}

// ---- batches --------------------------------------------------------------------------

static void run_command(SimFirmware* fw, const CommandRow* row, const uint8_t* w, std::vector<uint8_t>* out) {
    const uint32_t op1 = row->words > 1 ? be32(w + 4) : 0;
    const uint32_t op2 = row->words > 2 ? be32(w + 8) : 0;
    switch (row->code) {
    case CMD_SHIFT_IR: reply(fw, out, uint32_t(jtag_scan(fw, true, int(op1 & 0xFF), op2))); break;
    case CMD_SHIFT_DR: reply(fw, out, uint32_t(jtag_scan(fw, false, int(op1 & 0xFF), op2))); break;
    case CMD_SHIFT_DR64: {
        const uint64_t r = jtag_scan(fw, false, int(op1 & 0xFF), (uint64_t(op2) << 32) | be32(w + 12));
        reply(fw, out, uint32_t(r >> 32));
        reply(fw, out, uint32_t(r));
        break;
    }
    case CMD_GET_PINS: reply(fw, out, get_pins(fw)); break;
    case CMD_WAIT: {
        const uint64_t us = op1 < MAX_WAIT_US ? op1 : MAX_WAIT_US;
        fw->settling      = fw->settling && fw->chip->powered && fw->chip->stats.tck_clocks == fw->power_on_clocks;
        if (fw->settling) fw->stats.settle_waits_us += us;
        chip_advance(fw->chip, us * 1000);
        reply(fw, out, 0);
        break;
    }
    case CMD_SET_PIN: set_pin(fw, op1, op2); break;
    default: break;   // filler
    }
}

// `w` holds one whole item: a command, a refused command's words up to the
// block boundary, or one bad word.
static void execute_words(SimFirmware* fw, const uint8_t* w, std::vector<uint8_t>* out) {
    const ItemPlan p = plan_item(fw, w);
    if (!fw->batch_open) {
        begin_exchange(fw);
        fw->batch_open = true;
        add_origin(fw);
    }
    fw->block_word += uint32_t(p.words);
    fw->block_origins = p.origins;
    if (p.refused) {
        fw->stats.block_violations++;
        return;
    }
    const CommandRow* row = p.row;
    if (row && row->code == CMD_SET_PIN)   // a batch without replies may end here
        add_origin(fw);
    if (row && row->replies) fw->batch_replied = true;
    if (fw->hangup || fw->silent) return;
    if (!row) {
        fw->stats.unknown_words++;
        return;
    }
    fw->stats.commands++;
    run_command(fw, row, w, out);
}

// Words of the item starting at `w` (at least 4 bytes there).
static int item_words(const SimFirmware* fw, const uint8_t* w) { return plan_item(fw, w).words; }

static size_t command_bytes(SimFirmware* fw, const uint8_t* p, size_t n, std::vector<uint8_t>* out) {
    if (n >= 4) {
        const size_t need = size_t(item_words(fw, p)) * 4;
        if (n >= need) {
            execute_words(fw, p, out);
            return need;
        }
    }
    memcpy(fw->partial, p, n);
    fw->partial_len = int(n);
    return n;
}

static size_t complete_partial(SimFirmware* fw, const uint8_t* p, size_t n, std::vector<uint8_t>* out) {
    size_t used = 0;
    while (used < n) {
        const int need = fw->partial_len < 4 ? 4 : item_words(fw, fw->partial) * 4;
        if (fw->partial_len == need) break;
        fw->partial[fw->partial_len++] = p[used++];
    }
    if (fw->partial_len >= 4 && fw->partial_len == item_words(fw, fw->partial) * 4) {
        fw->partial_len = 0;
        execute_words(fw, fw->partial, out);
    }
    return used;
}

bool firmware_has_partial(const SimFirmware* fw) { return fw->partial_len > 0; }

void firmware_drop_partial(SimFirmware* fw) {
    if (fw->partial_len > 0) {
        fw->partial_len = 0;
        fw->stats.dropped_partials++;
    }
}

// ---- text commands ------------------------------------------------------------------

// Splits at blanks into at most `max` words; more than that gives max + 1.
static int split_words(char* line, char** words, int max) {
    char* rest = nullptr;
    int   n    = 0;
    for (char* t = strtok_r(line, " \t", &rest); t; t = strtok_r(nullptr, " \t", &rest)) {
        if (n == max) return max + 1;
        words[n++] = t;
    }
    return n;
}

static bool parse_decimal(const char* s, uint32_t* v) {
    if (!*s || strlen(s) > 9) return false;
    uint32_t x = 0;
    for (; *s; s++) {
        if (*s < '0' || *s > '9') return false;
        x = x * 10 + uint32_t(*s - '0');
    }
    *v = x;
    return true;
}

static bool text_fault(const SimFirmware* fw, const char* line) {
    for (int i = 0; i < fw->faults.n_text_failed; i++) {
        const char* w = fw->faults.text_failed[i];
        if (*w && strncmp(line, w, strlen(w)) == 0) return true;
    }
    return false;
}

// true for OK.
static bool run_text(SimFirmware* fw) {
    if (fw->line_too_long || text_fault(fw, fw->line)) return false;
    char  copy[SIM_LINE_MAX + 1];
    char* w[2];
    memcpy(copy, fw->line, size_t(fw->line_len) + 1);
    const int n = split_words(copy, w, 2);
    if (n == 2 && strcmp(w[0], "jtag_select_driver") == 0) {
        if (strcmp(w[1], "4wire") == 0)
            fw->driver = DRIVER_4WIRE;
        else if (strcmp(w[1], "2wire") == 0)
            fw->driver = DRIVER_2WIRE;
        else if (strcmp(w[1], "2wire_pp") == 0)
            fw->driver = DRIVER_2WIRE_PP;
        else
            return false;
        return true;
    }
    if (n == 1 && strcmp(w[0], "jtag_init") == 0) {
        // JTAG lines low, RST and the spare pins released; the supply stays as it is.
        for (int code : {PIN_TCK, PIN_TMS, PIN_TDI}) set_pin(fw, uint32_t(code), 0);
        for (int code : {PIN_5, PIN_RST, PIN_6, PIN_7}) set_pin(fw, uint32_t(code), LEVEL_Z);
        return true;
    }
    if (n == 1 && strcmp(w[0], "jtag_reset") == 0) {
        tap_reset(fw);
        return true;
    }
    uint32_t hz;
    if (n == 2 && strcmp(w[0], "jtag_select_frequency") == 0 && parse_decimal(w[1], &hz) && hz >= MIN_FREQUENCY &&
        hz <= MAX_FREQUENCY) {
        set_frequency(fw, hz);
        return true;
    }
    return false;
}

static void finish_line(SimFirmware* fw, std::vector<uint8_t>* out) {
    fw->in_line = false;
    if (fw->line_len == 0 && !fw->line_too_long) return;
    fw->line[fw->line_len] = 0;
    if (fw->batch_open) end_batch(fw);
    block_restart(fw);
    begin_exchange(fw);
    if (fw->hangup) return;
    fw->stats.text_commands++;
    if (!fw->silent) {
        emit(fw, out, fw->line, size_t(fw->line_len));
        emit(fw, out, "\r\n", 2);
        const bool ok = run_text(fw);
        emit(fw, out, ok ? "OK\r\n" : "FAILED\r\n", ok ? 4 : 8);
    } else {
        leave_unanswered(fw);
    }
    end_exchange(fw);
}

static size_t line_bytes(SimFirmware* fw, const uint8_t* p, size_t n, std::vector<uint8_t>* out) {
    for (size_t i = 0; i < n; i++) {
        const uint8_t b = p[i];
        if (b == CMD_LEAD) {   // garbage in front of a command word
            fw->in_line = false;
            return i;
        }
        if (b == '\r' || b == '\n') {
            finish_line(fw, out);
            return i + 1;
        }
        if (fw->line_len < SIM_LINE_MAX)
            fw->line[fw->line_len++] = char(b);
        else
            fw->line_too_long = true;
    }
    return n;
}

static bool is_letter(uint8_t b) { return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'); }

// ---- entry points ---------------------------------------------------------------------

void firmware_init(SimFirmware* fw, SimChip* chip, const SimFaults* faults) {
    *fw        = SimFirmware{};
    fw->chip   = chip;
    fw->faults = *faults;
    fw->driver = DRIVER_4WIRE;
    block_restart(fw);
    set_frequency(fw, DEFAULT_FREQUENCY);
    for (int code : {PIN_5, PIN_RST, PIN_6, PIN_7}) fw->level[code] = LEVEL_Z;
    chip_set_power(chip, false);
    chip_set_reset(chip, false);
}

void firmware_input(SimFirmware* fw, const uint8_t* data, size_t n, std::vector<uint8_t>* out) {
    size_t i = 0;
    while (i < n && !fw->hangup) {
        if (fw->in_line) {
            i += line_bytes(fw, data + i, n - i, out);
        } else if (fw->partial_len > 0) {
            i += complete_partial(fw, data + i, n - i, out);
        } else if (data[i] == CMD_LEAD || (fw->batch_open && !is_letter(data[i]))) {
            i += command_bytes(fw, data + i, n - i, out);
        } else {
            fw->in_line       = true;
            fw->line_len      = 0;
            fw->line_too_long = false;
        }
    }
}

void firmware_drained(SimFirmware* fw) {
    if (fw->batch_open && fw->batch_replied && fw->partial_len == 0) {
        leave_unanswered(fw);
        end_batch(fw);
    }
}

void firmware_closed(SimFirmware* fw) {
    if (fw->batch_open) end_batch(fw);
}
