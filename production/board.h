// What the records and the serial numbers share inside production/: the
// board's serial and a number just made void, for the next record.
#pragma once
#include <cstdint>

// The serial a prog_serial has given the board (it PASSed).
void board_set_serial(uint64_t serial);
// A taken number that prog_serial could not write: the record of that
// prog_serial says so, and the number is never handed out again.
void board_void_serial(uint64_t serial);
// The number made void since the last call, if any (then forgotten).
bool board_take_void_serial(uint64_t* serial);
// Forgets the serial and any void number: a new board.
void board_reset_serial();
// A new number for the board, taken and not yet written: its "serial"
// record goes out now, before the board sees the number. False when a
// request to stop ended the wait for the records file: the number must then
// not reach the board, which the records could not trace.
bool records_serial_taken(uint64_t serial);
