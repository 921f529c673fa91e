// Fuzz target for the console's line handling and argument parsing: the input
// is what a user or a script types. Every line is read with read_line,
// prepared with prepare_line and split with split_words, each step checked
// against a small model. Lines of the console's harmless commands (help,
// print, debug, get_ident, quit, the log names, log_off, pfl_off) run through
// parse_and_execute; every other line is only parsed by extract_cmd_args and
// its parameters checked, so nothing opens a port, sleeps, writes a file or
// runs a script. A file name to be opened for reading is kept in the working
// folder (its slashes made underscores).
#include "console/command_table.h"
#include "console/console.h"
#include "console/pass_fail_log.h"
#include "diag/diagnostics.h"
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

static void check(bool ok) {
    if (!ok) abort();
}

// clang-format off
static const char* const RUN_NAMES[] = {
    "help", "print", "debug", "get_ident", "quit", "exit",
    "log_file", "pfl_file", "log_off", "pfl_off",
};
// clang-format on

// Their ids, and "no command" for a line whose arguments did not fit.
static const char RUN_IDS[] = {55, 47, 46, 5, 54, 48, 51, 50, 53, CMD_NONE, 0};

static bool runs(const char* name) {
    for (const char* run : RUN_NAMES)
        if (strcmp(run, name) == 0) return true;
    return false;
}

// ---- models ---------------------------------------------------------------------------

// The input as read_line hands it over: CR LF read as LF, cut into lines
// after each LF. A line of more than 255 characters before its LF is too long:
// only its first 255 characters are handed over.
struct ModelLine {
    std::string text;
    bool        too_long;
};

static std::vector<ModelLine> model_read(const uint8_t* data, size_t size) {
    std::string text;
    for (size_t i = 0; i < size; i++) {
        if (data[i] == '\r' && i + 1 < size && data[i + 1] == '\n') continue;
        text += static_cast<char>(data[i]);
    }
    std::vector<ModelLine> lines;
    const size_t           limit = LINE_SIZE - 1;
    for (size_t pos = 0; pos < text.size();) {
        size_t      end  = text.find('\n', pos);
        size_t      next = end == std::string::npos ? text.size() : end + 1;
        std::string line = text.substr(pos, next - pos);
        size_t      body = line.size() - (line.back() == '\n' ? 1 : 0);
        if (body > limit)
            lines.push_back({line.substr(0, limit), true});
        else if (body == limit)
            lines.push_back({line.substr(0, limit), false});   // its LF is read past
        else
            lines.push_back({line, false});
        pos = next;
    }
    return lines;
}

// The text prepare_line gives for a piece; false for a line that is skipped.
static bool model_prepare(const char* piece, int length, std::string* text) {
    std::string s(piece, static_cast<size_t>(length));
    if (!s.empty() && s.back() == '\n') s.pop_back();
    if (s.empty() || s[0] == '#') return false;
    if (s.find('\0') != std::string::npos) return false;   // refused whole
    *text = s;
    return true;
}

// Words at blanks and tabs; every double quote opens or closes a part taken
// as it stands and is dropped; false for a quote that is left open.
static bool model_split(const std::string& text, std::vector<std::string>* words) {
    size_t pos = 0;
    while ((pos = text.find_first_not_of(" \t", pos)) != std::string::npos) {
        std::string word;
        bool        quoted = false;
        for (; pos < text.size() && (quoted || (text[pos] != ' ' && text[pos] != '\t')); pos++) {
            if (text[pos] == '"')
                quoted = !quoted;
            else
                word += text[pos];
        }
        if (quoted) return false;
        if (words->size() < static_cast<size_t>(WORD_SLOTS - 1)) words->push_back(word);
    }
    return true;
}

