// The command table, argument parsing, dispatch to the handlers and help.
// Each row carries its handler; adding a command is one row and one function.
// Every command line of the console passes through execute_command; the
// handlers live in handlers_*.cpp, console.cpp and commands_log.cpp.
#include "console/command_table.h"
#include "console/console.h"
#include "diag/diagnostics.h"
#include "console/handlers.h"
#include "diag/progress.h"
#include "library/msp430.h"
#include "adapter/gen_jtag.h"
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <filesystem>

int      cmd_id = CMD_NONE;
CmdParam param[3];

// The row extract_cmd_args matched with its word count; null without one.
static const CommandRow* matched_row = nullptr;

static FILE* param_file = nullptr;   // opened by the check of an ARG_FILE_IN argument

FILE* take_param_file() {
    FILE* file = param_file;
    param_file = nullptr;
    return file;
}

static void close_param_file() {
    if (param_file) fclose(param_file);
    param_file = nullptr;
}

// Longest name, file name or text that fits a parameter string.
constexpr size_t PARAM_TEXT_MAX = sizeof(param[0].str) - 1;

static int cmd_help();

// The commands marked PORT work on the target through an open port.
constexpr bool PORT = true;

// clang-format off
const CommandRow command_table[] = {
    // name           id  kind               handler          help text: synopsis padded to 26, "- ", description[, PORT]
    { "category",     56, ARG_NONE,          nullptr,         "ADAPTER COMMANDS" },
    { "help",         55, ARG_NONE,          cmd_help,        "                          - show this help" },
    { "help",         55, ARG_NAME,          cmd_help,        "<command>                 - show the help line of one command" },
    { "open",          0, ARG_NAME,          cmd_open,        "<jtag-ident>              - open interface (comX)" },
    { "close",         1, ARG_NONE,          cmd_close,       "                          - close interface" },
    { "category",     56, ARG_NONE,          nullptr,         "PLAIN JTAG COMMANDS" },
    { "tap_reset",     8, ARG_NONE,          cmd_tap_reset,   "                          - TAP reset" },
    { "tst_reset",     9, ARG_NONE,          cmd_tst_reset,   "                          - TST reset" },
    { "rst_reset",    11, ARG_NONE,          cmd_rst_reset,   "                          - RST reset" },
    { "ir",           41, ARG_HEX1,          cmd_ir,          "<value>                   - shift JTAG  8 bit instruction" },
    { "dr",           42, ARG_HEX_HEX64,     cmd_dr,          "<size> <value>            - shift JTAG size bit data word" },
    { "msleep",       43, ARG_HEX1,          cmd_msleep,      "<ms>                      - sleep ms milli seconds" },
    { "set_pin",      12, ARG_HEX2,          cmd_set_pin,     "<pin> <level>             - set debugger pin to level (0,1,2=Z)" },
    { "get_pin",      13, ARG_HEX1,          cmd_get_pin,     "<pin>                     - get debugger pin level (0,1)" },
    { "category",     56, ARG_NONE,          nullptr,         "QV16 CPU HANDLE COMMANDS" },
    { "ident",         3, ARG_NONE,          cmd_ident,       "                          - device and CPU identify (QV16 only)", PORT },
    { "set_ident",     4, ARG_NAME,          cmd_set_ident,   "<device-name>             - set device and CPU (QV16 only)", PORT },
    { "get_ident",     5, ARG_NONE,          cmd_get_ident,   "                          - show current device ident string" },
    { "sel_cpu",      44, ARG_HEX1,          cmd_sel_cpu,     "<cpu-nr>                  - preselect a CPU for ident command", PORT },
    { "puc_reset",    10, ARG_NONE,          cmd_puc_reset,   "                          - PUC reset", PORT },
    { "sync_cpu",      6, ARG_NONE,          cmd_sync_cpu,    "                          - get target dev under JTAG control", PORT },
    { "run",           7, ARG_NONE,          cmd_run,         "                          - run CPU", PORT },
    { "gdb_server",   57, ARG_TEXT,          cmd_gdb_server,  "[<port>]                  - serve a GDB remote debugger (port 3333)" },
    { "category",     56, ARG_NONE,          nullptr,         "QV16 CPU REGISTERS COMMANDS" },
    { "rregs",        15, ARG_NONE,          cmd_rregs,       "                          - read all software buffer register" },
    { "rreg",         16, ARG_HEX1,          cmd_rreg,        "<reg-nr>                  - read software buffer register" },
    { "wreg",         17, ARG_HEX2,          cmd_wreg,        "<reg-nr> <value>          - write software buffer register", PORT },
    { "rhwregs",      18, ARG_NONE,          cmd_rhwregs,     "                          - read all hardware register", PORT },
    { "rhwreg",       19, ARG_HEX1,          cmd_rhwreg,      "<reg-nr>                  - read hardware register", PORT },
    { "whwreg",       20, ARG_HEX2,          cmd_whwreg,      "<reg-nr> <value>          - write hardware register", PORT },
    { "category",     56, ARG_NONE,          nullptr,         "QV16 CPU MEMORY COMMANDS" },
    { "rmab",         14, ARG_NONE,          cmd_rmab,        "                          - get instruction address bus value", PORT },
    { "rmem",         21, ARG_HEX2,          cmd_rmem,        "<addr> <words>            - read memory", PORT },
    { "wmem",         22, ARG_HEX3,          cmd_wmem,        "<addr> <value> <words>    - write memory", PORT },
    { "rmemb",        23, ARG_HEX2,          cmd_rmemb,       "<addr> <bytes>            - read memory", PORT },
    { "wmemb",        24, ARG_HEX3,          cmd_wmemb,       "<addr> <value> <bytes>    - write memory", PORT },
    { "erase_main",   35, ARG_NONE,          cmd_erase_main,  "                          - instruction memory main erase", PORT },
    { "erase_mpage",  36, ARG_HEX1,          cmd_erase_mpage, "<page-start-addr>         - instruction memory main page erase", PORT },
    { "erase_ipage",  37, ARG_HEX1,          cmd_erase_ipage, "<page-start-addr>         - instruction memory info page erase", PORT },
    { "prog_file",    38, ARG_FILE_IN,       cmd_prog_file,   "<filename>                - program memory with Intel HEX file (or TI-TXT, ELF)", PORT },
    { "read_file",    39, ARG_HEX2_FILE_OUT, cmd_read_file,   "<addr> <words> <filename> - read memory into Intel HEX file", PORT },
    { "verify_file",  40, ARG_FILE_IN,       cmd_verify_file, "<filename>                - verify memory with Intel HEX file (or TI-TXT, ELF)", PORT },
    { "program",      58, ARG_FILE_IN,       cmd_program,     "<filename>                - erase the flash the file needs, program and verify it", PORT },
    { "serial_file",  25, ARG_NAME,          cmd_serial_file, "<file-name>               - assign serial number counter file" },
    { "prog_serial",  26, ARG_HEX1,          cmd_prog_serial, "<addr>                    - program next serial number (4 bytes)", PORT },
    { "prog_serial",  26, ARG_HEX2,          cmd_serial_bytes,"<addr> <bytes>            - program next serial number (2 or 4 bytes)", PORT },
    { "category",     56, ARG_NONE,          nullptr,         "COMMAND LINE COMMANDS" },
    { "source",       45, ARG_FILE_IN,       cmd_source,      "<file-name>               - source command script" },
    { "debug",        46, ARG_HEX1,          cmd_debug,       "<level>                   - set debug level (0: min - 6: max)" },
    { "print",        47, ARG_TEXT,          cmd_print,       "<text>                    - print some text" },
    { "log_file",     48, ARG_NAME,          cmd_log_file,    "<file-name>               - assign log file" },
    { "log_on",       49, ARG_NONE,          cmd_log_on,      "                          - switch on logging" },
    { "log_off",      50, ARG_NONE,          cmd_log_off,     "                          - switch off logging" },
    { "pfl_file",     51, ARG_NAME,          cmd_pfl_file,    "<file-name>               - assign pass-fail log file" },
    { "pfl_on",       52, ARG_NONE,          cmd_pfl_on,      "                          - switch on pass-fail logging" },
    { "pfl_off",      53, ARG_NONE,          cmd_pfl_off,     "                          - switch off pass-fail logging" },
    { "quit",         54, ARG_NONE,          cmd_quit,        "                          - quit this program" },
    { "exit",         54, ARG_NONE,          cmd_quit,        "                          - exit this program" },
    { nullptr,        56, ARG_NONE,          nullptr,         "" },
};
// clang-format on

