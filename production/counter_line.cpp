// The one line of a serial number counter file: the next number, in decimal
// or in hexadecimal after 0x, written back in the form it was found in.
#include "production/pieces.h"
#include <cstdio>

constexpr int COUNTER_DIGITS_MAX = 20;   // leading zeros included

static bool blank(char c) { return c == ' ' || c == '\t'; }

static int digit_value(char c, bool hex) {
    if (c >= '0' && c <= '9') return c - '0';
    if (hex && c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (hex && c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int counter_parse(const char* text, size_t size, uint64_t* value, CounterForm* form) {
    size_t i = 0;
    while (i < size && blank(text[i])) i++;
    CounterForm f{false, false, 0};
    if (i + 1 < size && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        f.hex = true;
        i += 2;
    }
    uint64_t v = 0;
    for (int d; i < size && (d = digit_value(text[i], f.hex)) >= 0; i++, f.digits++) {
        v = v * (f.hex ? 16 : 10) + uint64_t(d);
        if (v > COUNTER_MAX) return -1;
        if (text[i] >= 'A' && text[i] <= 'F') f.upper = true;
    }
    if (f.digits == 0 || f.digits > COUNTER_DIGITS_MAX) return -1;
    while (i < size && blank(text[i])) i++;
    if (i < size && text[i] == '\r') i++;
    if (i < size && text[i] == '\n') i++;
    if (i != size) return -1;   // anything after the line end, or a stray byte
    *value = v;
    *form  = f;
    return 0;
}

std::string counter_line(uint64_t value, const CounterForm& form) {
    char text[32];
    if (form.hex)
        snprintf(text, sizeof text, form.upper ? "0x%0*llX\n" : "0x%0*llx\n", form.digits, (unsigned long long)value);
    else
        snprintf(text, sizeof text, "%0*llu\n", form.digits, (unsigned long long)value);
    return text;
}
