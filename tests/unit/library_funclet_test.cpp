// Host-side rules of flash programming: the split of a write at programming-
// block boundaries, the widening to the area's access width, and the images'
// headers and tables.
#include <gtest/gtest.h>
#include "library/funclet_images.h"
#include "library/msp430.h"

// Tables of cases for the arithmetic that prepares flash programming, with no chip involved. A
// write is first widened to whole access units, then split at block boundaries, and each run is
// limited by the RAM left behind the code; these steps are tested separately as plain functions.
// The last tests check the layout of the stored images and which device ids get them. Addresses
// and widening counts are in bytes, while split and run sizes are in 16-bit words.
struct SplitCase {
    const char* what;
    uint16_t    address;
    uint32_t    allWords, blockWords;
    uint32_t    startWords, dataWords, endWords;
};

// clang-format off
static const SplitCase split_cases[] = {
    //  what                                  address  all     block  start  data    end
    {"one whole block",                       0x8000,  0x20,   32,    0,     0x20,   0},
    {"two words up to the boundary, a block", 0x803C,  0x22,   32,    2,     0x20,   0},
    {"widened 0x42 bytes at 0x803E",          0x803C,  0x22,   32,    2,     0x20,   0},
    {"partial, blocks and partial",           0x8010,  0x50,   32,    24,    32,     24},
    {"inside the first partial block",        0x803C,  1,      32,    1,     0,      0},
    {"exactly up to the boundary",            0x803C,  2,      32,    2,     0,      0},
    {"whole main array",                      0x8000,  0x4000, 32,    0,     0x4000, 0},
    {"nothing",                               0x8000,  0,      32,    0,     0,      0},
    {"no block size: one run",                0x1002,  5,      1,     0,     5,      0},
    {"block size 0 taken as 1",               0x1002,  5,      0,     0,     5,      0},
};
// clang-format on

TEST(FuncletProgramSplit, RunsNeverMixAPartialBlockWithOthers) {
    // The start part reaches up to the next block boundary, the data part holds whole blocks and
    // the end part the rest. For 0x50 words at 0x8010 with blocks of 32 words (64 bytes), 24 words
    // remain up to 0x8040; of the other 56, 32 fill a block and 24 are left over.
    for (const SplitCase& c : split_cases) {
        ProgramSplit s = funcletProgramSplit(c.address, c.allWords, c.blockWords);
        EXPECT_EQ(s.startWords, c.startWords) << c.what;
        EXPECT_EQ(s.dataWords, c.dataWords) << c.what;
        EXPECT_EQ(s.endWords, c.endWords) << c.what;
        // The three parts must add up to the request, so that no word is lost or written twice.
        EXPECT_EQ(s.startWords + s.dataWords + s.endWords, c.allWords) << c.what;
    }
}

struct RunCase {
    const char* what;
    uint32_t    ramBytes, codeWords, blockWords;
    uint32_t    dataWords;
};

// clang-format off
static const RunCase run_cases[] = {
    //  what                                        RAM      code  block  data
    {"4 KB RAM, program image, 32-word blocks",     0x1000,  145,  32,    1856},
    {"block size 1: all but the code and reserve",  0x1000,  145,  1,     1871},
    {"RAM just too small for one block",            0x180,   145,  32,    0x60},
    {"RAM just large enough for one block",         0x1C2,   145,  32,    32},
    {"no RAM at all",                               0,       145,  32,    0},
};
// clang-format on

TEST(FuncletRunSize, WholeBlocksBehindTheCodeShortOfTheTopOfRam) {
    // 4 KB of RAM are 2048 words. Less 145 words of code and a reserve of 32, 1871 remain, which
    // is the result for block size 1; with blocks of 32 words this is rounded down to 58 blocks,
    // or 1856 words.
    for (const RunCase& c : run_cases) {
        EXPECT_EQ(funcletRunDataWords(c.ramBytes, c.codeWords, c.blockWords), c.dataWords) << c.what;
    }
}

struct WidenCase {
    const char* what;
    int         width;
    uint16_t    address;
    uint32_t    count;
    uint16_t    newAddress;
    uint32_t    pad, total;
};

