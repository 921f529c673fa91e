// The console loop and scripts: reading command lines from the keyboard or
// from script files, splitting them into words and running them through
// execute_command with a PASS/FAIL report. Also the console's own commands.
#pragma once
#include <cstdio>

constexpr int LINE_SIZE    = 256;   // line buffer: 255 characters and a terminator
constexpr int WORD_SLOTS   = 32;    // word vector: 31 words and an empty slot
constexpr int SCRIPT_DEPTH = 64;    // scripts open at once (-f and nested source)

constexpr char PROMPT[] = "JTAG_CMD > ";

// Set by quit and exit, and when Ctrl-C stops the run; never cleared: every
// script level and the prompt stop.
extern bool quit_flag;

// Runs standard input line by line behind the prompt until quit or end of
// input: through the line editor at a terminal (prompt_loop), plainly otherwise.
void console_loop();
// The prompt at a terminal: line editing, history, completion (prompt.cpp).
void prompt_loop();
// True once a request (Ctrl-C, SIGTERM, SIGHUP) stops the command that runs:
// its message has been given, and what fails from here on follows from it.
bool command_interrupted();
// Takes the request that ended a read at the prompt: false for Ctrl-C, which
// only drops the typed line; true for a termination, which ends the run.
bool prompt_interrupted();
// Tab at the prompt, for the text before the cursor: the command name from
// the command table, or the file name of a file command (prog_file,
// verify_file, program, read_file's file, source, log_file, pfl_file) from the folder
// it names; or the sorted names it could become, to be listed (an empty line
// lists every command).
struct LineCompletion;
void complete_prompt_line(const char* before_cursor, LineCompletion* out);
// Runs every line of the script at `path` until its end or quit. 0, or -1 when
// the file does not open or scripts are already SCRIPT_DEPTH deep (reported).
int read_script(const char* path);
// Runs every line of the open script `in` (named `path` in messages) and closes
// it; a stream on standard input itself is read through stdin. 0, or -1 when
// scripts are already SCRIPT_DEPTH deep (reported).
int run_script(FILE* in, const char* path);

// Opens `path` for reading without reading from it, so that a pipe keeps its
// data for the reader; null when it does not open or is a folder. The caller
// closes it.
FILE* open_readable(const char* path);

// Reads the next piece of a line into line[LINE_SIZE]: up to 255 characters,
// ending after a line feed; a carriage return before a line feed reads as part
// of the line end. Returns the bytes stored (any byte may occur, also NUL), or
// -1 at the end of the input with nothing read.
int read_line_piece(FILE* in, char* line);
// Prepares a piece of `length` bytes in place: cut at the line end, tabs made
// blanks. Returns the text to run, or null for an empty line, a comment, or a
// line that holds a NUL byte (then *refused, when given, is set: nothing of
// such a line may run).
char* prepare_line(char* line, int length, bool* refused = nullptr);
// Prepares a piece of `length` bytes and, unless it is empty or a comment, runs
// it through parse_and_execute; a line holding a NUL byte FAILs with a
// message. Modifies the buffer.
void run_line(char* line, int length);
// Splits text at blanks into words[0..n-1] (at most WORD_SLOTS - 1, the rest
// dropped), sets words[n] to null and returns n. Double quotes group a word
// with its blanks and are dropped; SPLIT_UNCLOSED_QUOTE when one is not
// closed (the words are then not to be used). Modifies the text.
int           split_words(char* text, char** words);
constexpr int SPLIT_UNCLOSED_QUOTE = -1;
// Splits, runs the words through execute_command and reports the result; a
// line without words does nothing, one with an unclosed quote FAILs.
void parse_and_execute(char* text);

// The console's own commands; each returns 0 (PASS) or -1 (FAIL).
int cmd_source();
int cmd_quit();
int cmd_debug();
int cmd_print();
int cmd_log_file();
int cmd_log_on();
int cmd_log_off();
int cmd_pfl_file();
int cmd_pfl_on();
int cmd_pfl_off();

// What the program's arguments ask for (command_line.cpp).
constexpr int COMMAND_LINE_COMMANDS = 64;   // -c lines at most
struct CommandLine {
    const char* script  = nullptr;   // -f FILE; "-" is standard input
    bool        help    = false;     // -h, --help
    bool        version = false;     // -V, --version
    const char* gang    = nullptr;   // --gang PORT,PORT,...: the script once per port, all at once
    const char* port    = nullptr;   // -p PORT: open and ident before the first command
    const char* commands[COMMAND_LINE_COMMANDS] = {};   // -c CMD, in order: run after the script, then quit
    int         command_count = 0;
    bool        quiet         = false;   // -q: debug level 2
    int         verbose       = 0;       // -v, each one level above the start level 3
};
// The debug level the options ask for: 2 with -q, 3 and one more for each -v.
unsigned command_line_debug_level(const CommandLine* line);
// Exit status of a usage error: an argument the tool does not know, or a -f
// script that does not open.
constexpr int USAGE_EXIT_STATUS = 2;
// Reads argv[1..argc-1] into *line. 0; -1 after usage_error said what is wrong.
int parse_command_line(int argc, char** argv, CommandLine* line);
// Prints "qv16jtag: <what>. Try 'qv16jtag --help'." on stderr; returns -1.
int usage_error(const char* what);
// The --help text and the --version line.
void print_usage(FILE* out);
void print_version(FILE* out);

// The program: the arguments, an optional -f script, the prompt loop, the
// final "close". Returns 0 when every command PASSed, 1 when one FAILed
// (always 0 with JTAG_EXIT_STATUS=0); 2 for a usage error or a -f script that
// does not open, and 130, 143 or 129 after Ctrl-C, SIGTERM or SIGHUP stopped
// the run, either way.
int console_main(int argc, char** argv);
