// What a production line plugs into: result records (JSON Lines, one per
// command, one per serial number taken and one per board), serial numbers from a shared counter file, and
// gang runs. Called by the console; rests on files/ and the layers below.
//
// Names that machines read stay as they are: the record keys ("event",
// "time", "run", "station", "port", "device", "script", "line", "command",
// "verdict", "ms", "error", "file", "sha256", "serial", "void_serial",
// "pass", "fail"), the events ("command", "serial", "board") and the counter
// file's one line (the next number, decimal or 0x-hexadecimal) are what a
// line's systems and other stations parse.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// ---- result records ------------------------------------------------------------

// One command as the console ran it; the texts are borrowed for the call.
// The rest of its record (time, station, port, device, duration, first error
// line, serial) is found here.
struct CommandRecord {
    const char* script;    // the script the line came from; null at the prompt
    int         line;      // its line number in that script
    const char* command;   // the line as run
    int         result;    // 0 PASS, anything else FAIL
    const char* file;      // the file a file command read or wrote; null for other commands
};

constexpr int ERROR_LINE_SIZE = 256;   // an error line kept for a record: up to 255 bytes

// Where a command began: its clock, and the error line of the command around
// it (a `source` line), which the commands of its script do not change.
struct CommandMark {
    int64_t start_ms;
    bool    outer_caught;
    bool    outer_hint;
    char    outer_error[ERROR_LINE_SIZE];
};

// Starts the records of this run: appended to `path` (null or empty: records
// off), stamped with `station` (null or empty: the host name) and with a new
// run identity. Resets the board's counts and serial and starts its clock.
void records_start(const char* path, const char* station);
// Whether records are being written.
bool records_enabled();
// Brackets one command: begin before it runs, end after its verdict. End
// appends its record and counts the verdict for the board; it reads the file
// of a file command for its SHA-256. A records file that cannot be written
// warns once per run; no verdict changes.
void records_command_begin(CommandMark* mark);
void records_command_end(const CommandMark* mark, const CommandRecord* record);
// Appends the board record (verdict, counts, total time, serial, the last
// port the run had open) once per run: later calls, and commands after it, write nothing. Call it on every
// way the run ends; `stopped` (Ctrl-C, SIGTERM, SIGHUP ended the run before
// its end) makes the board FAIL, also when no command of it FAILed.
void records_board_end(bool stopped);

// ---- serial numbers ------------------------------------------------------------

// serial_file: names the counter file (up to 255 characters). 0, or -1 when
// the name is empty (reported).
int serial_set_file(const char* path);
// The board's serial once a prog_serial has PASSed; false before.
bool serial_of_board(uint64_t* serial);
// prog_serial ADDR [BYTES]: takes the next number (the board's own serial
// when it has one, else JTAG_SERIAL when set, else the counter file's), writes
// it little-endian in `bytes` (2 or 4) bytes at `address` and reads it back;
// on success it is the board's serial. 0, or -1 with the reason reported. A
// number taken from the counter is never handed out again, also when its
// write fails (it is then void, and the next record says so). Each new number
// has its "serial" record before the board sees it. The counter is advanced
// where a symbolic link leads; one with a second hard link, or that this user
// may not write, is refused before a number is taken.
int serial_program(uint32_t address, int bytes);

// ---- gang runs -----------------------------------------------------------------

// qv16jtag --gang PORTS -f SCRIPT: runs the script once per port of the
// comma-separated list, all at once, one qv16jtag each (this program, found by
// its own path), in the folders gang-YYYYMMDD-HHMMSS/station-N/ below the
// current folder (a new run folder every time; -2, -3, ... when one of that
// second exists). Every file beside the script is copied into each station's
// folder (but the counter files its serial_file lines name, see
// gang_shared_counters, and what an earlier run wrote there, see
// gang_written_files), which is the station's working folder and TMP. A
// station gets JTAG_PORT_ADDR (its port), JTAG_STATION (N, or NAME-N when
// JTAG_STATION is NAME),
// JTAG_EXIT_STATUS and JTAG_RESULT_LOG (the one file when set, made absolute;
// else results.jsonl in its folder); its output goes to qv16jtag.out there.
// Prints one line per station as it ends (station, port, verdict, seconds,
// serial from its board record) and the summary "gang: 3 PASS, 1 FAIL in
// 12.4 s". A request to stop (Ctrl-C, SIGTERM, SIGHUP) is passed on to every
// station. Returns the exit status: 0 when every station PASSed, 1 otherwise,
// 2 when the run cannot start (a port list with an empty name, more ports
// than can run at once, a script that does not open, JTAG_SERIAL set), and
// after a request to stop its status (130 after Ctrl-C).
int gang_run(const char* ports, const char* script);

// The serial of a station's board record: when `line` (one JSON Lines
// record) is an "event": "board" record of `station`, 1 with its "serial"
// as text in `serial` ("" when null or absent); 0 when it is another record
// or no valid object.
int gang_board_serial(const char* line, const char* station, char* serial, size_t size);

// A station runs on copies of the files beside the script, but its serial
// numbers must come from the one counter file of the line: a `serial_file`
// line of `text` (a script) that names a relative file is pointed at that
// file beside the original script, in `script_dir` (quoted when the path
// holds a blank). Returns the number of lines changed, each counter file's
// path appended to *counters; -1 when a changed line would be longer than a
// script line may be (255 characters). Other lines stay byte for byte.
int gang_shared_counters(std::string* text, const std::string& script_dir, std::vector<std::string>* counters);

// What a run of the script `text` writes beside it, which an earlier run may
// have left there and no station may be given: the files of its `read_file`,
// `pfl_file` and `log_file` lines and the lock and temporary of its
// `serial_file` counters (NAME.lock, NAME.tmp), by the names the lines give,
// appended to *written. Comment lines name nothing.
void gang_written_files(const std::string& text, std::vector<std::string>* written);
