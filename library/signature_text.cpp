// The text form of the 64-bit access signature: 16 hexadecimal digits, most
// significant word first, optionally behind "0x" (as SIGNATURE_6410B holds it),
// and the hexadecimal digit value that the console and the file readers share.
#include "library/msp430.h"
#include <cstring>

// Characters of a signature text looked at, "0x" included.
constexpr size_t SIGNATURE_TEXT_MAX = 18;
constexpr size_t SIGNATURE_DIGITS   = 16;

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int32_t isSignatureText(const char* text) {
    if (!text || strlen(text) != SIGNATURE_DIGITS) return -1;
    for (size_t i = 0; i < SIGNATURE_DIGITS; i++)
        if (hexDigitValue(text[i]) < 0) return -1;
    return 0;
}

// The whole text counts: more than 16 digits is as malformed as fewer, never
// cut to its first 16.
int32_t signatureTextToWords(const char* text, uint16_t words[4]) {
    if (!text || strlen(text) > SIGNATURE_TEXT_MAX) return -1;
    const char* p = text;
    if (p[0] != '\0' && p[1] == 'x') p += 2;   // lower-case "0x" only
    if (isSignatureText(p) != 0) return -1;
    for (int group = 0; group < 4; group++) {
        uint16_t w = 0;
        for (int i = 0; i < 4; i++) w = uint16_t(w << 4 | hexDigitValue(p[4 * group + i]));
        words[3 - group] = w;   // the first group is W3
    }
    return 0;
}