// A word as a number of `bits` bits: false for a word without digits (an
// empty one, `""`), a character that is no hex digit or a value that needs
// more bits.
static bool model_hex(const char* word, unsigned bits, uint64_t* value) {
    const char*       p = strlen(word) > 2 && word[0] == '0' && word[1] == 'x' ? word + 2 : word;
    unsigned __int128 v = 0;
    if (!*p) return false;
    for (; *p; p++) {
        char c     = *p;
        int  digit = c >= '0' && c <= '9'   ? c - '0'
                     : c >= 'a' && c <= 'f' ? c - 'a' + 10
                     : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                            : -1;
        if (digit < 0 || v >> bits) return false;
        v = v * 16 + unsigned(digit);
    }
    if (v >> bits) return false;
    *value = static_cast<uint64_t>(v);
    return true;
}

static int words_of(ArgKind kind) {
    switch (kind) {
    case ARG_NONE: return 1;
    case ARG_HEX1:
    case ARG_FILE_IN:
    case ARG_NAME: return 2;
    case ARG_HEX2:
    case ARG_HEX_HEX64: return 3;
    case ARG_HEX3:
    case ARG_HEX2_FILE_OUT: return 4;
    case ARG_TEXT: return -1;   // any number
    }
    return 0;
}

static const CommandRow* first_row(const char* name, int count, bool* named) {
    *named = false;
    for (const CommandRow* row = command_table; row->name; row++) {
        if (strcmp(row->name, "category") == 0 || strcmp(row->name, name) != 0) continue;
        *named    = true;
        int words = words_of(row->kind);
        if (words == count || (words < 0 && count >= 1)) return row;
    }
    return nullptr;
}

// ---- checks -----------------------------------------------------------------------------

static bool is_text(const char* str, const std::string& expected) {
    return memchr(str, '\0', sizeof param[0].str) && expected == str;
}

// The number words of a row in order, each with its width; false as soon as
// one is refused (extract_cmd_args stops there and reports ARGS_BAD_NUMBER).
static bool check_numbers(const CommandRow* row, char** words) {
    unsigned widths[3] = {0, 0, 0};
    switch (row->kind) {
    case ARG_HEX1: widths[0] = 16; break;
    case ARG_HEX2:
    case ARG_HEX2_FILE_OUT: widths[0] = widths[1] = 16; break;
    case ARG_HEX3: widths[0] = widths[1] = widths[2] = 16; break;
    case ARG_HEX_HEX64:
        widths[0] = 16;
        widths[1] = 64;
        break;
    default: return true;
    }
    for (int slot = 0; slot < 3 && widths[slot]; slot++) {
        uint64_t value = 0;
        if (!model_hex(words[1 + slot], widths[slot], &value)) return false;
        if (widths[slot] == 64)
            check(param[slot].hex64 == value);
        else
            check(param[slot].hex == value);
    }
    return true;
}

// The outcome and parameters extract_cmd_args gave for a row that fits.
static void check_conversion(const CommandRow* row, int outcome, int count, char** words) {
    check(cmd_id == row->id);
    if (!check_numbers(row, words)) {
        check(outcome == ARGS_BAD_NUMBER);
        return;
    }
    switch (row->kind) {
    case ARG_NONE:
    case ARG_HEX1:
    case ARG_HEX2:
    case ARG_HEX3:
    case ARG_HEX_HEX64: check(outcome == ARGS_OK); break;
    case ARG_FILE_IN:
        check(outcome == ARGS_OK || outcome == ARGS_CANNOT_OPEN);
        check(is_text(param[0].str, words[1]));
        break;
    case ARG_HEX2_FILE_OUT: check(outcome == ARGS_OK && is_text(param[0].str, words[3])); break;
    case ARG_NAME: check(outcome == ARGS_OK && is_text(param[0].str, words[1])); break;
    case ARG_TEXT: {
        std::string joined;
        for (int i = 1; i < count; i++) joined += std::string(words[i]) + " ";
        bool fits = joined.size() < sizeof param[0].str;
        check(outcome == (fits ? ARGS_OK : ARGS_FAILED));
        if (fits) check(is_text(param[0].str, joined));
        break;
    }
    }
}

