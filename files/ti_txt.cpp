// TI-TXT: reading a file into the segment list, and the file type detection:
// an ELF file by its first four bytes, else TI-TXT or Intel HEX by the first
// non-empty line.
//
// A line "@" plus a hex address starts a section, data lines of up to 16
// blank-separated hex bytes follow it, and "q" ends the file:
//   @8000
//   31 40 00 20 B2 40 80 5A
//   q
#include "files/files.h"
#include "files/segments.h"
#include "library/msp430.h"
#include "diag/diagnostics.h"
#include <cstdio>
#include <cstring>

constexpr size_t MAX_ADDRESS_LINE_CHARS = 5;   // "@FFFF"
constexpr size_t MAX_DATA_PIECE_CHARS   = 2;

// ---- detection ------------------------------------------------------------------------

// Kind of the first non-empty line, or the negated error number. Trimmed, a
// line is empty when it holds nothing but blanks, and its
// first character is its first one that is not a blank. Read character by
// character, so a line of any length is judged whole.
static int firstLineKind(FILE* file) {
    int first = EOF;   // first character of the line that is not a blank
    for (;;) {
        int c = getc(file);
        if (c == EOF) return ferror(file) ? -ERR_FILE_IO : -ERR_FILE_END;
        if (c == '\n' || c == '\r') {   // a CR alone ends a line too
            first = EOF;
            continue;
        }
        if (first == EOF && c != ' ') first = c;
        if (c == ' ') continue;
        if (first == '@') return FILE_TYPE_TI_TXT;
        if (first == ':') return FILE_TYPE_INTEL_HEX;
        return -ERR_FILE_TYPE;
    }
}

// Kind of the file from its start, or the negated error number.
static int fileKind(FILE* file) {
    uint8_t head[ELF_HEAD_BYTES];
    size_t  count = fread(head, 1, sizeof head, file);
    if (ferror(file)) return -ERR_FILE_IO;
    if (isElfMagic(head, count)) return elfHeadCheck(head, count) == 0 ? FILE_TYPE_ELF : -ERR_FILE_TYPE;
    rewind(file);
    return firstLineKind(file);
}

int detectFileKind(FILE* file) {
    lib_trace_call("_DetectFileType");
    rewind(file);
    int kind = fileKind(file);
    return kind < 0 ? lib_fail(-kind) : kind;
}

int DetectFileType(const char* path) {
    int   reason;
    FILE* file = openProgramFile(path, &reason);
    if (!file) {
        lib_trace_call("_DetectFileType");
        return lib_fail(ERR_FILE_OPEN);
    }
    int kind = detectFileKind(file);
    fclose(file);
    return kind;
}

// ---- reading --------------------------------------------------------------------------

// Converts all of text[0..chars-1] as a hexadecimal number; -1 for any other
// character. No characters give 0.
static int hexValue(const char* text, size_t chars, uint32_t* value) {
    *value = 0;
    for (size_t i = 0; i < chars; i++) {
        int digit = hexDigitValue(text[i]);
        if (digit < 0) return -1;
        *value = *value * 16 + static_cast<uint32_t>(digit);
    }
    return 0;
}

// Blanks and tabs both separate: DOS tools and hand edits put tabs between bytes.
static bool isSeparator(char c) { return c == ' ' || c == '\t'; }

int parseTxtDataLine(const char* line, uint8_t* bytes, uint32_t* count) {
    *count        = 0;
    const char* p = line;
    for (;;) {
        while (isSeparator(*p)) p++;
        if (*p == '\0') break;
        const char* piece = p;
        while (!isSeparator(*p) && *p != '\0') p++;
        size_t   chars = static_cast<size_t>(p - piece);
        uint32_t value;
        if (*count == TXT_BYTES_PER_LINE || chars > MAX_DATA_PIECE_CHARS) return -1;
        if (hexValue(piece, chars, &value) != 0) return -1;
        bytes[(*count)++] = static_cast<uint8_t>(value);
    }
    return *count > 0 ? 0 : -1;
}

