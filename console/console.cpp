// Program flow of the console: the optional -f script, the prompt loop, nested
// scripts, and the preparation and splitting of every command line before it
// goes to execute_command (command_table.cpp) and report_result.
#include "console/console.h"
#include "console/command_table.h"
#include "adapter/gen_jtag.h"
#include "console/pass_fail_log.h"
#include "diag/diagnostics.h"
#include "production/production.h"
#include "platform/file_info.h"
#include "platform/interrupt.h"
#include "platform/terminal.h"
#include "production/production.h"
#include <cstdlib>
#include <cstring>

bool quit_flag = false;

static int  script_depth    = 0;                // scripts being read right now
static bool any_failed      = false;            // a command of the run FAILed
static bool at_prompt       = false;            // lines come from a person at the interactive prompt
static int  run_stopped     = INTERRUPT_NONE;   // the request (Ctrl-C, SIGTERM, SIGHUP) that ended the run
static bool command_stopped = false;            // Ctrl-C stopped the command typed at the prompt

// Where the line being run comes from, for its result record.
static const char* script_path = nullptr;   // null at the prompt
static int         script_line = 0;

static bool stopping() { return run_stopped != INTERRUPT_NONE || command_stopped; }

// A request ends the run: no further line is read at any level, and a second
// request from now on ends the tool at once, without waiting for the close.
static void stop_run(int request) {
    run_stopped = request;
    quit_flag   = true;
    interrupt_exit_on_next(interrupt_exit_status(request));
}

// Ctrl-C at the interactive prompt stops only the command typed there (and
// every script it sources); anything else, and Ctrl-C in a script or a pipe,
// ends the run.
static void stop_for(int request) {
    if (request == INTERRUPT_USER && at_prompt)
        command_stopped = true;
    else
        stop_run(request);
}

static void say_stopped(int request) {
    if (request == INTERRUPT_USER)
        dbg_hint(0, "ERROR: interrupted by user !\n");
    else
        dbg_hint(0, "ERROR: terminated (%s) !\n", request == INTERRUPT_HANGUP ? "SIGHUP, hangup" : "SIGTERM");
}

// The request that stops the command now running has been said: at the first
// operation it refused, so that the message comes before what the refused
// work prints (a failed identification's lines).
static bool stop_said = false;

static void request_refused() {
    if (stop_said) return;
    int request = interrupt_pending_request();
    if (request == INTERRUPT_NONE) return;
    stop_said = true;
    say_stopped(request);
}

bool command_interrupted() { return stop_said || stopping(); }

// Between two lines of a script or a pipe, a request stops as during a
// command, with its message here, where it was taken.
static bool stopped_between_lines() {
    int request = interrupt_take_request();
    if (request == INTERRUPT_NONE) return false;
    stop_for(request);
    say_stopped(request);
    return true;
}

bool prompt_interrupted() {
    int request = interrupt_take_request();
    if (request == INTERRUPT_NONE || request == INTERRUPT_USER) return false;
    stop_run(request);
    return true;
}

int read_line_piece(FILE* in, char* line) {
    int length = 0;
    int c      = EOF;
    while (length < LINE_SIZE - 1 && (c = getc(in)) != EOF) {
        if (c == '\r') {
            // Text input: CR LF is one line end, a lone CR an ordinary byte.
            int next = getc(in);
            if (next == '\n')
                c = '\n';
            else if (next != EOF)
                ungetc(next, in);
        }
        line[length++] = (char)c;
        if (c == '\n') break;
    }
    line[length] = '\0';
    return length == 0 && c == EOF ? -1 : length;
}

