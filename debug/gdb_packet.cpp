// The GDB remote protocol's packet layer: a byte-at-a-time reader of framed
// packets, the framer of replies, binary escapes and hexadecimal fields.
#include "debug/gdb_packet.h"

enum ReaderState { OUTSIDE, IN_DATA, RUN_LENGTH, CHECKSUM_1, CHECKSUM_2 };

constexpr uint8_t PACKET_START   = '$';
constexpr uint8_t PACKET_END     = '#';
constexpr uint8_t RUN_MARK       = '*';
constexpr uint8_t ESCAPE_MARK    = '}';
constexpr uint8_t ESCAPE_XOR     = 0x20;
constexpr uint8_t INTERRUPT_BYTE = 0x03;
constexpr int     RUN_BASE       = 29;   // a repeat count character c means c - 29 more

static int hex_value(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void gdb_reader_init(GdbReader* reader) {
    reader->state    = OUTSIDE;
    reader->bad      = false;
    reader->too_long = false;
    reader->escaped  = false;
    reader->sum      = 0;
    reader->given    = 0;
    reader->length   = 0;
    reader->data[0]  = '\0';
}

static void start_packet(GdbReader* reader) {
    gdb_reader_init(reader);
    reader->state = IN_DATA;
}

static void append(GdbReader* reader, char c, int times) {
    for (int i = 0; i < times; i++) {
        if (reader->length >= GDB_PACKET_MAX) {
            reader->too_long = true;
            return;
        }
        reader->data[reader->length++] = c;
    }
}

static GdbEvent feed_outside(uint8_t byte, GdbReader* reader) {
    switch (byte) {
    case PACKET_START: start_packet(reader); return GDB_NONE;
    case '+': return GDB_ACK;
    case '-': return GDB_NACK;
    case INTERRUPT_BYTE: return GDB_INTERRUPT;
    default: return GDB_NONE;
    }
}

static void feed_data(GdbReader* reader, uint8_t byte) {
    reader->sum = uint8_t(reader->sum + byte);
    if (byte == RUN_MARK && !reader->escaped) {
        reader->state = RUN_LENGTH;
        return;
    }
    reader->escaped = byte == ESCAPE_MARK && !reader->escaped;
    append(reader, char(byte), 1);
}

// The count character of a run: the previous character again, c - 29 times.
static void feed_run_length(GdbReader* reader, uint8_t byte) {
    reader->sum   = uint8_t(reader->sum + byte);
    reader->state = IN_DATA;
    int times     = int(byte) - RUN_BASE;
    if (reader->length == 0 || times < 0) {
        reader->bad = true;
        return;
    }
    append(reader, reader->data[reader->length - 1], times);
}

static GdbEvent feed_checksum(GdbReader* reader, uint8_t byte) {
    int digit = hex_value(byte);
    if (digit < 0) reader->bad = true;
    reader->given = uint8_t(reader->given << 4 | (digit < 0 ? 0 : digit));
    if (reader->state == CHECKSUM_1) {
        reader->state = CHECKSUM_2;
        return GDB_NONE;
    }
    reader->state                = OUTSIDE;
    reader->data[reader->length] = '\0';
    if (reader->bad || reader->given != reader->sum) return GDB_BAD_PACKET;
    return reader->too_long ? GDB_LONG_PACKET : GDB_PACKET;
}

GdbEvent gdb_feed(GdbReader* reader, uint8_t byte) {
    if (reader->state == OUTSIDE) return feed_outside(byte, reader);
    if (reader->state == CHECKSUM_1 || reader->state == CHECKSUM_2) return feed_checksum(reader, byte);
    if (byte == PACKET_START) {
        start_packet(reader);
        return GDB_NONE;
    }
    if (byte == PACKET_END) {
        if (reader->state == RUN_LENGTH) reader->bad = true;   // a run mark without its count
        reader->state = CHECKSUM_1;
        return GDB_NONE;
    }
    if (reader->state == RUN_LENGTH)
        feed_run_length(reader, byte);
    else
        feed_data(reader, byte);
    return GDB_NONE;
}

uint8_t gdb_checksum(const char* data, size_t length) {
    uint8_t sum = 0;
    for (size_t i = 0; i < length; i++) sum = uint8_t(sum + uint8_t(data[i]));
    return sum;
}

static const char HEX_DIGITS[] = "0123456789abcdef";

size_t gdb_frame(const char* data, size_t length, char* out) {
    uint8_t sum = gdb_checksum(data, length);
    out[0]      = char(PACKET_START);
    for (size_t i = 0; i < length; i++) out[1 + i] = data[i];
    out[length + 1] = char(PACKET_END);
    out[length + 2] = HEX_DIGITS[sum >> 4];
    out[length + 3] = HEX_DIGITS[sum & 15];
    out[length + 4] = '\0';
    return length + 4;
}

static bool needs_escape(uint8_t b) { return b == '#' || b == '$' || b == ESCAPE_MARK || b == RUN_MARK; }

size_t gdb_escape(const uint8_t* in, size_t length, char* out, size_t room, size_t* taken) {
    size_t n = 0, i = 0;
    for (; i < length; i++) {
        bool escape = needs_escape(in[i]);
        if (n + (escape ? 2 : 1) > room) break;
        if (escape) {
            out[n++] = char(ESCAPE_MARK);
            out[n++] = char(in[i] ^ ESCAPE_XOR);
        } else {
            out[n++] = char(in[i]);
        }
    }
    if (taken) *taken = i;
    return n;
}

long gdb_unescape(char* data, size_t length) {
    size_t n = 0;
    for (size_t i = 0; i < length; i++) {
        if (uint8_t(data[i]) == ESCAPE_MARK) {
            if (++i == length) return -1;
            data[n++] = char(uint8_t(data[i]) ^ ESCAPE_XOR);
        } else {
            data[n++] = data[i];
        }
    }
    return long(n);
}

size_t gdb_hex_encode(const uint8_t* in, size_t length, char* out) {
    for (size_t i = 0; i < length; i++) {
        out[2 * i]     = HEX_DIGITS[in[i] >> 4];
        out[2 * i + 1] = HEX_DIGITS[in[i] & 15];
    }
    out[2 * length] = '\0';
    return 2 * length;
}

int gdb_hex_decode(const char* hex, size_t length, uint8_t* out) {
    for (size_t i = 0; i < length; i++) {
        int high = hex_value(uint8_t(hex[2 * i]));
        int low  = high < 0 ? -1 : hex_value(uint8_t(hex[2 * i + 1]));
        if (low < 0) return -1;
        out[i] = uint8_t(high << 4 | low);
    }
    return 0;
}

int gdb_parse_hex(const char** text, int max_digits, uint64_t* value) {
    const char* p = *text;
    uint64_t    v = 0;
    int         n = 0;
    for (int d; (d = hex_value(uint8_t(*p))) >= 0; p++, n++) {
        if (n == max_digits) return -1;
        v = v << 4 | uint64_t(d);
    }
    if (n == 0) return -1;
    *value = v;
    *text  = p;
    return 0;
}
