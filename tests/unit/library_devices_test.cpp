// The device database: area look-ups at the edges of the areas, the marker
// records, device properties per device id, and the error texts.
#include "cpu/devices.h"
#include "library/msp430.h"
#include "diag/diagnostics.h"
#include <gtest/gtest.h>
#include <string>

// Checks the look-ups in the device and error tables, whose results depend on the global
// current_device. The fixture sets device 2 and trace level 3 before each test, and tests that
// need another device or level change the globals themselves. Area look-ups that find nothing are
// expected to return a record named NONAME rather than null, which is why the tests read areaName
// without a check.
class Devices : public ::testing::Test {
protected:
    void SetUp() override {
        current_device = 2;
        debug_level    = 3;
    }
};

// A request matches when its start and its end both lie within one area, the end being address
// plus length. 0x1FF0 + 0x20 = 0x2010 passes the end of RAM at 0x2000, while 0x2000 + 0 stops
// exactly there and still counts as SRAM.
TEST_F(Devices, AreaLookUpMatchesOnlyRequestsThatLieWithinOneArea) {
    struct Case {
        uint32_t    address, length;
        const char* area;
    };
    // clang-format off
    const Case cases[] = {
        {0x1000, 1,      "SRAM"},
        {0x1FF0, 0x20,   "NONAME"},   // runs over the end of RAM
        {0x2000, 0,      "SRAM"},     // empty request just after RAM
        {0x0FFF, 1,      "NONAME"},   // peripherals
        {0x8000, 0x8000, "IMEM"},     // ends at 0x10000 without wrapping
        {0xFFFF, 1,      "IMEM"},
        {0xFFFF, 2,      "NONAME"},
        {0x3000, 0x800,  "INFO"},
        {0x3000, 0x801,  "NONAME"},
        {0x37FF, 1,      "INFO"},
        {0x3800, 1,      "NONAME"},
        {0xFFFFFFFF, 1,  "NONAME"},   // no wrap of the 32-bit sum either
    };
    // clang-format on
    for (int32_t device : {1, 2}) {
        current_device = device;
        for (const Case& c : cases)
            EXPECT_STREQ(sMemAreaPointerByArea(c.address, c.length)->areaName, c.area)
                << "device " << device << " " << std::hex << c.address << "+" << c.length;
    }
}

// Where a program file may give bytes: the areas, and the peripherals below RAM.
TEST_F(Devices, ChipMemoryIsTheAreasAndThePeripheralsBelowRam) {
    struct Case {
        uint32_t address;
        bool     memory;
    };
    // clang-format off
    const Case cases[] = {
        {0x0000, true}, {0x0FFF, true},     // peripherals
        {0x1000, true}, {0x1FFF, true},     // RAM
        {0x2000, false}, {0x2FFF, false},
        {0x3000, true}, {0x37FF, true},     // information flash
        {0x3800, false}, {0x7FFF, false},
        {0x8000, true}, {0xFFFF, true},     // main flash
        {0x10000, false},
    };
    // clang-format on
    for (int32_t device : {1, 2}) {
        current_device = device;
        for (const Case& c : cases)
            EXPECT_EQ(isChipMemory(c.address), c.memory) << device << " " << std::hex << c.address;
    }
    current_device = 0;   // no device: no memory known
    for (const Case& c : cases) EXPECT_FALSE(isChipMemory(c.address)) << std::hex << c.address;
}

TEST_F(Devices, TheInformationAreaLiesElsewhereOnTheBus) {
    const sMemArea* info = sMemAreaPointerByArea(0x3000, 1);
    EXPECT_EQ(info->addressOffset, 0x5000);
    EXPECT_EQ(info->areaKind, AREA_KIND_INFO);
    EXPECT_EQ(sMemAreaPointerByArea(0x8000, 1)->addressOffset, 0);
}

TEST_F(Devices, TypeLookUpFindsEachAreaOfTheDevice) {
    struct Case {
        int32_t     type;
        const char* area;
    };
    for (Case c : {Case{0, "IMEM"}, Case{1, "INFO"}, Case{2, "SRAM"}, Case{3, "NONAME"}})
        EXPECT_STREQ(sMemAreaPointerByType(c.type)->areaName, c.area) << c.type;
    // The end address is inclusive: 0x1FFF is the last byte of RAM, not the first one behind it.
    EXPECT_EQ(ramEndAddress(), 0x1FFF);
}

