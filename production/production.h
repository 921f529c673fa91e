// What a production line plugs into: result records (JSON Lines, one per
// command and one per board), serial numbers from a shared counter file, and
// gang runs. Called by the console; rests on files/ and the layers below.
//
// Names that machines read stay as they are: the record keys ("event",
// "time", "station", "port", "device", "script", "line", "command",
// "verdict", "ms", "error", "file", "sha256", "serial", "void_serial",
// "pass", "fail") and the counter file's one line (the next number, decimal
// or 0x-hexadecimal) are what a line's systems and other stations parse.
#pragma once
#include <cstddef>
#include <cstdint>

// ---- result records ------------------------------------------------------------

// One command as the console ran it; the texts are borrowed for the call.
struct CommandRecord {
    const char* port;      // the port really opened (device path, COM name, cable address); null when none
    const char* device;    // the identified chip's name; null when none
    const char* script;    // the script the line came from; null at the prompt
    int         line;      // its line number in the script; 0 at the prompt
    const char* command;   // the line as run
    int         result;    // 0 PASS, anything else FAIL
    int64_t     ms;        // duration in milliseconds
    const char* error;     // the first error line the command printed (without its line end); null when none
    const char* file;      // the file a file command read or wrote; null for other commands
};

// Starts the records of this run: appended to `path` (null or empty: records
// off), stamped with `station` (null or empty: the host name). Resets the
// board's counts and serial and starts its clock.
void records_start(const char* path, const char* station);
// Whether records are being written.
bool records_enabled();
// Appends the record of one command and counts its verdict for the board.
// Reads the file of a file command for its SHA-256. Warns once when the
// records file cannot be written; the command's verdict is unchanged.
void records_command(const CommandRecord* record);
// Appends the board record (verdict, counts, total time, serial) once per
// run: later calls do nothing. Safe to call on every way the run ends.
void records_board_end();

// ---- serial numbers ------------------------------------------------------------

// serial_file: names the counter file (up to 255 characters). 0, or -1 when
// the name is empty (reported).
int serial_set_file(const char* path);
// The board's serial once a prog_serial has PASSed; false before.
bool serial_of_board(uint64_t* serial);
// prog_serial ADDR [BYTES]: takes the next number (JTAG_SERIAL when set, else
// the counter file), writes it little-endian in `bytes` (2 or 4) bytes at
// `address`, verifies it; on success it is the board's serial. 0, or -1 with
// the reason reported (a taken number whose write fails is void: never handed
// out again).
int serial_program(uint32_t address, int bytes);

// ---- gang runs -----------------------------------------------------------------