// clang-format off
static const WidenCase widen_cases[] = {
    //  what                                 width  address  count  new      pad  total
    {"width 1 keeps the request",            1,     0x8001,  3,     0x8001,  0,   3},
    {"3 bytes at 0x8001, width 4",           4,     0x8001,  3,     0x8000,  1,   4},
    {"0x42 bytes at 0x803E, width 4",        4,     0x803E,  0x42,  0x803C,  2,   0x44},
    {"aligned request unchanged",            4,     0x8000,  0x40,  0x8000,  0,   0x40},
    {"one byte padded on both sides",        4,     0x8002,  1,     0x8000,  2,   4},
    {"width 2 at an odd address",            2,     0x8001,  2,     0x8000,  1,   4},
    {"trailing pad only",                    4,     0x8000,  5,     0x8000,  0,   8},
    {"last word of the address space",       4,     0xFFFF,  1,     0xFFFC,  3,   4},
    {"other widths are not widened",         3,     0x8001,  3,     0x8001,  0,   3},
};
// clang-format on

TEST(ExtendBuffer, WidensToWholeAccessUnits) {
    // The start is rounded down to the width and the end up. 3 bytes at 0x8001 with width 4 start
    // at 0x8000 with one byte of padding, 4 in total. pad counts only the bytes in front: 5 bytes
    // at 0x8000 grow to 8 with a pad of 0.
    for (const WidenCase& c : widen_cases) {
        WidenedRange r = widenedRange(c.width, c.address, c.count);
        EXPECT_EQ(r.address, c.newAddress) << c.what;
        EXPECT_EQ(r.pad, c.pad) << c.what;
        EXPECT_EQ(r.total, c.total) << c.what;
    }
}

TEST(ExtendBuffer, WidthOneReturnsTheDataItself) {
    const uint8_t data[3] = {1, 2, 3};
    uint16_t      address = 0x8001;
    uint32_t      count   = 3;
    // This compares pointers, not contents: with width 1 the caller gets its own buffer back, so
    // the result must not be taken for a separate copy.
    EXPECT_EQ(extendBuffer(1, &address, data, &count), data);
    EXPECT_EQ(address, 0x8001);
    EXPECT_EQ(count, 3u);
}

struct ImageCase {
    const char*     what;
    const uint16_t* image;
    uint32_t        words;
    uint16_t        entry, headerWords;
};

// clang-format off
static const ImageCase image_cases[] = {
    {"psa",     psa_image,     PSA_IMAGE_WORDS,     0x000C, 6},
    {"erase",   erase_image,   ERASE_IMAGE_WORDS,   0x0010, 8},
    {"program", program_image, PROGRAM_IMAGE_WORDS, 0x000E, 7},
};
// clang-format on

TEST(FuncletImages, HeaderPointsAtEntryAndFinalHalt) {
    for (const ImageCase& c : image_cases) {
        EXPECT_EQ(c.image[FUNCLET_LOAD], 0) << c.what;
        EXPECT_EQ(c.image[FUNCLET_ENTRY], c.entry) << c.what;
        // The entry is a byte offset, the header size a count of words, hence the factor 2: 6
        // header words put the entry at 0x000C.
        EXPECT_EQ(c.entry, 2 * c.headerWords) << c.what;
        // Also a byte offset, that of the last word: an image of 145 words has its halt at 288.
        EXPECT_EQ(c.image[FUNCLET_HALT], 2 * (c.words - 1)) << c.what;
        EXPECT_EQ(c.image[c.words - 1], 0x3FFF) << c.what;
        // Argument words must be zero in the stored image, so values of a particular run left in
        // it show up here.
        for (uint16_t w = FUNCLET_COMMAND; w < c.headerWords; ++w)
            EXPECT_EQ(c.image[w], 0) << c.what << " header word " << w;
    }
}

TEST(FuncletImages, TablesServeOnlyTheKnownChips) {
    // clang-format off
    struct { int32_t device; const uint16_t* erase; uint32_t eraseBytes; const uint16_t* program; uint32_t programBytes; } rows[] = {
        {0, nullptr,     0,   nullptr,       0},
        {1, erase_image, 238, program_image, 2 * PROGRAM_IMAGE_WORDS},
        {2, erase_image, 238, program_image, 2 * PROGRAM_IMAGE_WORDS},
        {3, nullptr,     0,   nullptr,       0},
        {7, nullptr,     0,   nullptr,       0},
    };
    // clang-format on
    for (const auto& r : rows) {
        uint32_t bytes = 99;
        EXPECT_EQ(eraseFunclet(r.device, &bytes), r.erase) << "device " << r.device;
        EXPECT_EQ(bytes, r.eraseBytes) << "device " << r.device;
        EXPECT_EQ(programFunclet(r.device, &bytes), r.program) << "device " << r.device;
        EXPECT_EQ(bytes, r.programBytes) << "device " << r.device;
    }
}
