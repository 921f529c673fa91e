// Intel HEX: reading a file into the segment list, and writing target memory as
// data records for the file operations.
//
// One record per line: ":" and pairs of hex digits for the byte count n, the
// address (high byte first), the type, n data bytes and a checksum that makes
// the sum of all bytes 0 modulo 256. Example: the two bytes 0x34 0x12 at 0xFFFE
// are ":02FFFE003412BB" (0x02 + 0xFF + 0xFE + 0x00 + 0x34 + 0x12 + 0xBB = 0x300).
#include "files/files.h"
#include "files/segments.h"
#include "diag/diagnostics.h"
#include "library/msp430.h"
#include "platform/output_file.h"
#include "platform/text_file.h"
#include <cstdio>
#include <cstring>

enum {
    RECORD_DATA          = 0,
    RECORD_END           = 1,
    RECORD_SEGMENT_BASE  = 2,
    RECORD_START_SEGMENT = 3,
    RECORD_LINEAR_BASE   = 4,
    RECORD_START_LINEAR  = 5
};
// Byte positions inside a converted record.
enum { POS_COUNT = 0, POS_ADDRESS_HIGH = 1, POS_ADDRESS_LOW = 2, POS_TYPE = 3, POS_DATA = 4 };
constexpr size_t  RECORD_OVERHEAD  = 5;   // count, address (2), type, checksum
constexpr size_t  MIN_RECORD_CHARS = 1 + 2 * RECORD_OVERHEAD;
constexpr uint8_t MAX_RECORD_TYPE  = RECORD_START_LINEAR;
constexpr char    END_RECORD[]     = ":00000001FF";   // then the line end

int parseHexRecord(const char* line, uint8_t* record) {
    size_t chars = strlen(line);
    if (chars < MIN_RECORD_CHARS || line[0] != ':' || chars % 2 == 0) return -1;
    size_t bytes = (chars - 1) / 2;
    if (bytes > static_cast<size_t>(RECORD_BUFFER_SIZE)) return -1;
    uint8_t sum = 0;
    for (size_t i = 0; i < bytes; i++) {
        int high = hexDigitValue(line[1 + 2 * i]), low = hexDigitValue(line[2 + 2 * i]);
        if (high < 0 || low < 0) return -1;
        record[i] = static_cast<uint8_t>(high << 4 | low);
        sum       = static_cast<uint8_t>(sum + record[i]);
    }
    if (record[POS_COUNT] != bytes - RECORD_OVERHEAD) return -1;
    if (sum != 0) return -1;
    if (record[POS_TYPE] > MAX_RECORD_TYPE) return -1;
    return 0;
}

// The first character that is no hex digit, shown: 'x', or \xNN for a byte
// outside printable ASCII.
static void showCharacter(char c, char out[8]) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F)
        snprintf(out, 8, "'%c'", c);
    else
        snprintf(out, 8, "\\x%02X", unsigned(u));
}

const char* hexRecordFault(const char* line, char* out, size_t size) {
    uint8_t record[RECORD_BUFFER_SIZE];
    if (parseHexRecord(line, record) == 0) return nullptr;
    size_t chars = strlen(line);
    if (line[0] != ':') {
        snprintf(out, size, "a record begins with ':'");
        return out;
    }
    for (size_t i = 1; i < chars; i++)
        if (hexDigitValue(line[i]) < 0) {
            char shown[8];
            showCharacter(line[i], shown);
            snprintf(out, size, "%s in column %zu is no hex digit", shown, i + 1);
            return out;
        }
    if (chars < MIN_RECORD_CHARS || chars % 2 == 0 || (chars - 1) / 2 > size_t(RECORD_BUFFER_SIZE)) {
        snprintf(out, size, "%zu hex digits are no record (an even number, at least 10)", chars - 1);
        return out;
    }
    size_t  bytes = (chars - 1) / 2;
    uint8_t sum   = 0;
    for (size_t i = 0; i < bytes; i++) {
        record[i] = static_cast<uint8_t>(hexDigitValue(line[1 + 2 * i]) << 4 | hexDigitValue(line[2 + 2 * i]));
        sum       = static_cast<uint8_t>(sum + record[i]);
    }
    if (record[POS_COUNT] != bytes - RECORD_OVERHEAD)
        snprintf(out, size, "the record length says %u data bytes, the record holds %zu", unsigned(record[POS_COUNT]),
                 bytes - RECORD_OVERHEAD);
    else if (sum != 0)
        snprintf(out, size, "the checksum is 0x%02X, 0x%02X makes the sum 0", unsigned(record[bytes - 1]),
                 unsigned(uint8_t(record[bytes - 1] - sum)));
    else
        snprintf(out, size, "record type 0x%02X is none of 00 to 05", unsigned(record[POS_TYPE]));
    return out;
}

// ---- reading --------------------------------------------------------------------------

// Stores the bytes of a data record. A record that does not continue the
// previous one starts a new segment. A record whose bytes run past 0xFFFF is
// refused whole: its tail would otherwise wrap to 0x0000 (the special-function
// registers) or be cut off.
static int storeDataRecord(const uint8_t* record, uint32_t base, uint32_t lineNumber) {
    uint32_t count         = record[POS_COUNT];
    uint32_t recordAddress = static_cast<uint32_t>(record[POS_ADDRESS_HIGH] << 8 | record[POS_ADDRESS_LOW]);
    uint32_t start         = base + recordAddress;
    if (start > 0xFFFF || start + count > 0x10000) {
        dbg_hint(1, "ERROR: Intel HEX record in line %u runs past 0xFFFF !\n", unsigned(lineNumber));
        return HEX_FILE_PAST_END;
    }
    if ((!segmentIsOpen() || start != segmentNextAddress()) && openSegment(start) != 0) return -1;
    for (uint32_t i = 0; i < count; i++)
        if (appendSegmentByte(record[POS_DATA + i]) != 0) return -1;
    return 0;
}