char* prepare_line(char* line, int length, bool* refused) {
    if (refused) *refused = false;
    if (length < 0) return nullptr;
    if (length > LINE_SIZE - 1) length = LINE_SIZE - 1;
    line[length] = '\0';
    if (length > 0 && line[length - 1] == '\n') line[--length] = '\0';
    if (length == 0 || line[0] == '#') return nullptr;
    // A NUL byte would end the text early and run a shortened command: the
    // line is refused whole.
    if (memchr(line, '\0', size_t(length))) {
        if (refused) *refused = true;
        return nullptr;
    }
    for (char* p = line; *p; p++)
        if (*p == '\t') *p = ' ';
    return line;
}

// A line that is refused before it is split FAILs like a command, with its
// message, its verdict and its record (counted in the board's).
static void fail_line(const char* text, const char* message) {
    CommandMark mark;
    records_command_begin(&mark);
    dbg_print(1, "%s", message);
    any_failed = true;
    report_result(-1);
    CommandRecord record = {script_path, script_line, text, -1, nullptr};
    records_command_end(&mark, &record);
}

void run_line(char* line, int length) {
    bool  refused = false;
    char* text    = prepare_line(line, length, &refused);
    if (refused) {
        // The record shows the line up to its first NUL byte.
        fail_line(line, "ERROR: the line holds a NUL byte; nothing of it is run !\n");
    }
    if (text) parse_and_execute(text);
}

// Blanks separate words; between double quotes a blank is part of the word
// and the quotes themselves are dropped ("out dir/a b.hex"). Backslashes are
// ordinary characters, so that Windows paths need no doubling. The words are
// built in place: the write position never passes the read position.
int split_words(char* text, char** words) {
    int   count = 0;
    char* read  = text;
    while (*read) {
        while (*read == ' ') read++;
        if (!*read) break;
        char* word   = read;
        char* write  = read;
        bool  quoted = false;
        while (*read && (quoted || *read != ' ')) {
            if (*read == '"')
                quoted = !quoted;
            else
                *write++ = *read;
            read++;
        }
        if (quoted) return SPLIT_UNCLOSED_QUOTE;
        if (*read) read++;
        *write = '\0';
        if (count < WORD_SLOTS - 1) words[count++] = word;
    }
    words[count] = nullptr;
    return count;
}

// The file of a file command (prog_file 38, read_file 39, verify_file 40,
// program 58), for its record; null for other commands.
static const char* command_file() {
    bool file_command = (cmd_id >= 38 && cmd_id <= 40) || cmd_id == 58;
    return file_command && param[0].str[0] ? param[0].str : nullptr;
}

void parse_and_execute(char* text) {
    char line_as_run[LINE_SIZE];
    snprintf(line_as_run, sizeof line_as_run, "%s", text);
    char* words[WORD_SLOTS];
    int   count = split_words(text, words);
    if (count == SPLIT_UNCLOSED_QUOTE) {
        fail_line(line_as_run, "ERROR: a double quote is not closed; the line is not run !\n");
        return;
    }
    if (count == 0) return;
    CommandMark mark;
    records_command_begin(&mark);
    int result = execute_command(words, count);
    // The command that a request stopped FAILs, and so does every `source`
    // line around it; the message is given once, where the command was stopped.
    int request = interrupt_take_request();
    if (request != INTERRUPT_NONE && !stopping()) {
        stop_for(request);   // first: a second request during the message ends the tool
        if (!stop_said) say_stopped(request);
    }
    stop_said = false;
    if (stopping()) result = -1;
    if (result != 0) any_failed = true;
    report_result(result);
    CommandRecord record = {script_path, script_line, line_as_run, result, command_file()};
    records_command_end(&mark, &record);
    if (script_depth == 0) command_stopped = false;   // back at the prompt
}

