// The GDB remote protocol's packet layer: framing, checksums, acknowledgements,
// run-length decoding, binary escapes and hexadecimal fields. Pure: no socket,
// no target; the session (gdb_session.cpp) feeds it the bytes it receives and
// sends what it frames.
//
// Wire format: '$' data '#' and two lower-case hex digits, the sum of the data
// bytes modulo 256. Example, the debugger asks why the target stopped:
//   in:  $?#3f          out: +  $T05thread:1;#d7
// '+' acknowledges a good packet, '-' asks for it again (until no-ack mode);
// a lone 0x03 outside a packet is the debugger's interrupt. Inside the data
// '*' and one character c repeat the previous character c - 29 more times
// (run-length encoding); in binary data '}' and a byte b stand for b ^ 0x20
// ('#', '$', '}' and '*' always travel so).
#pragma once
#include <cstddef>
#include <cstdint>

// Longest packet data accepted (after run-length expansion), and advertised
// as PacketSize: room for a 4 KB memory write in hex and its header.
constexpr size_t GDB_PACKET_MAX = 0x2400;

enum GdbEvent {
    GDB_NONE,         // nothing complete yet
    GDB_PACKET,       // a packet with a good checksum: its data in reader->data
    GDB_BAD_PACKET,   // a packet with a wrong checksum or a bad run length: answer '-'
    GDB_LONG_PACKET,  // a good packet longer than GDB_PACKET_MAX: acknowledge it and answer an error
    GDB_ACK,          // '+'
    GDB_NACK,         // '-': send the last packet again
    GDB_INTERRUPT     // 0x03 outside a packet
};

struct GdbReader {
    int     state;                      // where in a packet the next byte falls (gdb_packet.cpp)
    bool    bad;                        // the packet's data cannot be taken (bad run length, checksum digit)
    bool    too_long;                   // more data than GDB_PACKET_MAX: the rest was dropped
    bool    escaped;                    // the last data byte was '}': the next one is no run-length mark
    uint8_t sum;                        // running checksum of the raw data
    uint8_t given;                      // checksum digits received so far
    size_t  length;                     // bytes in data
    char    data[GDB_PACKET_MAX + 1];   // the packet's data, expanded, NUL-terminated
};

void gdb_reader_init(GdbReader* reader);
// Takes one received byte; returns what it completed. Bytes outside a packet
// other than '+', '-' and 0x03 are ignored; a '$' inside a packet starts anew.
GdbEvent gdb_feed(GdbReader* reader, uint8_t byte);

// Sum of the bytes modulo 256.
uint8_t gdb_checksum(const char* data, size_t length);
// Frames `length` bytes of data (already escaped where binary) as
// "$data#cs" into out (room for length + 4 bytes and a NUL); returns the
// framed length. Never run-length encodes.
size_t gdb_frame(const char* data, size_t length, char* out);

// Escapes binary bytes ('#', '$', '}', '*' as '}' and b ^ 0x20) into out, at
// most `room` bytes; returns the escaped length, stopping before a byte whose
// escape would not fit. *taken (may be null) gets the input bytes consumed.
size_t gdb_escape(const uint8_t* in, size_t length, char* out, size_t room, size_t* taken);
// Undoes the escapes of binary data in place; returns the byte count, or -1
// when the data ends in a lone '}'.
long gdb_unescape(char* data, size_t length);

// Two lower-case hex digits per byte into out (NUL-terminated); returns 2 * length.
size_t gdb_hex_encode(const uint8_t* in, size_t length, char* out);
// Reads exactly `length` bytes from 2 * length hex digits (either case). 0 / -1.
int gdb_hex_decode(const char* hex, size_t length, uint8_t* out);
// Reads a hex number of at most `max_digits` digits (1..16) from *text and
// advances *text past it. 0 / -1 when there is no digit or too many.
int gdb_parse_hex(const char** text, int max_digits, uint64_t* value);
