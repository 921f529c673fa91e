// The host's PSA signature, which must equal what the PSA funclet computes on
// the target: start value bus address - 2, polynomial 0x0805, words low byte first.
#include <gtest/gtest.h>
#include <vector>
#include "library/msp430.h"

struct PsaCase {
    const char*          what;
    uint16_t             bus;
    std::vector<uint8_t> bytes;
    uint16_t             expected;
};

// clang-format off
static const PsaCase psa_cases[] = {
    // 0x7FFE has bit 15 clear: shifted 0xFFFC, XOR 0 leaves it.
    {"one zero word at 0x8000",        0x8000, {0x00, 0x00},             0xFFFC},
    {"no words gives bus - 2",         0x8000, {},                       0x7FFE},
    // 0xFFFC has bit 15 set: (0xFFFC ^ 0x0805) << 1 | 1 = 0xEFF3.
    {"second step takes polynomial",   0x8000, {0x00, 0x00, 0x00, 0x00}, 0xEFF3},
    {"erased flash",                   0x8000, {0xFF, 0xFF, 0xFF, 0xFF}, 0xFFF9},
    // 0x0FFE << 1 = 0x1FFC, XOR 0x1234 (bytes 34 12) = 0x0DC8.
    {"words are taken low byte first", 0x1000, {0x34, 0x12},             0x0DC8},
    // 0x0000 - 2 = 0xFFFE: bit 15 set from the start.
    {"start value wraps at 16 bits",   0x0000, {0x00, 0x00},             0xEFF7},
    {"bit 15 set on the first word",   0x8002, {0x34, 0x12},             0x023F},
};
// clang-format on

TEST(PsaReference, MatchesHandComputedSignatures) {
    for (const PsaCase& c : psa_cases)
        EXPECT_EQ(psaReference(c.bus, c.bytes.data(), uint32_t(c.bytes.size() / 2)), c.expected) << c.what;
}

TEST(PsaReference, CoversOnlyTheWordsAskedFor) {
    const uint8_t bytes[] = {0x00, 0x00, 0xAB, 0xCD};
    EXPECT_EQ(psaReference(0x8000, bytes, 1), 0xFFFC);
}

// The second signature takes the PSA's steps over the words from the last to the first.
TEST(PsaReverseReference, IsThePsaOfTheWordsReversed) {
    const uint8_t forward[] = {0x34, 0x12, 0xCD, 0xAB, 0x00, 0x80};
    const uint8_t reversed[] = {0x00, 0x80, 0xCD, 0xAB, 0x34, 0x12};
    EXPECT_EQ(psaReverseReference(0x8000, forward, 3), psaReference(0x8000, reversed, 3));
    EXPECT_EQ(psaReverseReference(0x8000, forward, 1), psaReference(0x8000, forward, 1));
    EXPECT_EQ(psaReverseReference(0x8000, forward, 0), 0x7FFE);
}

// One PSA step without the word: a shift left with the polynomial's feedback.
static uint16_t times_x(uint16_t e) { return uint16_t(e << 1 ^ (e & 0x8000 ? 0x100B : 0)); }

static void flip(std::vector<uint8_t>* bytes, uint32_t word, uint16_t e) {
    (*bytes)[2 * word] ^= uint8_t(e);
    (*bytes)[2 * word + 1] ^= uint8_t(e >> 8);
}

// Errors confined to two words that the PSA cannot see: d in one word and d
// taken k steps on (d << 1 for the next word) k words later. The second
// signature sees each of them, over 32 KB of data.
TEST(PsaReverseReference, CatchesTwoWordErrorsThatCancelInThePsa) {
    std::vector<uint8_t> data(0x8000);
    uint32_t             x = 0x2545F491;
    for (uint8_t& b : data) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        b = uint8_t(x >> 11);
    }
    const uint32_t words = uint32_t(data.size() / 2);
    const uint16_t psa = psaReference(0x8000, data.data(), words), second = psaReverseReference(0x8000, data.data(), words);
    struct Pair {
        uint32_t first, distance;
        uint16_t d;
    };
    // clang-format off
    static const Pair pairs[] = {
        {0x2000, 1,     0x0008},   // d and d << 1 in the next word
        {0,      1,     0x0001},   // at the first word
        {0x2000, 1,     0x8001},   // bit 15 set: the feedback comes in
        {0x2000, 2,     0x00F0},
        {100,    1000,  0x1234},
        {0,      words - 1, 0xFFFF},   // the first and the last word
    };
    // clang-format on
    for (const Pair& p : pairs) {
        uint16_t later = p.d;
        for (uint32_t k = 0; k < p.distance; k++) later = times_x(later);
        std::vector<uint8_t> bad = data;
        flip(&bad, p.first, p.d);
        flip(&bad, p.first + p.distance, later);
        EXPECT_EQ(psaReference(0x8000, bad.data(), words), psa) << p.first << " + " << p.distance;
        EXPECT_NE(psaReverseReference(0x8000, bad.data(), words), second) << p.first << " + " << p.distance;
    }
}

// Every error in two neighbouring words changes one signature or the other.
TEST(PsaReverseReference, NoErrorInTwoNeighbouringWordsEscapesBoth) {
    const uint8_t zero[4] = {0, 0, 0, 0};
    uint16_t      psa = psaReference(0x8000, zero, 2), second = psaReverseReference(0x8000, zero, 2);
    int           escaped = 0;
    for (uint32_t d = 1; d <= 0xFFFF; d++) {
        // The only second-word error the PSA misses for d in the first word.
        const uint16_t e     = times_x(uint16_t(d));
        const uint8_t  bad[4] = {uint8_t(d), uint8_t(d >> 8), uint8_t(e), uint8_t(e >> 8)};
        EXPECT_EQ(psaReference(0x8000, bad, 2), psa);
        if (psaReverseReference(0x8000, bad, 2) == second) escaped++;
    }
    EXPECT_EQ(escaped, 0);
}
