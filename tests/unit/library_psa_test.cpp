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
