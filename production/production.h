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

// ---- gang runs -----------------------------------------------------------------

// qv16jtag --gang PORTS -f SCRIPT: runs the script once per port of the
// comma-separated list, all at once, one qv16jtag each (this program, found by
// its own path), in the folders gang-YYYYMMDD-HHMMSS/station-N/ below the
// current folder (a new run folder every time; -2, -3, ... when one of that
// second exists). Every file beside the script is copied into each station's
// folder, which is the station's working folder and TMP. A station gets
// JTAG_PORT_ADDR (its port), JTAG_STATION (N unless set), JTAG_EXIT_STATUS
// and JTAG_RESULT_LOG (the one file when set, made absolute; else
// results.jsonl in its folder); its output goes to qv16jtag.out there.
// Prints one line per station as it ends (station, port, verdict, seconds,
// serial from its board record) and the summary "gang: 3 PASS, 1 FAIL in
// 12.4 s". Ctrl-C is passed on to every station. Returns the exit status: 0
// when every station PASSed, 1 otherwise, 2 when the run cannot start (no
// port, a port list with an empty name, more ports than can run at once, a
// script that does not open), 130 after Ctrl-C.
int gang_run(const char* ports, const char* script);

// The serial of a station's board record: when `line` (one JSON Lines
// record) is an "event": "board" record of `station`, 1 with its "serial"
// as text in `serial` ("" when null or absent); 0 when it is another record
// or no valid object.
int gang_board_serial(const char* line, const char* station, char* serial, size_t size);