TEST_F(Devices, PropertiesFollowTheCurrentDevice) {
    struct Case {
        int32_t     device;
        const char* name;
        uint16_t    clock, breakpoints, emulation;
    };
    // clang-format off
    const Case cases[] = {
        {0, "Device unknown", 8, 0, 0},
        {1, "ZD6410Y",        4, 3, 2},
        {2, "ZD6410B",        4, 3, 2},
        {3, "End of devices", 8, 0, 0},
        {9, "Device unknown", 8, 0, 0},   // not in the table: record 0
    };
    // clang-format on
    for (const Case& c : cases) {
        // Device 3 has a record of its own with the same property values as record 0, so only the
        // name tells it from an id that is not in the table.
        current_device = c.device;
        EXPECT_STREQ(deviceName(), c.name) << c.device;
        EXPECT_EQ(deviceClockSetting(), c.clock) << c.device;
        EXPECT_EQ(deviceBreakpoints(), c.breakpoints) << c.device;
        EXPECT_EQ(deviceEmulation(), c.emulation) << c.device;
    }
}

TEST_F(Devices, TheMarkerDevicesHaveNoAreas) {
    for (int32_t device : {0, 3}) {
        current_device = device;
        EXPECT_STREQ(sMemAreaPointerByArea(0x1000, 1)->areaName, "NONAME") << device;
        EXPECT_STREQ(sMemAreaPointerByType(AREA_TYPE_MAIN)->areaName, "NONAME") << device;
        // Without a RAM area the end address is 0, so a caller cannot take the result as a RAM
        // address without checking the device.
        EXPECT_EQ(ramEndAddress(), 0) << device;
    }
}

TEST_F(Devices, EveryLookUpTracesOneLineAtLevel5Only) {
    // At the fixture's level 3 a look-up must write nothing; only then is the level raised to 6 to
    // see the lines.
    testing::internal::CaptureStderr();
    sMemAreaPointerByArea(0x1000, 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    debug_level = 6;
    struct Case {
        bool        by_type;
        uint32_t    key;
        const char* line;
    };
    // clang-format off
    const Case cases[] = {
        {false, 0x1000, "sMemAreaPointerByArea: areaName = SRAM\n"},
        {false, 0x0100, "sMemAreaPointerByArea: areaName = NONAME (default)\n"},
        {true,  0,      "sMemAreaPointerByType: areaName = IMEM\n"},
        {true,  3,      "sMemAreaPointerByType: areaName = NONAME (default)\n"},
    };
    // clang-format on
    for (const Case& c : cases) {
        // The capture is restarted for each case, so the comparison also proves that one look-up
        // writes exactly one line.
        testing::internal::CaptureStderr();
        if (c.by_type)
            sMemAreaPointerByType(int32_t(c.key));
        else
            sMemAreaPointerByArea(c.key, 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    }
}

TEST_F(Devices, DeviceTableKeepsItsOrderAndBounds) {
    // Indexed up to DEVICE_TABLE_SIZE below, so a record added to the table needs its name here at
    // the same position.
    const char* names[] = {"Device unknown", "ZD6410Y", "ZD6410B", "End of devices"};
    for (int i = 0; i < DEVICE_TABLE_SIZE; i++) {
        ASSERT_NE(deviceRecordAt(i), nullptr);
        // The id of a record equals its index; both ends just outside the table give null.
        EXPECT_EQ(deviceRecordAt(i)->deviceId, i);
        EXPECT_STREQ(deviceRecordAt(i)->name, names[i]);
    }
    EXPECT_EQ(deviceRecordAt(-1), nullptr);
    EXPECT_EQ(deviceRecordAt(DEVICE_TABLE_SIZE), nullptr);
}

TEST(ErrorTexts, NumbersOutsideTheTableReadAsInvalid) {
    EXPECT_STREQ(MSP430_Error_String(0), "No error");
    EXPECT_STREQ(MSP430_Error_String(28), "Verification error");
    EXPECT_STREQ(MSP430_Error_String(32), "Could not write device Register");
    // 32 is the last number with a text of its own, so 33 is the first to read as invalid.
    for (int32_t n : {33, 34, -1, 1000}) EXPECT_STREQ(MSP430_Error_String(n), "Invalid error number") << n;
}
