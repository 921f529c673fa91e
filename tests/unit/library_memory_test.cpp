// How a memory request is cut into pieces that each lie inside one memory area
// of the current device, so that every piece gets its own area's methods.
#include <gtest/gtest.h>
#include <array>
#include <string>
#include <vector>
#include "library/msp430.h"

struct PieceCase {
    const char* what;
    uint32_t    address, count;
    uint32_t    piece;
};

// clang-format off
static const PieceCase piece_cases[] = {
    //  what                                    address  count    first piece
    {"inside RAM",                              0x1000,  0x100,   0x100},
    {"whole main array",                        0x8000,  0x8000,  0x8000},
    {"gap then main flash",                     0x7FF0,  0x20,    0x10},
    {"RAM then the gap after it",               0x1FF0,  0x20,    0x10},
    {"information flash then the gap",          0x37F0,  0x20,    0x10},
    {"peripherals then RAM",                    0x0F80,  0x100,   0x80},
    {"peripherals alone",                       0x0000,  0x1000,  0x1000},
    {"whole address space",                     0x0000,  0x10000, 0x1000},
    {"inside the gap",                          0x2000,  0x1000,  0x1000},
    {"nothing",                                 0x8000,  0,       0},
};
// clang-format on

TEST(AreaPieces, CutsAtTheEdgesOfTheDevicesAreas) {
    int32_t saved  = current_device;
    current_device = 1;
    for (const PieceCase& c : piece_cases) EXPECT_EQ(areaPieceLength(c.address, c.count), c.piece) << c.what;
    current_device = saved;
}

TEST(AreaPieces, WithoutADeviceEverythingIsOnePiece) {
    int32_t saved  = current_device;
    current_device = 0;
    EXPECT_EQ(areaPieceLength(0x7FF0, 0x20), 0x20u);
    current_device = saved;
}

// Every piece a request is walked in, as (address, count, offset), and the
// result of the step that stopped the walk.
struct Walk {
    std::vector<std::array<uint32_t, 3>> pieces;
    uint32_t                             fail_at = 0xFFFFFFFF;   // the step at this address returns -1
};

static int32_t recordPiece(uint32_t address, uint32_t count, uint32_t offset, const void* context) {
    Walk* walk = static_cast<Walk*>(const_cast<void*>(context));
    walk->pieces.push_back({address, count, offset});
    return address == walk->fail_at ? -1 : 0;
}

TEST(AreaPieces, AWalkVisitsEachPieceInOrderAndStopsAtTheFirstFailure) {
    int32_t saved  = current_device;
    current_device = 1;
    Walk all;
    EXPECT_EQ(forEachAreaPiece(0x0F80, 0x1100, recordPiece, &all), 0);   // peripherals, RAM, gap
    EXPECT_EQ(all.pieces, (std::vector<std::array<uint32_t, 3>>{
                              {0x0F80, 0x80, 0}, {0x1000, 0x1000, 0x80}, {0x2000, 0x80, 0x1080}}));
    Walk stopped;
    stopped.fail_at = 0x1000;
    EXPECT_EQ(forEachAreaPiece(0x0F80, 0x1100, recordPiece, &stopped), -1);
    EXPECT_EQ(stopped.pieces.size(), 2u);
    Walk empty;
    EXPECT_EQ(forEachAreaPiece(0x8000, 0, recordPiece, &empty), 0);
    EXPECT_EQ(empty.pieces, (std::vector<std::array<uint32_t, 3>>{{0x8000, 0, 0}}));
    current_device = saved;
}

TEST(MemoryChecks, RefusedWithoutDeviceOrOutsideTheAddressSpace) {
    int32_t saved        = current_device;
    uint8_t buffer[0x20] = {};
    current_device       = 0;
    EXPECT_EQ(MSP430_Memory(0x1000, buffer, 2, 1), -1);
    EXPECT_EQ(last_error, ERR_UNKNOWN_DEVICE);
    current_device = 1;
    EXPECT_EQ(MSP430_Memory(0xFFF1, buffer, 0x10, 1), -1);
    EXPECT_EQ(last_error, ERR_PARAMETER);
    EXPECT_EQ(MSP430_Memory(0x1000, nullptr, 2, 1), -1);
    EXPECT_EQ(last_error, ERR_PARAMETER);
    EXPECT_EQ(MSP430_Memory(-2, buffer, 2, 1), -1);
    EXPECT_EQ(last_error, ERR_PARAMETER);
    EXPECT_EQ(MSP430_VerifyMem(0xFFF1, 0x10, buffer), -1);
    EXPECT_EQ(last_error, ERR_PARAMETER);
    EXPECT_EQ(MSP430_Erase(2, 0x8000, 0x200), -1);
    EXPECT_EQ(last_error, ERR_PARAMETER);
    current_device = saved;
}

struct EraseCase {
    const char* what;
    int32_t     type, address;
    const char* said;   // the reason given, before "RET_ERR(3)"
};

// None of these reaches the target: each is refused before the funclet with
// its reason, also an address with no flash to erase.
// clang-format off
static const EraseCase erase_cases[] = {
    //  what                                        type  address  reason
    {"type 2 is no erase type",                     2,    0x8000,  ""},
    {"main page erase at an information address",   0,    0x3000,  "ERROR: 0x3000 is not a page of the main flash (it is in INFO) !\n"},
    {"inside an information page",                  0,    0x3700,  "ERROR: 0x3700 is not a page of the main flash (it is in INFO) !\n"},
    {"information page erase at a main address",    3,    0x8000,  "ERROR: 0x8000 is not a page of the information flash (it is in IMEM) !\n"},
    {"inside a main page",                          3,    0xFE02,  "ERROR: 0xfe02 is not a page of the information flash (it is in IMEM) !\n"},
    {"a main page erase in RAM would erase nothing", 0,   0x1000,  "ERROR: Address 0x1000 is in no flash array (SRAM) !\n"},
    {"an information page erase in RAM, too",       3,    0x1000,  "ERROR: Address 0x1000 is in no flash array (SRAM) !\n"},
    {"no memory at all below RAM",                  0,    0x0400,  "ERROR: Address 0x0400 is in no flash array (NONAME) !\n"},
    {"nor between RAM and information flash",       3,    0x2000,  "ERROR: Address 0x2000 is in no flash array (NONAME) !\n"},
};
// clang-format on

TEST(EraseChecks, RefusesPagesOutsideTheirArrayAndSaysWhy) {
    int32_t saved  = current_device;
    current_device = 1;
    for (const EraseCase& c : erase_cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(MSP430_Erase(c.type, c.address, 0x200), -1) << c.what;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(c.said) + "RET_ERR(3)\n") << c.what;
        EXPECT_EQ(last_error, ERR_PARAMETER) << c.what;
    }
    current_device = saved;
}