// ---- argument conversion ------------------------------------------------------

// Room for a typed word (at most 255 bytes) with every byte shown as \xNN:
// unknown names and bad numbers are shown escaped, so that an escape sequence
// (an arrow key) cannot act on the terminal.
constexpr size_t ESCAPED_WORD_SIZE = 4 * 256 + 8;

static bool count_fits(ArgKind kind, int count) {
    switch (kind) {
    case ARG_NONE: return count == 1;
    case ARG_HEX1: return count == 2;
    case ARG_HEX2: return count == 3;
    case ARG_HEX_HEX64: return count == 3;
    case ARG_HEX3: return count == 4;
    case ARG_FILE_IN: return count == 2;
    case ARG_HEX2_FILE_OUT: return count == 4;
    case ARG_NAME: return count == 2;
    case ARG_TEXT: return count >= 1;
    }
    return false;
}

// A name or file name into param[0].str; `what` ("Name", "Filename") labels the traces.
static int copy_name(const char* word, const char* what) {
    if (strlen(word) > PARAM_TEXT_MAX) {
        dbg_print(1, "extract_cmd_args: %s too long !\n", what);
        return ARGS_FAILED;
    }
    strcpy(param[0].str, word);
    dbg_print(3, "extract_cmd_args: %s is: %s !\n", what, param[0].str);
    return ARGS_OK;
}

