// Fuzz target for the simulated USB adapter's firmware: the input is what the
// host sends on the line, handed to firmware_input in pieces as reads of the
// pseudo-terminal would bring it, with the server's events between them (the
// line ran dry; the line stayed quiet with a command cut short), then the
// line is closed. What the firmware answers is checked against a model of the
// line protocol: every text line's echo and its OK or FAILED, the number and
// place of the reply words of every complete command, the commands the block
// rule refuses (no reply, words skipped to the boundary), the faults that silence,
// garble or hang up the line after N exchanges, and the firmware's counters.
// A second firmware fed the same bytes in one piece between the same events
// must answer the same bytes, and the chip behind them must not crash.
//
// Input: three bytes of configuration, then the line bytes.
//   byte 0: line fault (bits 0-1: none, silent-after, hangup-after,
//           garbage-after) with its N (bits 2-4), a text-failed word (bits 5-7)
//   byte 1: chip: 1 two CPUs, 2 no lock, 4 no-sync, 8 flash-busy, 16 jtag-id
//           0x89, 32 a stuck flash bit, 64 2-wire chip
//   byte 2: how the line is cut into reads (0: all in one read)
#include "sim/sim.h"
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

static void check(bool ok) {
    if (!ok) abort();
}

// ---- configuration ------------------------------------------------------------------------

// clang-format off
static const char* const TEXT_FAULTS[8] = {
    nullptr, "jtag_reset", "jtag_init", "jtag_select_frequency", "jtag_select_driver", "j", nullptr, nullptr,
};
// clang-format on

static SimOptions make_options(uint8_t line, uint8_t chip) {
    char       name[] = "qv16sim";
    char*      argv[] = {name, nullptr};
    char       err[128];
    SimOptions o;
    check(sim_parse_options(1, argv, &o, err, sizeof err) == 0);
    int64_t n = (line >> 2) & 7;
    if ((line & 3) == 1) o.faults.silent_after = n;
    if ((line & 3) == 2) o.faults.hangup_after = n;
    if ((line & 3) == 3) o.faults.garbage_after = n;
    if (const char* word = TEXT_FAULTS[line >> 5]) {
        strcpy(o.faults.text_failed[0], word);
        o.faults.n_text_failed = 1;
    }
    o.cpus              = chip & 1 ? 2 : 1;
    o.lock              = !(chip & 2);
    o.faults.no_sync    = chip & 4;
    o.faults.flash_busy = chip & 8;
    if (chip & 16) o.faults.jtag_id = 0x89;
    if (chip & 32) o.faults.stuck[o.faults.n_stuck++] = SimStuckBit{0, 0x0100, 3};
    o.wires = chip & 64 ? 2 : 4;
    return o;
}

// ---- the model of the line protocol -------------------------------------------------------

constexpr int UNKNOWN = -1;   // a reply byte that comes from the chip

struct Command {
    int words, replies;
};

// The command a word begins, or words 0 for a word that is none (skipped alone).
static Command command_of(const uint8_t* w) {
    if (w[0] != 0x11 || w[1] != 0 || w[2] != 0) return {0, 0};
    switch (w[3]) {
    case 0x00: return {1, 0};   // filler
    case 0x01: return {3, 1};   // IR shift
    case 0x03: return {3, 1};   // DR shift
    case 0x04: return {1, 1};   // get pins
    case 0x06: return {2, 1};   // wait
    case 0x07: return {3, 0};   // set pin
    case 0x08: return {4, 2};   // DR64 shift
    default: return {0, 0};
    }
}

static std::vector<std::string> blank_words(const std::string& text) {
    std::vector<std::string> words;
    size_t                   pos = 0;
    while ((pos = text.find_first_not_of(" \t", pos)) != std::string::npos) {
        size_t end = text.find_first_of(" \t", pos);
        if (end == std::string::npos) end = text.size();
        words.push_back(text.substr(pos, end - pos));
        pos = end;
    }
    return words;
}

static bool frequency_ok(const std::string& s) {
    if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos) return false;
    unsigned long hz = std::stoul(s);
    return hz >= 1000 && hz <= 20000000;
}

// OK or FAILED for a whole line (the text up to a NUL counts).
static bool text_ok(const std::string& line, bool too_long, const char* fault_word) {
    if (too_long) return false;
    std::string text = line.substr(0, line.find('\0'));
    if (fault_word && text.compare(0, strlen(fault_word), fault_word) == 0) return false;
    std::vector<std::string> w = blank_words(text);
    if (w.size() == 1) return w[0] == "jtag_init" || w[0] == "jtag_reset";
    if (w.size() != 2) return false;
    if (w[0] == "jtag_select_driver") return w[1] == "4wire" || w[1] == "2wire" || w[1] == "2wire_pp";
    return w[0] == "jtag_select_frequency" && frequency_ok(w[1]);
}

