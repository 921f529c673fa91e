// The text of a result record: JSON strings that stay valid whatever bytes a
// command line or a file name holds, UTC time stamps, and the test that picks
// a command's first error line out of what it printed.
#include "production/pieces.h"
#include <cstdio>
#include <cstring>

// Length of the valid UTF-8 sequence at p (n bytes left), or 0 when there is none.
static size_t utf8_sequence(const unsigned char* p, size_t n) {
    size_t   length;
    uint32_t code;
    if (p[0] >= 0xC2 && p[0] <= 0xDF)
        length = 2, code = p[0] & 0x1F;
    else if (p[0] >= 0xE0 && p[0] <= 0xEF)
        length = 3, code = p[0] & 0x0F;
    else if (p[0] >= 0xF0 && p[0] <= 0xF4)
        length = 4, code = p[0] & 0x07;
    else
        return 0;
    if (n < length) return 0;
    for (size_t i = 1; i < length; i++) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        code = code << 6 | (p[i] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static const uint32_t LEAST[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < LEAST[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
    return length;
}

static void escaped_byte(std::string* out, unsigned char c) {
    char text[8];
    snprintf(text, sizeof text, "\\u%04x", unsigned(c));
    out->append(text);
}

void json_string(std::string* out, const char* text) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    size_t               n = strlen(text);
    out->push_back('"');
    while (n > 0) {
        unsigned char c = *p;
        if (c == '"' || c == '\\') {
            out->push_back('\\');
            out->push_back(char(c));
        } else if (c >= 0x20 && c < 0x7F) {
            out->push_back(char(c));
        } else if (c >= 0x80) {
            size_t length = utf8_sequence(p, n);
            if (length == 0) {
                escaped_byte(out, c);
            } else {
                out->append(reinterpret_cast<const char*>(p), length);
                p += length - 1;
                n -= length - 1;
            }
        } else {
            escaped_byte(out, c);   // control characters and DEL
        }
        p++;
        n--;
    }
    out->push_back('"');
}

void json_string_or_null(std::string* out, const char* text) {
    if (text)
        json_string(out, text);
    else
        out->append("null");
}

// Calendar date of a day number (days since 1970-01-01), by eras of 400 years
// that begin on 1 March, so that the leap day is the last day of a year.
static void civil_date(int64_t days, int* year, unsigned* month, unsigned* day) {
    days += 719468;   // from 0000-03-01
    int64_t  era = days / 146097;
    unsigned doe = unsigned(days - era * 146097);
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    unsigned mp  = (5 * doy + 2) / 153;
    *day         = doy - (153 * mp + 2) / 5 + 1;
    *month       = mp < 10 ? mp + 3 : mp - 9;
    *year        = int(int64_t(yoe) + era * 400 + (*month <= 2 ? 1 : 0));
}

const char* utc_time_text(int64_t us, char out[25]) {
    if (us < 0) us = 0;
    int64_t  ms   = us / 1000;
    int64_t  secs = ms / 1000;
    int64_t  days = secs / 86400;
    unsigned sod  = unsigned(secs % 86400);
    int      year;
    unsigned month, day;
    civil_date(days, &year, &month, &day);
    char text[64];   // room for what the compiler cannot rule out
    snprintf(text, sizeof text, "%04d-%02u-%02uT%02u:%02u:%02u.%03uZ", year % 10000, month % 100, day % 100, sod / 3600,
             sod / 60 % 60, sod % 60, unsigned(ms % 1000));
    memcpy(out, text, 25);
    out[24] = '\0';
    return out;
}

static bool starts_with(const char* text, const char* prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

// Errors of the tool's layers, of the command line and of the console itself
// are printed at levels 0 to 2 and begin with "ERROR: " or end with " !";
// higher levels are traces.
bool is_error_line(unsigned level, const char* line) {
    if (level > 2) return false;
    if (starts_with(line, "WARNING: ") || starts_with(line, "INFO: ")) return false;
    size_t n = strlen(line);
    return starts_with(line, "ERROR: ") || (n >= 2 && strcmp(line + n - 2, " !") == 0);
}