static int copy_file_name(const char* word) { return copy_name(word, "Filename"); }

// The stream is kept for the handler: a pipe can be read only once. A FIFO is
// left to the handler to open: opening it here would wait for a writer even
// for a command that refuses it (a program file must be a regular file).
static int check_file_opens(const char* path) {
    std::error_code error;
    if (std::filesystem::is_fifo(std::filesystem::status(path, error))) return ARGS_OK;
    param_file = open_readable(path);
    return param_file ? ARGS_OK : ARGS_CANNOT_OPEN;
}

// Words 1..count-1, each followed by one blank; the whole must stay below 256.
static int join_text(int count, char** words) {
    size_t length = 0;
    for (int i = 1; i < count; i++) {
        size_t word_length = strlen(words[i]);
        if (length + word_length + 1 > PARAM_TEXT_MAX) {
            dbg_print(1, "extract_cmd_args: String too long !\n");
            return ARGS_FAILED;
        }
        memcpy(param[0].str + length, words[i], word_length);
        length += word_length;
        param[0].str[length++] = ' ';
        param[0].str[length]   = '\0';
    }
    return ARGS_OK;
}

// A word into a 16-bit parameter field; ARGS_BAD_NUMBER after the message.
static int hex16(const char* word, uint16_t* field) {
    uint64_t value = 0;
    if (hexString2int(word, 16, &value) != 0) return ARGS_BAD_NUMBER;
    *field = uint16_t(value);
    return ARGS_OK;
}

// words[1..n] into param[0..n-1].hex, stopping at the first that is refused.
static int hex16_words(char** words, int n) {
    for (int i = 0; i < n; i++)
        if (hex16(words[1 + i], &param[i].hex) != ARGS_OK) return ARGS_BAD_NUMBER;
    return ARGS_OK;
}

static int convert_args(ArgKind kind, int count, char** words) {
    switch (kind) {
    case ARG_NONE: return ARGS_OK;
    case ARG_HEX1: return hex16_words(words, 1);
    case ARG_HEX2: return hex16_words(words, 2);
    case ARG_HEX_HEX64:
        if (hex16(words[1], &param[0].hex) != ARGS_OK) return ARGS_BAD_NUMBER;
        return hexString2int(words[2], 64, &param[1].hex64) == 0 ? ARGS_OK : ARGS_BAD_NUMBER;
    case ARG_HEX3: return hex16_words(words, 3);
    case ARG_FILE_IN:
        if (copy_file_name(words[1]) != ARGS_OK) return ARGS_FAILED;
        return check_file_opens(param[0].str);
    case ARG_HEX2_FILE_OUT:
        if (hex16_words(words, 2) != ARGS_OK) return ARGS_BAD_NUMBER;
        return copy_file_name(words[3]);
    case ARG_NAME: return copy_name(words[1], "Name");
    case ARG_TEXT: return join_text(count, words);
    }
    return ARGS_FAILED;
}

int extract_cmd_args(int count, char** words) {
    cmd_id      = CMD_NONE;
    matched_row = nullptr;
    memset(param, 0, sizeof param);
    close_param_file();
    if (count < 1 || !words || !words[0]) return ARGS_OK;
    for (const CommandRow* row = command_table; row->name; row++) {
        if (strcmp(row->name, "category") == 0 || strcmp(row->name, words[0]) != 0) continue;
        cmd_id = row->id;
        // A later row of the same name may take this word count.
        if (count_fits(row->kind, count)) {
            matched_row = row;
            return convert_args(row->kind, count, words);
        }
    }
    return cmd_id == CMD_NONE ? ARGS_OK : ARGS_FAILED;
}