const char* txtDataLineFault(const char* line, char* out, size_t size) {
    uint8_t  bytes[TXT_BYTES_PER_LINE];
    uint32_t count = 0;
    if (parseTxtDataLine(line, bytes, &count) == 0) return nullptr;
    count = 0;
    for (const char* p = line;;) {
        while (isSeparator(*p)) p++;
        if (*p == '\0') break;
        const char* piece = p;
        while (!isSeparator(*p) && *p != '\0') p++;
        size_t chars = static_cast<size_t>(p - piece);
        for (size_t i = 0; i < chars; i++)
            if (hexDigitValue(piece[i]) < 0) {
                unsigned char c = static_cast<unsigned char>(piece[i]);
                if (c >= 0x20 && c < 0x7F)
                    snprintf(out, size, "'%c' in column %zu is no hex digit", piece[i], size_t(piece - line) + i + 1);
                else
                    snprintf(out, size, "\\x%02X in column %zu is no hex digit", unsigned(c),
                             size_t(piece - line) + i + 1);
                return out;
            }
        if (chars > MAX_DATA_PIECE_CHARS) {
            snprintf(out, size, "\"%.*s\" is more than one byte (two hex digits)", int(chars), piece);
            return out;
        }
        if (++count > TXT_BYTES_PER_LINE) {
            snprintf(out, size, "a data line holds at most %u bytes", unsigned(TXT_BYTES_PER_LINE));
            return out;
        }
    }
    snprintf(out, size, "a data line holds 1 to %u bytes", unsigned(TXT_BYTES_PER_LINE));
    return out;
}

// DOS tools end a text file with a Ctrl-Z byte, on the end line itself or on
// a line after it.
constexpr char END_OF_FILE_MARK = 0x1A;

// True when `text` holds nothing but end-of-file marks.
static bool onlyEndMarks(const char* text) {
    while (*text == END_OF_FILE_MARK) text++;
    return *text == '\0';
}

static bool isEndLine(const char* text) { return (text[0] == 'q' || text[0] == 'Q') && onlyEndMarks(text + 1); }

// The line without blanks and tabs at either end (and the line end).
static char* trimTxtLine(char* line) {
    char* text = trimLine(line);
    while (isSeparator(*text)) text++;
    size_t n = strlen(text);
    while (n > 0 && isSeparator(text[n - 1])) n--;
    text[n] = '\0';
    return text;
}

// A line of the file that cannot be read: -1 after the line saying what is wrong.
static int badLine(uint32_t lineNumber, const char* why) {
    dbg_hint(1, "ERROR: TI-TXT line %u: %s !\n", unsigned(lineNumber), why);
    return -1;
}

static int startSection(const char* text, uint32_t lineNumber) {
    size_t   chars = strlen(text);
    uint32_t address;
    if (chars > MAX_ADDRESS_LINE_CHARS || hexValue(text + 1, chars - 1, &address) != 0)
        return badLine(lineNumber, "an address line is @ and at most 4 hex digits");
    return openSegment(address);
}

static int storeDataLine(const char* text, uint32_t lineNumber) {
    uint8_t  bytes[TXT_BYTES_PER_LINE];
    uint32_t count;
    char     fault[128];
    if (!segmentIsOpen()) return badLine(lineNumber, "data before the first address line (@ADDR)");
    if (parseTxtDataLine(text, bytes, &count) != 0)   // the fault is worked out only for a bad line
        return badLine(lineNumber, txtDataLineFault(text, fault, sizeof fault));
    for (uint32_t i = 0; i < count; i++)
        if (appendSegmentByte(bytes[i]) != 0) return badLine(lineNumber, "its bytes run past 0xFFFF");
    return 0;
}

static int readTxtLines(FILE* file) {
    static char line[LINE_BUFFER_SIZE];
    bool        ended      = false;
    uint32_t    lineNumber = 0;
    for (;;) {
        int got = readTextLine(file, line);
        ++lineNumber;
        if (got < 0) return -1;
        if (got == LINE_TOO_LONG) {
            snprintf(line, sizeof line, "longer than %d characters", LINE_BUFFER_SIZE - 1);
            return badLine(lineNumber, line);
        }
        if (got == 0) {
            if (ended) return 0;
            dbg_hint(1, "ERROR: TI-TXT file ends without its end line (q) !\n");
            return -1;
        }
        const char* text = trimTxtLine(line);
        if (ended) {   // only empty lines, or the end-of-file mark, may follow the end line
            if (!onlyEndMarks(text)) return badLine(lineNumber, "text after the end line (q)");
            continue;
        }
        if (text[0] == '\0') continue;
        int result;
        if (isEndLine(text)) {
            ended  = true;
            result = closeSegment();
        } else if (text[0] == '@') {
            result = startSection(text, lineNumber);
        } else {
            result = storeDataLine(text, lineNumber);
        }
        if (result != 0) return -1;
    }
}

int readTxtStream(FILE* file) {
    freeSegmentList();
    return readTxtLines(file);
}

int readTxtFile(const char* path) { return readSegmentFile(path, readTxtLines); }