// A line longer than the buffer comes in pieces; each piece of a comment line
// is comment, and the prompt is shown only when a new line is awaited.
static void run_lines(FILE* in, bool prompt) {
    char line[LINE_SIZE];
    bool line_goes_on = false, in_comment = false;
    while (!quit_flag && !command_stopped) {
        if (prompt && !line_goes_on) {
            fputs(PROMPT, stdout);
            fflush(stdout);
        }
        if (!line_goes_on) script_line++;
        int length = read_line_piece(in, line);
        if (stopped_between_lines()) return;
        if (length < 0) {
            // End of input after the prompt (standard input is no terminal, so
            // the line editor does not run): the shell's prompt that follows
            // starts on a line of its own.
            if (prompt && file_is_terminal(stdout)) {
                fputs("\n", stdout);
                fflush(stdout);
            }
            return;
        }
        bool comment = line_goes_on ? in_comment : line[0] == '#';
        line_goes_on = line[length - 1] != '\n';
        in_comment   = comment;
        if (!comment) run_line(line, length);
    }
}

void console_loop() {
    if (terminal_interactive()) {
        at_prompt = true;
        prompt_loop();
        at_prompt = false;
    } else {
        run_lines(stdin, true);
    }
}

// Nothing is read here: the stream goes to the reader as it is, so that a pipe
// or FIFO loses none of its data. A folder opens on some systems but holds no
// text: it counts as not opening.
FILE* open_readable(const char* path) {
    FILE* in = fopen(path, "r");
    if (in && file_is_folder(in)) {
        fclose(in);
        return nullptr;
    }
    return in;
}

int run_script(FILE* in, const char* path) {
    if (script_depth >= SCRIPT_DEPTH) {
        dbg_print(1, "ERROR: source: scripts nested deeper than %d levels, \"%s\" not run !\n", SCRIPT_DEPTH, path);
        fclose(in);
        return -1;
    }
    // A script that is standard input itself (/dev/stdin) is read through the
    // console's own stream: a second stream would read the same input again,
    // or miss what the first has already buffered.
    if (in != stdin && file_same(in, stdin)) {
        fclose(in);
        in = stdin;
    }
    const char* outer_path = script_path;
    int         outer_line = script_line;
    script_path            = path;
    script_line            = 0;
    script_depth++;
    run_lines(in, false);
    script_depth--;
    script_path = outer_path;
    script_line = outer_line;
    if (in != stdin)
        fclose(in);
    else if (file_is_terminal(stdin))
        clearerr(stdin);   // Ctrl-D ended the script, not the console
    return 0;
}

int read_script(const char* path) {
    FILE* in = open_readable(path);
    if (!in) {
        dbg_print(1, "ERROR: Cannot open script file \"%s\" !\n", path);
        return -1;
    }
    return run_script(in, path);
}

// The script is read from the stream the argument check opened. The inner
// commands overwrite the parsed parameters, so stream and name are taken first.
int cmd_source() {
    char path[sizeof param[0].str];
    strcpy(path, param[0].str);
    FILE* in = take_param_file();
    if (!in) return read_script(path) == 0 ? 0 : -1;
    return run_script(in, path) == 0 ? 0 : -1;
}

int cmd_quit() {
    quit_flag = true;
    return 0;
}

// The status callers see: 1 when a command FAILed, 0 when all PASSed.
// JTAG_EXIT_STATUS=0 keeps the status 0 for callers that take any other as a
// broken run; any other value, or none, is the default.
static int exit_status() {
    if (run_stopped != INTERRUPT_NONE) return interrupt_exit_status(run_stopped);
    const char* keep = getenv("JTAG_EXIT_STATUS");
    if (keep && strcmp(keep, "0") == 0) return 0;
    return any_failed ? 1 : 0;
}

// The -f script, opened before anything runs: one that does not open is a
// usage error, so that an unattended line never takes a run that did nothing
// for a PASS. "-" is standard input.
static FILE* open_script(const char* path) {
    if (strcmp(path, "-") == 0) return stdin;
    FILE* in = open_readable(path);
    if (!in) {
        dbg_print(1, "ERROR: Cannot open script file \"%s\" !\n", path);
        char what[320];
        snprintf(what, sizeof what, "cannot run the script \"%s\"", path);
        usage_error(what);
    }
    return in;
}

