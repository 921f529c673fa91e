// The command table, argument parsing, help and hexadecimal conversions.
#pragma once
#include <cstdint>

constexpr int CMD_NONE = 56;   // no command: category rows, terminator, no match
constexpr int CMD_HELP = 55;

struct CmdParam {
    uint16_t hex;
    uint64_t hex64;
    char     str[256];
};

extern int      cmd_id;     // id of the matched row, CMD_NONE until a row matches
extern CmdParam param[3];   // parsed parameters, cleared before every parse

// Parses words[0..count-1] (words[count] is null) into cmd_id and param.
int  extract_cmd_args(int count, char** words);
// Parses, reports parse failures and runs the handler; 0 PASS, other FAIL.
int  execute_command(char** words, int count);
void print_help();
uint64_t hexString2int(const char* text);
void int2hexString(int bits, char* buffer, uint64_t value);