// ---- help for one command and for a mistyped one -----------------------------

static bool is_command_row(const CommandRow* row) { return strcmp(row->name, "category") != 0; }

// The synopsis half of a row's help text, without the padding.
static int synopsis_length(const CommandRow* row) {
    const char* dash = strstr(row->help, "- ");
    int         n    = dash ? int(dash - row->help) : 0;
    while (n > 0 && row->help[n - 1] == ' ') n--;
    return n;
}

// "usage: rmem <addr> <words>", once for every row of the name.
static void print_usage_lines(const char* name) {
    for (const CommandRow* row = command_table; row->name; row++) {
        if (!is_command_row(row) || strcmp(row->name, name) != 0) continue;
        int n = synopsis_length(row);
        dbg_print(1, "usage: %s%s%.*s\n", row->name, n ? " " : "", n, row->help);
    }
}

// Edits (insert, delete, replace, swap two neighbours) from a to b, counted
// up to CLOSE_EDITS + 1: names are short, a table of the prefix distances
// of the last three rows is all it takes.
constexpr int CLOSE_EDITS = 2;
constexpr int NAME_MAX    = 32;

static int edit_distance(const char* a, const char* b) {
    const int la = int(strlen(a)), lb = int(strlen(b));
    if (la >= NAME_MAX || lb >= NAME_MAX) return CLOSE_EDITS + 1;
    int d[NAME_MAX + 1][NAME_MAX + 1];
    for (int i = 0; i <= la; i++) d[i][0] = i;
    for (int j = 0; j <= lb; j++) d[0][j] = j;
    for (int i = 1; i <= la; i++)
        for (int j = 1; j <= lb; j++) {
            int best = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                best = std::min(best, d[i - 2][j - 2] + 1);
            d[i][j] = best;
        }
    return d[la][lb];
}

// The command name closest to a word that is none: at most CLOSE_EDITS edits,
// and fewer than the name has characters (else "x" would be close to "ir").
// The first of equally close names in table order; null when none is close.
static const char* close_command_name(const char* word) {
    const char* best      = nullptr;
    int         best_cost = CLOSE_EDITS + 1;
    for (const CommandRow* row = command_table; row->name; row++) {
        if (!is_command_row(row)) continue;
        int cost = edit_distance(word, row->name);
        if (cost < best_cost && cost < int(strlen(row->name))) {
            best      = row->name;
            best_cost = cost;
        }
    }
    return best;
}

static void print_close_name(const char* word) {
    const char* close = close_command_name(word);
    if (close) dbg_print(1, "did you mean \"%s\"?\n", close);
}

// help: the whole table; help CMD: the lines of that command.
static int cmd_help() {
    if (!param[0].str[0]) {
        print_help();
        return 0;
    }
    bool found = false;
    for (const CommandRow* row = command_table; row->name; row++) {
        if (!is_command_row(row) || strcmp(row->name, param[0].str) != 0) continue;
        dbg_print(1, "%13s - %s\n", row->name, row->help);
        found = true;
    }
    if (found) return 0;
    char shown[ESCAPED_WORD_SIZE];
    dbg_print(1, "ERROR: help: no command \"%s\" !\n", dbg_printable(param[0].str, shown, sizeof shown));
    print_close_name(param[0].str);
    return -1;
}

// ---- dispatch -----------------------------------------------------------------