static bool is_letter(uint8_t b) { return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'); }

struct LineModel {
    SimFaults            faults;
    bool                 in_line = false, too_long = false;
    std::string          line;
    std::vector<uint8_t> partial;   // a command still missing words
    bool                 batch_open = false, batch_replied = false;
    uint64_t             exchanges = 0;
    bool                 silent = false, garbage = false, hangup = false;
    SimFirmwareStats     stats{};
    std::vector<int>     out;   // expected answer: bytes, or UNKNOWN

    // Block rule: the words since the last text line, and each word count at
    // which the host's batch may have begun and that no command has ruled out
    // (one per place in the block, the newest).
    uint64_t              word = 0;
    std::vector<uint64_t> origins{0};

    static void add_origin(std::vector<uint64_t>* list, uint64_t at) {
        std::erase_if(*list, [at](uint64_t o) { return o % 16 == at % 16; });
        list->push_back(at);
    }
    struct Plan {
        int                   words;
        bool                  refused;
        std::vector<uint64_t> origins;
    };
    // The item beginning with `w`: a command that straddles a block counted from
    // every possible origin takes its words up to the boundary counted from the
    // newest one, and gets nothing done.
    Plan plan(const uint8_t* w) const {
        Plan p{1, false, origins};
        if (!batch_open) add_origin(&p.origins, word);
        Command c = command_of(w);
        if (c.words == 0) return p;
        p.words         = c.words;
        uint64_t newest = *std::max_element(p.origins.begin(), p.origins.end());
        std::erase_if(p.origins, [&](uint64_t o) { return (word - o) % 16 + uint64_t(c.words) > 16; });
        if (p.origins.empty()) {
            p.refused = true;
            p.words   = int(16 - (word - newest) % 16);
            p.origins = {newest};
        }
        return p;
    }

    void emit(int byte) { out.push_back(byte == UNKNOWN ? UNKNOWN : garbage ? byte ^ 0x5A : byte); }
    void emit_text(const std::string& s) {
        for (char c : s) emit(uint8_t(c));
    }

    void begin_exchange() {
        int64_t number = int64_t(exchanges) + 1;
        hangup         = hangup || (faults.hangup_after >= 0 && number > faults.hangup_after);
        silent         = silent || (faults.silent_after >= 0 && number > faults.silent_after);
        garbage        = garbage || (faults.garbage_after >= 0 && number > faults.garbage_after);
    }
    void end_exchange() {
        exchanges++;
        stats.exchanges++;
        hangup = hangup || (faults.hangup_after >= 0 && int64_t(exchanges) >= faults.hangup_after);
    }
    void end_batch() {
        batch_open = batch_replied = false;
        stats.batches++;
        end_exchange();
    }

    // One whole item: a command, a refused command's words, or a word that is none.
    void execute(const uint8_t* w) {
        Plan p = plan(w);
        if (!batch_open) begin_exchange(), batch_open = true;
        word += uint64_t(p.words);
        origins = p.origins;
        if (p.refused) {
            stats.block_violations++;
            return;
        }
        Command c = command_of(w);
        if (w[0] == 0x11 && w[1] == 0 && w[2] == 0 && w[3] == 0x07) add_origin(&origins, word);   // set pin
        if (c.replies) batch_replied = true;
        if (hangup || silent) return;
        if (c.words == 0) {
            stats.unknown_words++;
            return;
        }
        stats.commands++;
        bool wait = w[3] == 0x06;
        for (int i = 0; i < 4 * c.replies; i++) emit(wait ? 0 : UNKNOWN);
    }

    void finish_line() {
        in_line = false;
        if (line.empty()) return;
        if (batch_open) end_batch();
        word    = 0;
        origins = {0};
        begin_exchange();
        if (hangup) return;
        stats.text_commands++;
        if (!silent) {
            emit_text(line + "\r\n");
            emit_text(text_ok(line, too_long, faults.n_text_failed ? faults.text_failed[0] : nullptr) ? "OK\r\n"
                                                                                                      : "FAILED\r\n");
        }
        end_exchange();
    }

    // A byte of a line; false when it is not the line's (it starts a command).
    bool line_byte(uint8_t b) {
        if (b == 0x11) {
            in_line = false;
            return false;
        }
        if (b == '\r' || b == '\n')
            finish_line();
        else if (line.size() < size_t(SIM_LINE_MAX))
            line += char(b);
        else
            too_long = true;
        return true;
    }

    size_t item_bytes = 0;   // of the item in `partial`, known from its first word

    void command_byte(uint8_t b) {
        partial.push_back(b);
        if (partial.size() < 4) return;
        if (partial.size() == 4) item_bytes = 4 * size_t(plan(partial.data()).words);
        if (partial.size() == item_bytes) {
            uint8_t w[16];
            memcpy(w, partial.data(), partial.size());
            partial.clear();
            execute(w);
        }
    }

    void input(const uint8_t* data, size_t n) {
        for (size_t i = 0; i < n && !hangup; i++) {
            uint8_t b = data[i];
            if (in_line && line_byte(b)) continue;
            if (!partial.empty()) {
                command_byte(b);
            } else if (b == 0x11 || (batch_open && !is_letter(b))) {
                command_byte(b);
            } else {
                in_line = true;
                line.clear();
                too_long = false;
                line_byte(b);
            }
        }
    }

    void drained() {
        if (batch_open && batch_replied && partial.empty()) end_batch();
    }
    void quiet() {
        if (partial.empty()) return;
        partial.clear();
        stats.dropped_partials++;
        drained();
    }
    void closed() {
        if (batch_open) end_batch();
    }
};

// ---- the runs --------------------------------------------------------------------------------

static uint32_t next_random(uint32_t* state) {
    uint32_t x = *state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return *state = x;
}

// Reads of 1-4 bytes, 1-17 (within a command), 1-64, or all that is left.
static size_t read_length(uint32_t r, size_t left) {
    size_t n;
    switch (r & 3) {
    case 0: n = 1 + (r >> 2) % 4; break;
    case 1: n = 1 + (r >> 2) % 17; break;
    case 2: n = 1 + (r >> 2) % 64; break;
    default: n = left; break;
    }
    return n < left ? n : left;
}

enum Event { EVENT_NONE, EVENT_DRAINED, EVENT_QUIET };

struct Line {
    SimChip              chip;
    SimFirmware          fw;
    std::vector<uint8_t> out;
    void                 start(const SimOptions& o) {
                        chip_init(&chip, &o);
                        firmware_init(&fw, &chip, &o.faults);
                        out.clear();
    }
    // As the server: the line ran dry; or it stayed quiet with a command cut short.
    void event(Event e) {
        if (e == EVENT_DRAINED) firmware_drained(&fw);
        if (e == EVENT_QUIET && firmware_has_partial(&fw)) {
            firmware_drop_partial(&fw);
            firmware_drained(&fw);
        }
    }
};

// Large (two chips with their memory): kept for the process.
static Line pieces, whole;

static void check_stats(const SimFirmwareStats& a, const SimFirmwareStats& b) {
    check(a.exchanges == b.exchanges && a.text_commands == b.text_commands && a.batches == b.batches);
    check(a.commands == b.commands && a.unknown_words == b.unknown_words && a.dropped_partials == b.dropped_partials);
    check(a.block_violations == b.block_violations);
}

static void check_answer(const std::vector<uint8_t>& got, const std::vector<int>& expected) {
    check(got.size() == expected.size());
    for (size_t i = 0; i < got.size(); i++) check(expected[i] == UNKNOWN || got[i] == expected[i]);
}

// A released CPU runs while the adapter waits or clocks: one long wait (up to
// 10 s of virtual time, 80 million cycles) would cost the fuzzer seconds. Each
// line's CPUs get 1 ms of their time per input; after that they stand still
// while virtual time goes on, so no wait or clock costs more than its parsing.
constexpr uint64_t CPU_CYCLES_PER_INPUT = 8000;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    SimOptions o      = make_options(data[0], data[1]);
    uint32_t   random = data[2] ? 0x9E3779B9u * data[2] : 0;
    data += 3, size -= 3;

    pieces.start(o);
    whole.start(o);
    pieces.chip.cpu_cycle_budget = whole.chip.cpu_cycle_budget = CPU_CYCLES_PER_INPUT;
    LineModel model;
    model.faults = o.faults;
    model.partial.reserve(16);
    model.out.reserve(6 * size + 16);
    size_t done = 0, whole_from = 0;
    while (done < size) {
        uint32_t r = random ? next_random(&random) : 3;
        size_t   n = read_length(r, size - done);
        firmware_input(&pieces.fw, data + done, n, &pieces.out);
        model.input(data + done, n);
        done += n;
        check(firmware_has_partial(&pieces.fw) == !model.partial.empty());
        check(pieces.fw.partial_len <= int(sizeof pieces.fw.partial) && pieces.fw.line_len <= SIM_LINE_MAX);
        int   pick = random ? int(r >> 24) % 8 : 0;
        Event e    = pick < 4 ? EVENT_DRAINED : pick == 4 ? EVENT_QUIET : EVENT_NONE;
        if (done == size && e == EVENT_NONE) e = EVENT_DRAINED;
        if (e == EVENT_NONE) continue;
        pieces.event(e);
        e == EVENT_QUIET ? model.quiet() : model.drained();
        // The same bytes in one read up to this event.
        firmware_input(&whole.fw, data + whole_from, done - whole_from, &whole.out);
        whole.event(e);
        whole_from = done;
        check(pieces.out.size() == whole.out.size());
    }
    firmware_closed(&pieces.fw);
    firmware_closed(&whole.fw);
    model.closed();

    // At most a line's echo and FAILED for every two bytes: the answer stays in proportion.
    check(pieces.out.size() <= 6 * size);
    check(pieces.fw.hangup == model.hangup);
    check_stats(pieces.fw.stats, model.stats);
    check_stats(whole.fw.stats, model.stats);
    check_answer(pieces.out, model.out);
    check(pieces.out == whole.out);
    check(pieces.chip.now_ns == whole.chip.now_ns);
    check(chip_cpu_instructions(&pieces.chip) == chip_cpu_instructions(&whole.chip));
    return 0;
}