// One console line of the command line (-p, -c), run as a script line would be,
// its record naming the option and the line's place among them. False when
// it FAILed.
static bool run_argument_line(const char* option, int number, const char* text) {
    char line[LINE_SIZE];
    int  length = snprintf(line, sizeof line, "%s", text);
    bool failed = any_failed;
    any_failed  = false;
    script_path = option;
    script_line = number;
    run_line(line, length < LINE_SIZE ? length : LINE_SIZE - 1);
    script_path = nullptr;
    bool passed = !any_failed;
    any_failed  = failed || any_failed;
    return passed;
}

// -p PORT: the lines "open PORT" and "ident". False when either FAILed: then
// nothing else runs.
static bool open_and_identify(const char* port) {
    char open_line[LINE_SIZE];
    snprintf(open_line, sizeof open_line, strchr(port, ' ') ? "open \"%s\"" : "open %s", port);
    return run_argument_line("-p", 1, open_line) && !quit_flag && run_argument_line("-p", 2, "ident");
}

static void run_commands(const CommandLine* line) {
    for (int i = 0; i < line->command_count && !quit_flag; i++) run_argument_line("-c", i + 1, line->commands[i]);
}

int console_main(int argc, char** argv) {
    debug_level = 3;
    CommandLine line;
    if (parse_command_line(argc, argv, &line) != 0) return USAGE_EXIT_STATUS;
    debug_level = command_line_debug_level(&line);
    if (line.help || line.version) {
        line.help ? print_usage(stdout) : print_version(stdout);
        // A stream the C runtime does not buffer (a character device on
        // Windows) has failed at the write already, with nothing left to flush.
        return fflush(stdout) == 0 && !ferror(stdout) ? 0 : 1;
    }
    if (line.gang && (!line.script || strcmp(line.script, "-") == 0)) {
        usage_error("--gang needs -f and a script file");
        return USAGE_EXIT_STATUS;
    }
    if (line.gang && (line.port || line.command_count || line.quiet || line.verbose)) {
        usage_error("--gang runs its script as it is: no -p, -c, -q or -v beside it");
        return USAGE_EXIT_STATUS;
    }
    FILE* script = line.script ? open_script(line.script) : nullptr;
    if (line.script && !script) return USAGE_EXIT_STATUS;
    interrupt_install();
    gen_jtag_set_refusal_notice(request_refused);
    if (line.gang) {
        fclose(script);
        return gang_run(line.gang, line.script);
    }
    records_start(getenv("JTAG_RESULT_LOG"), getenv("JTAG_STATION"));
    bool ready = !line.port || open_and_identify(line.port);
    if (ready && script) run_script(script, line.script);
    if (!ready && script && script != stdin) fclose(script);
    if (ready) run_commands(&line);
    // A script read from standard input has used the input up, and -c
    // commands stand for the session: no prompt follows either.
    if (ready && script != stdin && line.command_count == 0) console_loop();
    records_board_end(run_stopped != INTERRUPT_NONE);
    // The close switches the target supply off. After a request has stopped the
    // run, the next one ends the tool at once. Otherwise the close is held whole:
    // a request (a timeout's SIGTERM) that comes while it runs is noted, and the
    // supply still goes off.
    int late = interrupt_take_request();
    if (late != INTERRUPT_NONE && run_stopped == INTERRUPT_NONE) run_stopped = late;
    bool held = false;
    if (run_stopped != INTERRUPT_NONE)
        interrupt_exit_on_next(interrupt_exit_status(run_stopped));
    else
        held = gen_jtag_hold_begin() == JTAG_OK;
    char  close_word[]  = "close";
    char* close_words[] = {close_word, nullptr};
    execute_command(close_words, 1);
    if (held) gen_jtag_hold_end();
    late = interrupt_take_request();
    if (late != INTERRUPT_NONE && run_stopped == INTERRUPT_NONE) run_stopped = late;
    close_logs();
    return exit_status();
}