// The text of a dr value: ceil(bits / 4) lower-case digits, the low ones the value's.
static void check_dr_text() {
    static char text[(0xFFFF + 3) / 4 + 1];
    int         bits  = param[0].hex;
    uint64_t    value = param[1].hex64;
    int2hexString(bits, text, value);
    size_t digits = static_cast<size_t>(bits + 3) / 4;
    check(strlen(text) == digits);
    for (size_t i = 0; i < digits; i++) {
        size_t   shift = 4 * (digits - 1 - i);
        uint64_t digit = shift < 64 ? value >> shift & 0xF : 0;
        check(text[i] == "0123456789abcdef"[digit]);
    }
}

static void parse_only(int count, char** words) {
    bool              named;
    const CommandRow* row = first_row(words[0], count, &named);
    if (row && row->kind == ARG_FILE_IN)
        for (char* p = words[1]; *p; p++)
            if (*p == '/') *p = '_';
    int outcome = extract_cmd_args(count, words);
    for (const CmdParam& p : param) check(memchr(p.str, '\0', sizeof p.str) != nullptr);
    if (!named) {
        check(outcome == ARGS_OK && cmd_id == CMD_NONE);
    } else if (!row) {
        check(outcome == ARGS_FAILED && cmd_id != CMD_NONE);
    } else {
        check_conversion(row, outcome, count, words);
        if (row->kind == ARG_HEX_HEX64 && outcome == ARGS_OK) check_dr_text();
    }
}

// One line of input, as the console loop would take it. A line that is too
// long FAILs whole (unless it is a comment): nothing of it is split or run.
static void take_line(char* line, int length, bool too_long, bool* helped) {
    if (too_long) {
        if (line[0] != '#') run_line(line, length, true);
        check(cmd_id == CMD_NONE);
        return;
    }
    std::string expected;
    bool        kept = model_prepare(line, length, &expected);
    char*       text = prepare_line(line, length);
    check(kept == (text != nullptr));
    if (!text) return;
    check(text == line && expected == text);

    char whole[LINE_SIZE];
    strcpy(whole, text);
    char*                    words[WORD_SLOTS];
    int                      count = split_words(text, words);
    std::vector<std::string> model;
    if (!model_split(expected, &model)) {
        check(count == SPLIT_UNCLOSED_QUOTE);
        return;
    }
    check(count == static_cast<int>(model.size()) && words[count] == nullptr);
    for (int i = 0; i < count; i++) check(model[static_cast<size_t>(i)] == words[i]);
    if (count == 0) return;

    // The help text is long: once per input is enough.
    bool help = strcmp(words[0], "help") == 0;
    if (runs(words[0]) && !(help && *helped)) {
        *helped = *helped || help;
        parse_and_execute(whole);
        check(strchr(RUN_IDS, cmd_id) != nullptr);
    } else {
        parse_only(count, words);
    }
}

// Process-wide state back to the start: quiet, no quit, no log names, and
// PASS/FAIL banners on (without a file) so that report_result runs too.
static void reset_console() {
    quit_flag   = false;
    debug_level = 0;
    close_logs();
    set_cmdline_log_name("");
    set_pass_fail_log_name("");
    open_pass_fail_log();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    reset_console();
    if (size == 0) return 0;
    std::vector<uint8_t> bytes(data, data + size);
    FILE*                in = fmemopen(bytes.data(), size, "r");
    if (!in) abort();
    const std::vector<ModelLine> lines  = model_read(data, size);
    size_t                       taken  = 0;
    bool                         helped = false;
    char                         line[LINE_SIZE];
    while (!quit_flag) {
        bool too_long = false;
        int  length   = read_line(in, line, &too_long);
        if (length < 0) break;
        check(length > 0 && length <= LINE_SIZE - 1 && line[length] == '\0');
        const void* feed = memchr(line, '\n', static_cast<size_t>(length));
        check(!feed || feed == line + length - 1);
        // Nothing is lost or made up on the way in.
        check(taken < lines.size() && lines[taken].too_long == too_long &&
              lines[taken].text == std::string(line, static_cast<size_t>(length)));
        taken++;
        cmd_id = CMD_NONE;
        take_line(line, length, too_long, &helped);
    }
    if (!quit_flag) check(taken == lines.size());
    fclose(in);
    close_pass_fail_log();
    return 0;
}
