// The pure pieces that production/ is built from, open to the unit tests:
// SHA-256, the text of a record (JSON strings, UTC time stamps), which printed
// lines are error lines, and the counter file's line. No state, no files.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// ---- SHA-256 ----------------------------------------------------------------------

struct Sha256 {
    uint32_t state[8];
    uint64_t length;      // bytes hashed so far
    uint8_t  block[64];   // the block being filled
    size_t   filled;
};
void sha256_begin(Sha256* h);
void sha256_add(Sha256* h, const void* data, size_t size);
// The digest as 64 lower-case hex digits and a terminator.
void sha256_end(Sha256* h, char hex[65]);

// ---- record text ------------------------------------------------------------------

// Appends `text` as a JSON string, quotes included: quote, backslash and
// control characters escaped; valid UTF-8 kept; any other byte written as
// \u00XX (the byte read as Latin-1), so every record stays valid JSON.
void json_string(std::string* out, const char* text);
// Appends a JSON string, or null for a null pointer.
void json_string_or_null(std::string* out, const char* text);
// ISO 8601 UTC with milliseconds, "2026-12-19T01:23:45.678Z", from
// microseconds since the epoch (none before it). Returns `out` (25 bytes).
const char* utc_time_text(int64_t us, char out[25]);

// Whether a printed line (without its line end) at `level` is an error line:
// a failure ("ERROR: ..." or a message ending in " !") at level 2 or below;
// warnings and notes are not.
bool is_error_line(unsigned level, const char* line);

// ---- the counter file's line ------------------------------------------------------

// How a number was written, so that the next one is written the same way.
struct CounterForm {
    bool hex;      // "0x" and hex digits, else decimal
    bool upper;    // upper-case hex digits
    int  digits;   // digits as written (leading zeros kept as width)
};
// The largest number a counter holds: one past the widest serial (4 bytes),
// which a counter reaches when its last number has been handed out.
constexpr uint64_t COUNTER_MAX = 0x100000000;
// Parses one line holding a number: decimal, or hex after "0x"/"0X"; blanks
// around it and one line end (LF or CR LF) allowed, nothing else. 0 and the
// value and its form; -1 when the text is no such line or above COUNTER_MAX.
int counter_parse(const char* text, size_t size, uint64_t* value, CounterForm* form);
// The line for `value` in `form` (at least form.digits digits), with "\n".
std::string counter_line(uint64_t value, const CounterForm& form);
