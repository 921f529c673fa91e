// The text form of the access signature: what is accepted, and how the four
// groups of digits become the words W3..W0.
#include "library/msp430.h"
#include "chip/signature_default.h"
#include <gtest/gtest.h>

TEST(SignatureText, IsExactlySixteenHexDigits) {
    struct Case {
        const char* text;
        int32_t     result;
    };
    // clang-format off
    const Case cases[] = {
        {"0123456789abcdef", 0},
        {"0123456789ABCDEF", 0},
        {"0123456789abcde", -1},     // 15 digits
        {"0123456789abcdef0", -1},   // 17
        {"0123456789abcdeg", -1},
        {"0x23456789abcdef", -1},    // a prefix is not part of the text
        {"01234567 9abcdef", -1},
        {"", -1},
        {nullptr, -1},
    };
    // clang-format on
    for (const Case& c : cases) EXPECT_EQ(isSignatureText(c.text), c.result) << (c.text ? c.text : "(null)");
}

TEST(SignatureText, GroupsAreReadMostSignificantWordFirst) {
    struct Case {
        const char* text;
        int32_t     result;
        uint16_t    w0, w1, w2, w3;
    };
    // clang-format off
    const Case cases[] = {
        {"0123456789abcdef",    0, 0xcdef, 0x89ab, 0x4567, 0x0123},
        {"0x0123456789ABCDEF",  0, 0xcdef, 0x89ab, 0x4567, 0x0123},
        {"0x0123456789abcdef7", -1, 0, 0, 0, 0},                      // 17 digits: never cut to 16
        {"0x0123456789abcdef0123456789abcdef", -1, 0, 0, 0, 0},
        {"0X0123456789abcdef", -1, 0, 0, 0, 0},                       // upper-case X is no prefix
        {"0x0123456789abcde",  -1, 0, 0, 0, 0},
        {"0123456789abcdef7",  -1, 0, 0, 0, 0},
        {"0123456789abcdez",   -1, 0, 0, 0, 0},
        {"0x",                 -1, 0, 0, 0, 0},
        {"",                   -1, 0, 0, 0, 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        uint16_t w[4] = {0, 0, 0, 0};
        EXPECT_EQ(signatureTextToWords(c.text, w), c.result) << c.text;
        if (c.result != 0) continue;
        EXPECT_EQ(w[0], c.w0) << c.text;
        EXPECT_EQ(w[1], c.w1) << c.text;
        EXPECT_EQ(w[2], c.w2) << c.text;
        EXPECT_EQ(w[3], c.w3) << c.text;
    }
}

TEST(SignatureText, TheBuiltInDefaultIsAValidSignature) {
    uint16_t w[4];
    EXPECT_EQ(signatureTextToWords(DEFAULT_SIGNATURE_6410B, w), 0);   // the words are not shown
}
