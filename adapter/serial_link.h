// Serial link to the USB adapter: port names, opening with fixed line settings,
// text commands (echo, then lines up to "OK" or "FAILED") and raw exchanges
// (a batch written while its reply is read). Failures go to the link log at
// level 3 and are reported by value only: null, -1, or a byte count.
#pragma once
#include "platform/serial.h"
#include <cstdarg>
#include <cstddef>
#include <cstdint>

constexpr size_t PORT_ADDRESS_SIZE = 256;   // buffer of a port address (255 characters)

// 1 when the address begins, case-insensitively, with "tty", "com", "/dev/tty",
// "\\.\com" (tried in that order; an address shorter than the prefix tried
// ends the search), or names a path under /dev/pts/ or /dev/serial/; else 0.
int is_serial_port_name(const char* address);
// Rewrites a serial address in place (buffer of PORT_ADDRESS_SIZE): "COM12"
// becomes "\\.\com12", "ttyUSB0" becomes "/dev/ttyUSB0", others stay.
void normalize_serial_port_name(char* address);

// Opens and sets up the port (115200,n,8,1, 300 ms read time-out) and drains
// what the adapter still had queued. Null on failure; the caller closes it
// with serial_close.
SerialPort* avr_OpenPort(const char* address);
// Why the last avr_OpenPort failed: "<address>: <reason>" ("/dev/ttyUSB0: no
// such device"); empty after an open that worked.
const char* avr_OpenPortError();

// Text command or raw exchange: either a format (with `args`) or raw data, never both.
int avr_Command(SerialPort* port, const char* format, va_list* args, const uint8_t* write_data, int write_count,
                uint8_t* reply, int reply_count);
// Sends the formatted command line with "\r", reads the echo and reply lines:
// 0 on "OK", -1 on "FAILED", a time-out or a link error.
int avr_TextCommand(SerialPort* port, const char* format, ...) __attribute__((format(printf, 2, 3)));
// 1 when the last text command failed on the adapter's "FAILED" (it answered
// and refused); 0 after an "OK", and when it failed without an answer.
int avr_TextCommandRefused();
// Writes `write_count` bytes while reading exactly `reply_count` bytes. 0 / -1.
int avr_RawExchange(SerialPort* port, const uint8_t* write_data, int write_count, uint8_t* reply, int reply_count);
// The engine of avr_RawExchange: write and read in flight together. 0 / -1.
int avr_SendRecv(SerialPort* port, const uint8_t* write_data, int write_count, uint8_t* reply, int reply_count);

// 1 when `port` is lost: a read or write on it failed (not a mere time-out),
// or a raw exchange on it did not complete (a silent adapter, one that takes
// nothing in, a broken line). avr_Command then fails every later command on
// it at once, until a port is opened anew. 0 otherwise, and for null.
int avr_PortLost(const SerialPort* port);

// Exact-length transfers (a time-out is not retried). 0 / -1.
int avr_WriteAll(SerialPort* port, const uint8_t* data, int count);
int avr_ReadAll(SerialPort* port, uint8_t* data, int count);
// Single transfers: bytes transferred (0 on time-out), or -1.
int avr_WriteChunk(SerialPort* port, const uint8_t* data, int count);
int avr_ReadChunk(SerialPort* port, uint8_t* data, int count);
// Discards up to 1024 bytes the adapter still had queued. 0 when 1024 bytes
// went, else -1 (the usual outcome; callers ignore it).
int avr_Drain(SerialPort* port);
