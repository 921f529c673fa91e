// The command table, argument parsing, help and hexadecimal conversions.
#pragma once
#include <cstdint>
#include <cstdio>

constexpr int CMD_NONE = 56;   // no command: category rows, terminator, no match
constexpr int CMD_HELP = 55;

struct CmdParam {
    uint16_t hex;
    uint64_t hex64;
    char     str[256];
};

extern int      cmd_id;     // id of the matched row, CMD_NONE until a row matches
extern CmdParam param[3];   // parsed parameters, cleared before every parse

// The stream that the check of an ARG_FILE_IN argument opened on param[0].str,
// positioned at its start: its handler reads the file from it and so opens it
// only once. Returns it and hands it over (the caller closes it); null when
// the command has none, it was taken, or the file is a FIFO, which the check
// does not open (the handler opens it by name, or refuses it). execute_command
// closes a stream that its handler did not take.
FILE* take_param_file();

// Parses words[0..count-1] (words[count] is null) into cmd_id and param.
int extract_cmd_args(int count, char** words);
// Parses, reports parse failures and runs the handler; 0 PASS, other FAIL.
int execute_command(char** words, int count);
// Starts the progress line for the command `id` about to run with the parsed
// parameters, when it is long work: files, erasing, memory over a few KB.
void command_progress_begin(int id);
void print_help();
// Reads a hexadecimal word (digits of either case, an optional lower-case "0x")
// into *value. 0; -1 when a character is no hex digit ("ERROR: Wrong hex string
// format: %s\n") or the value needs more than `bits` bits (1..64), both at level 0.
int  hexString2int(const char* text, unsigned bits, uint64_t* value);
void int2hexString(int bits, char* buffer, uint64_t value);

// Argument kinds of a row: how many words follow the name and how they convert.
enum ArgKind {
    ARG_NONE,            // exactly 1 word
    ARG_HEX1,            // 2 words: param[0].hex
    ARG_HEX2,            // 3 words: param[0].hex, param[1].hex
    ARG_HEX_HEX64,       // 3 words: param[0].hex, param[1].hex64 (all 64 bits)
    ARG_HEX3,            // 4 words: param[0..2].hex
    ARG_FILE_IN,         // 2 words: file name to param[0].str, must open for reading (take_param_file)
    ARG_HEX2_FILE_OUT,   // 4 words: param[0].hex, param[1].hex, output file name to param[0].str
    ARG_NAME,            // 2 words: name to param[0].str
    ARG_TEXT             // 1 or more words: joined by single blanks (one trailing) into param[0].str
};

// One row of the command table. A row named "category" only opens a help
// section; the table ends with a row whose name is null.
// Each row carries its handler: 0 PASS, another value FAIL (null on the
// category rows and the terminator).
struct CommandRow {
    const char* name;
    int         id;   // the number traces and messages print
    ArgKind     kind;
    int (*handler)();
    const char* help;   // synopsis padded to 26 characters, "- ", description
    bool        needs_port = false;   // works on the target: with no port open it FAILs, saying "run open first"
};
extern const CommandRow command_table[];

// Outcomes of extract_cmd_args (no match is ARGS_OK with cmd_id CMD_NONE).
constexpr int ARGS_OK          = 0;
constexpr int ARGS_FAILED      = -1;   // word count fits no row of the name, or a name too long
constexpr int ARGS_CANNOT_OPEN = -2;   // ARG_FILE_IN: the file does not open for reading
constexpr int ARGS_BAD_NUMBER  = -3;   // a number that does not convert or fit (reported)