// An address record the 16-bit target cannot take: -1 after the line saying why.
static int badAddressRecord(uint32_t lineNumber, const char* why) {
    dbg_hint(1, "ERROR: Intel HEX line %u: %s !\n", unsigned(lineNumber), why);
    return -1;
}

// Applies one valid record. 1 at the end record, 0 to go on, -1 or an error
// number on failure.
static int applyHexRecord(const uint8_t* record, uint32_t* base, uint32_t lineNumber) {
    const uint8_t* data     = record + POS_DATA;
    bool           twoBytes = record[POS_COUNT] == 2;
    switch (record[POS_TYPE]) {
    case RECORD_END: return closeSegment() == 0 ? 1 : -1;
    case RECORD_DATA: return storeDataRecord(record, *base, lineNumber);
    case RECORD_SEGMENT_BASE:
        if (!twoBytes) return badAddressRecord(lineNumber, "a segment address record holds 2 bytes");
        *base = static_cast<uint32_t>(data[0] << 8 | data[1]) * 16;
        return *base > 0xFFFF ? badAddressRecord(lineNumber, "its segment address lies beyond 0xFFFF") : 0;
    case RECORD_LINEAR_BASE:
        // Only the upper address 0 fits the 16-bit target.
        if (!twoBytes) return badAddressRecord(lineNumber, "a linear address record holds 2 bytes");
        return data[0] == 0 && data[1] == 0 ? 0 : badAddressRecord(lineNumber, "its linear address lies beyond 0xFFFF");
    default:   // start addresses mean nothing to the target
        return 0;
    }
}

static int readHexRecords(FILE* file) {
    static char    line[LINE_BUFFER_SIZE];
    static uint8_t record[RECORD_BUFFER_SIZE];
    uint32_t       base = 0, lineNumber = 0;
    for (;;) {
        int got = readTextLine(file, line);
        ++lineNumber;
        if (got < 0) return HEX_FILE_READ_ERROR;
        if (got == 0) {
            dbg_hint(1, "ERROR: Intel HEX file ends without its end record (:00000001FF) !\n");
            return -1;
        }
        if (got == LINE_TOO_LONG) {
            dbg_hint(1, "ERROR: Intel HEX line %u is longer than %d characters !\n", unsigned(lineNumber),
                     LINE_BUFFER_SIZE - 1);
            return HEX_FILE_INVALID_RECORD;
        }
        char* text = trimLine(line);
        if (*text == '\0') continue;
        if (parseHexRecord(text, record) != 0) {   // the fault is worked out only for a bad line
            char fault[128];
            dbg_hint(1, "ERROR: Intel HEX line %u: %s !\n", unsigned(lineNumber),
                     hexRecordFault(text, fault, sizeof fault));
            return HEX_FILE_INVALID_RECORD;
        }
        int applied = applyHexRecord(record, &base, lineNumber);
        if (applied != 0) return applied == 1 ? 0 : applied;
    }
}

int readHexStream(FILE* file) {
    freeSegmentList();
    return readHexRecords(file);
}

int readHexFile(const char* path) { return readSegmentFile(path, readHexRecords); }

// ---- writing --------------------------------------------------------------------------

static FILE* hex_output        = nullptr;
static bool  hex_output_failed = false;   // a write to the output file failed

constexpr uint32_t WORDS_PER_RECORD = 8;

// The file is written under a temporary name and takes the place of the old
// one only when it is complete: a full disk or a failed write leaves the old
// file as it was and no half-written one.
int openHexFile(const char* path) {
    if (hex_output) output_replace_end(hex_output, false);
    int status        = OUTPUT_FAILED;
    hex_output        = output_replace_begin(path, &status);
    hex_output_failed = false;
    return hex_output ? 0 : -1;
}

static void writeOut(int printed) {
    if (printed < 0) hex_output_failed = true;
}

void writeHexRecords(uint32_t address, uint32_t words, const uint8_t* bytes) {
    if (!hex_output) return;
    while (words > 0) {
        uint32_t n     = words < WORDS_PER_RECORD ? words : WORDS_PER_RECORD;
        uint32_t count = 2 * n;
        uint8_t  sum   = static_cast<uint8_t>(count + (address >> 8 & 0xFF) + (address & 0xFF));
        writeOut(fprintf(hex_output, ":%02X%04X00", count, address & 0xFFFF));
        for (uint32_t i = 0; i < count; i++) {
            writeOut(fprintf(hex_output, "%02X", bytes[i]));
            sum = static_cast<uint8_t>(sum + bytes[i]);
        }
        writeOut(fprintf(hex_output, "%02X%s", static_cast<uint8_t>(-sum), TEXT_LINE_END));
        address += count;
        bytes += count;
        words -= n;
    }
}

int closeHexFile() {
    if (!hex_output) return -1;
    writeOut(fprintf(hex_output, "%s%s", END_RECORD, TEXT_LINE_END));
    if (output_replace_end(hex_output, !hex_output_failed) != 0) hex_output_failed = true;
    hex_output = nullptr;
    return hex_output_failed ? -1 : 0;
}