int execute_command(char** words, int count) {
    int outcome = extract_cmd_args(count, words);
    if (outcome == ARGS_CANNOT_OPEN) {
        dbg_print(1, "extract_cmd_args: Cannot open file \"%s\" for read !\n", param[0].str);
        return -1;
    }
    if (outcome == ARGS_BAD_NUMBER) return -1;   // the conversion has said why
    if (outcome != ARGS_OK) {
        dbg_print(1, "extract_cmd_args: Unexpected number of arguments !\n");
        print_usage_lines(words[0]);
        return -1;
    }
    if (cmd_id == CMD_NONE) {
        char        shown[ESCAPED_WORD_SIZE];
        const char* name = count >= 1 && words && words[0] ? words[0] : "";
        dbg_print(1, "execute_command: Unknown command \"%s\" !\n", dbg_printable(name, shown, sizeof shown));
        print_close_name(name);
        return -1;
    }
    dbg_print(5, "execute_command: Parameters - param[0].hex: 0x%04x, param[1].hex: 0x%04x, param[2].hex: 0x%04x\n",
              param[0].hex, param[1].hex, param[2].hex);
    dbg_print(5, "execute_command: Parameters - param[1].hex64: 0x%016llx\n", (unsigned long long)param[1].hex64);
    // Without a port the command can only fail: the cause and the next step
    // come first, then what the command itself says.
    if (matched_row->needs_port && gen_jtag_link() == JTAG_NO_PORT)
        dbg_hint(1, "ERROR: no JTAG port open: run open first !\n");
    command_progress_begin(cmd_id);
    int result = matched_row->handler ? matched_row->handler() : CMD_NOT_IMPLEMENTED;
    progress_end();
    close_param_file();
    if (result == CMD_NOT_IMPLEMENTED) {
        dbg_print(1, "execute_command: Command number %d not implemented !\n", cmd_id);
        return -1;
    }
    return result;
}

// ---- help ---------------------------------------------------------------------

void print_help() {
    dbg_print(0, "\nQV16_JTAG: available commands:\n");
    const CommandRow* row = command_table;
    while (row->name && row->id != CMD_HELP) row++;
    for (const CommandRow* last = nullptr; row->name; last = row++) {
        // The list shows one help row, as it always has: `help help` shows both.
        bool second_help = last && last->id == CMD_HELP && row->id == CMD_HELP;
        if (strcmp(row->name, "category") == 0)
            dbg_print(1, "\n======== %s ========\n", row->help);
        else if (!second_help)
            dbg_print(1, "%13s - %s\n", row->name, row->help);
    }
    dbg_print(0, "\nEvery number is hexadecimal, with or without 0x: rmem 8000 10 reads 16 words at 0x8000.\n"
                 "<words> counts 16-bit words (rmem, wmem, read_file), <bytes> counts bytes (rmemb, wmemb).\n"
                 "\n");
}

// ---- hexadecimal text ---------------------------------------------------------

// Every number at the console is hexadecimal, with or without a lower-case
// "0x". A word that is no number, or whose value does not fit the argument,
// is refused: a command must never run with a value the user did not type.
int hexString2int(const char* text, unsigned bits, uint64_t* value) {
    if (!text) text = "";
    const char* digits = text;
    if (strlen(text) > 2 && text[0] == '0' && text[1] == 'x') digits += 2;
    // An empty word (`""`) holds no digit: it is no 0.
    for (const char* p = digits; *p || p == digits; p++) {
        if (!*p || hexDigitValue(*p) < 0) {
            char shown[ESCAPED_WORD_SIZE];
            dbg_print(0, "ERROR: Wrong hex string format: %s\n", dbg_printable(text, shown, sizeof shown));
            return -1;
        }
    }
    const uint64_t limit  = bits >= 64 ? UINT64_MAX : (uint64_t(1) << bits) - 1;
    uint64_t       result = 0;
    for (const char* p = digits; *p; p++) {
        if (result > (limit >> 4) || result * 16 + uint64_t(hexDigitValue(*p)) > limit) {
            dbg_print(0, "ERROR: Hex value %s does not fit in %u bits !\n", text, bits);
            return -1;
        }
        result = result * 16 + uint64_t(hexDigitValue(*p));
    }
    dbg_print(5, "hexString2int: s=%s => x=0x%llx\n", text, (unsigned long long)result);
    if (value) *value = result;
    return 0;
}

// ceil(bits / 4) lower-case digits, zero-padded; digits beyond the value's 64
// bits are zeros. Dropped high bits are only reported.
void int2hexString(int bits, char* buffer, uint64_t value) {
    if (!buffer) return;
    if (bits <= 0) {
        buffer[0] = '\0';
        return;
    }
    int digits = (bits + 3) / 4;
    for (int i = 0; i < digits; i++) {
        int shift = 4 * (digits - 1 - i);
        buffer[i] = shift < 64 ? "0123456789abcdef"[(value >> shift) & 0xf] : '0';
    }
    buffer[digits] = '\0';
    if (digits < 16 && (value >> (4 * digits)) != 0)
        dbg_print(4, "INFO: int2hexString: Skipped some MSB data 0x%llx !\n",
                  (unsigned long long)(value >> (4 * digits)));
}
