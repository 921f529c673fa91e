// Device database: the device, EEM and memory-area tables, the current device
// and the selected CPU, and their look-ups. Part of the CPU layer, because its
// memory cycles and reset need the memory map; the library sets the current
// device and reads the tables for names, areas and methods.
#pragma once
#include <cstdint>

struct DeviceRecord {
    int32_t     deviceId;
    uint16_t    clockSetting;
    uint16_t    cpuCount;
    uint16_t    cpuIndex;
    uint16_t    eemType;
    const char* name;
};

struct sMemArea {
    int32_t     deviceId;
    int32_t     areaKind;   // 0 main array, 1 information array, 7 RAM, 8 none
    int32_t     areaType;   // 0 main, 1 information, 2 RAM, 3 other
    const char* areaName;
    uint16_t    start;
    uint16_t    size;
    uint16_t    addressOffset;
    uint16_t    pageSize;
    uint16_t    progBlockSize;
    uint16_t    accessWidth;
    int32_t     readMethod;
    int32_t     verifyMethod;
    int32_t     eraseMethod;
    int32_t     erasedValue;
    int32_t     writeMethod;
};

constexpr int32_t AREA_KIND_MAIN = 0, AREA_KIND_INFO = 1, AREA_KIND_RAM = 7, AREA_KIND_NONE = 8;
constexpr int32_t AREA_TYPE_MAIN = 0, AREA_TYPE_INFO = 1, AREA_TYPE_RAM = 2, AREA_TYPE_OTHER = 3;

extern int32_t  current_device;       // 0 = "Device unknown"
extern uint16_t selected_cpu_index;   // CPU that JTAG work addresses
extern uint16_t cpu_chosen;           // the index was chosen

const DeviceRecord* currentDeviceRecord();
const sMemArea*     sMemAreaPointerByArea(uint32_t address, uint32_t length);
const sMemArea*     sMemAreaPointerByType(int32_t type);
// Last address of an area (its start when it has no size).
uint16_t areaLastAddress(const sMemArea* area);
uint16_t ramEndAddress();   // areaLastAddress of the RAM area
// True for the record the look-ups return when they find no area ("NONAME").
bool isDefaultArea(const sMemArea* area);
// True when `address` lies in one of the current device's memory areas or in
// the peripheral space below its RAM: the addresses where the chip has memory
// (or registers) at all. Nothing is traced, so it can be asked byte by byte.
bool isChipMemory(uint32_t address);
// The address on the target's bus for `address`: plus its area's address offset.
uint16_t busAddressOf(uint16_t address);
// Page size of the area that holds the start of the area of `areaType`; 1 for none.
uint16_t    pageSizeOfType(int32_t areaType);
const char* deviceName();
uint16_t    deviceClockSetting();
uint16_t    deviceEemType();
uint16_t    deviceBreakpoints();
uint16_t    deviceEmulation();
// The device record with a given position in the table (0..3), or null.
const DeviceRecord* deviceRecordAt(int position);
constexpr int       DEVICE_TABLE_SIZE = 4;
