// The program's arguments: a table of options, the parser that reads argv
// into a CommandLine, and the --help and --version texts. Anything the table
// does not know is a usage error: one line on stderr and exit status 2.
#include "console/console.h"
#include "chip/version.h"
#include <cstdio>
#include <cstring>

static int take_script(CommandLine* line, const char* value) {
    if (line->script) return usage_error("-f given twice");
    line->script = value;
    return 0;
}

static int take_gang(CommandLine* line, const char* value) {
    if (line->gang) return usage_error("--gang given twice");
    line->gang = value;
    return 0;
}

static int take_port(CommandLine* line, const char* value) {
    if (line->port) return usage_error("-p given twice");
    if (!*value) return usage_error("option '-p' needs a PORT, not an empty word");
    // The port goes to open as one quoted word of a console line.
    if (strchr(value, '"') || strlen(value) > LINE_SIZE - 8) return usage_error("-p: not a port name");
    line->port = value;
    return 0;
}

// Each command is one console line: at most 255 characters, no line end.
static int take_command(CommandLine* line, const char* value) {
    if (!*value) return usage_error("option '-c' needs a CMD, not an empty word");
    if (strchr(value, '\n') || strchr(value, '\r')) return usage_error("-c: a command is one line, without a line end");
    if (strlen(value) > LINE_SIZE - 1) return usage_error("-c: a command is at most 255 characters");
    if (line->command_count == COMMAND_LINE_COMMANDS) return usage_error("more than 64 -c commands");
    line->commands[line->command_count++] = value;
    return 0;
}

static int take_quiet(CommandLine* line, const char*) {
    if (line->verbose) return usage_error("-q and -v together");
    line->quiet = true;
    return 0;
}

static int take_verbose(CommandLine* line, const char*) {
    if (line->quiet) return usage_error("-q and -v together");
    line->verbose++;
    return 0;
}

unsigned command_line_debug_level(const CommandLine* line) {
    if (line->quiet) return 2;
    return 3 + unsigned(line->verbose < 3 ? line->verbose : 3);
}

static int take_help(CommandLine* line, const char*) {
    line->help = true;
    return 0;
}

static int take_version(CommandLine* line, const char*) {
    line->version = true;
    return 0;
}

// One row per option; --help lists them in this order.
struct OptionRow {
    char        short_name;                              // -x, or 0 for none
    const char* long_name;                               // --name, or null for none
    const char* value_name;                              // the value the option takes ("FILE"), null for none
    int (*take)(CommandLine* line, const char* value);   // 0, or -1 after usage_error
    const char* help;
};

// clang-format off
static const OptionRow OPTIONS[] = {
    // short long       value   take           help
    {'f',   nullptr,    "FILE", take_script,   "run the script FILE; - reads it from standard input"},
    {'c',   "command",  "CMD",  take_command,  "run the console line CMD after any script, then quit (repeatable)"},
    {'p',   "port",     "PORT", take_port,     "open PORT and identify the chip before the first command"},
    {'q',   "quiet",    nullptr, take_quiet,   "errors, warnings, command output and verdicts only (debug 2)"},
    {'v',   "verbose",  nullptr, take_verbose, "one debug level more for each -v (debug 4, 5, 6)"},
    {0,     "gang",     "PORT,...", take_gang, "with -f: the script on every port at once, one station each"},
    {'h',   "help",     nullptr, take_help,    "show this text and exit"},
    {'V',   "version",  nullptr, take_version, "show the version and exit"},
};
// clang-format on

static const char* const ENVIRONMENT[] = {
    "JTAG_PORT_ADDR     port name that open uses instead of its argument",
    "JTAG_PORT_TYPE     2W or 2W_PP for 2-wire JTAG; 4-wire otherwise",
    "JTAG_FREQUENCY     JTAG clock of the USB adapter in Hz (default 100000)",
    "JTAG_SUPPLY_SETTLE_MS ms the target supply is given to settle (default 500)",
    "JTAG_IGNORE_IR_ID  when set, a wrong JTAG ID on an instruction shift passes",
    "JTAG_EXIT_STATUS   0: the exit status is always 0 (else 1 when a command FAILed)",
    "JTAG_LINK_LOG_MAX  size bound of the adapter link log (default 64M)",
    "JTAG_RESULT_LOG    result records appended here, JSON Lines (off when unset)",
    "JTAG_STATION       station name in the result records (default: host name)",
    "JTAG_SERIAL        serial number for prog_serial instead of the counter's",
    "SIGNATURE_6410B    access signature of the ZD6410B, 16 hex digits",
    "TMP                folder of the adapter link log",
    "NO_COLOR           when not empty, the banners are never coloured (nor with TERM=dumb)",
    "JTAG_GDB_LISTEN    IPv4 address gdb_server listens on instead of 127.0.0.1",
    "QV16SIM            the simulator open sim starts (default: beside qv16jtag)",
    "QV16SIM_OPTIONS    options handed to that simulator",
};

int usage_error(const char* what) {
    fprintf(stderr, "qv16jtag: %s. Try 'qv16jtag --help'.\n", what);
    return -1;
}

void print_version(FILE* out) { fprintf(out, "qv16jtag %s\n", QV16_VERSION); }

void print_usage(FILE* out) {
    fputs("usage: qv16jtag [options]\n"
          "Brings up, tests and programs QV16 chips (ZD6410B, ZD6410Y) over JTAG, through a\n"
          "USB adapter on a serial port or a parallel-port cable. Without options it shows\n"
          "the prompt \"JTAG_CMD > \" (type help there for the commands); with -f it runs a\n"
          "script first and then the prompt, unless the script ends with quit; with -c it\n"
          "runs those lines and quits. A Makefile rule: qv16jtag -p ttyACM0 -c 'program fw.elf'\n"
          "\noptions:\n",
          out);
    for (const OptionRow& row : OPTIONS) {
        char names[64];
        int  n = 0;
        if (row.short_name) n += snprintf(names + n, sizeof names - n, "-%c", row.short_name);
        if (row.long_name) n += snprintf(names + n, sizeof names - n, "%s--%s", n ? ", " : "", row.long_name);
        if (row.value_name) snprintf(names + n, sizeof names - n, " %s", row.value_name);
        fprintf(out, "  %-18s %s\n", names, row.help);
    }
    fputs("\nenvironment:\n", out);
    for (const char* line : ENVIRONMENT) fprintf(out, "  %s\n", line);
    fputs("\nexit status: 0 when every command PASSed, 1 when one FAILed (always 0 with\n"
          "JTAG_EXIT_STATUS=0); 2 for a usage error or a script that does not open; 130\n"
          "after Ctrl-C, 143 after SIGTERM, 129 after SIGHUP.\n"
          "\nThe guide is README.md, in the source folder and in the installed documentation\n"
          "(share/doc/qv16jtag).\n",
          out);
}

static const OptionRow* find_short(char name) {
    for (const OptionRow& row : OPTIONS)
        if (row.short_name && row.short_name == name) return &row;
    return nullptr;
}

static const OptionRow* find_long(const char* name, size_t length) {
    for (const OptionRow& row : OPTIONS)
        if (row.long_name && strlen(row.long_name) == length && strncmp(row.long_name, name, length) == 0) return &row;
    return nullptr;
}

// A value that must follow as the next argument; null after the usage error.
static const char* next_value(int argc, char** argv, int* i, const char* option, const OptionRow* row) {
    if (*i + 1 < argc) return argv[++*i];
    char what[400];
    snprintf(what, sizeof what, "option '%s' needs a %s", option, row->value_name);
    usage_error(what);
    return nullptr;
}

// --name, --name=value or --name value at argv[*i].
static int take_long(int argc, char** argv, int* i, CommandLine* line) {
    const char*      arg    = argv[*i];
    const char*      name   = arg + 2;
    const char*      eq     = strchr(name, '=');
    const int        length = int(eq ? eq - arg : strlen(arg));
    const OptionRow* row    = find_long(name, size_t(length - 2));
    char             what[320];
    if (!row) {
        snprintf(what, sizeof what, "unknown option '%.*s'", length, arg);
        return usage_error(what);
    }
    if (!row->value_name) {
        if (!eq) return row->take(line, nullptr);
        snprintf(what, sizeof what, "option '%s' takes no value", arg);
        return usage_error(what);
    }
    if (eq) return row->take(line, eq + 1);
    snprintf(what, sizeof what, "%.*s", length, arg);
    const char* value = next_value(argc, argv, i, what, row);
    return value ? row->take(line, value) : -1;
}

// -x at argv[*i]; options without a value go together (-vv, -qf FILE), and
// the one that takes a value ends the word (-fFILE) or takes the next argument.
static int take_short(int argc, char** argv, int* i, CommandLine* line) {
    for (const char* p = argv[*i] + 1; *p; p++) {
        const OptionRow* row = find_short(*p);
        char             option[3] = {'-', *p, '\0'};
        if (!row) {
            char what[320];
            snprintf(what, sizeof what, "unknown option '%s'", option);
            return usage_error(what);
        }
        if (!row->value_name) {
            if (row->take(line, nullptr) != 0) return -1;
            continue;
        }
        const char* value = p[1] ? p + 1 : next_value(argc, argv, i, option, row);
        return value ? row->take(line, value) : -1;
    }
    return 0;
}

int parse_command_line(int argc, char** argv, CommandLine* line) {
    *line = CommandLine{};
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        if (arg[0] == '-' && arg[1] != '\0') {
            int taken = arg[1] == '-' ? take_long(argc, argv, &i, line) : take_short(argc, argv, &i, line);
            if (taken != 0) return -1;
            continue;
        }
        // A word of its own is most often a script given without -f.
        char what[320];
        snprintf(what, sizeof what, "unexpected argument '%s' (a script is run with -f %s)", arg, arg);
        return usage_error(what);
    }
    return 0;
}
