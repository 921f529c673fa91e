// Device database: the device, EEM and memory-area tables, the current device,
// the selected CPU, and the look-ups that the library and the CPU layer use to
// find a chip's name, emulation class and memory areas.
#include "cpu/devices.h"
#include "diag/diagnostics.h"

int32_t  current_device     = 0;
uint16_t selected_cpu_index = 0;
uint16_t cpu_chosen         = 0;

// Device table; the first and the last row are markers but take part in every search.
// clang-format off
static const DeviceRecord device_table[DEVICE_TABLE_SIZE] = {
    // deviceId clockSetting cpuCount cpuIndex eemType name
    {  0,       8,           1,       0,       0,      "Device unknown" },
    {  1,       4,           1,       0,       6,      "ZD6410Y"        },
    {  2,       4,           1,       0,       6,      "ZD6410B"        },
    {  3,       8,           1,       0,       0,      "End of devices" },
};
// clang-format on

struct EemRow {
    uint16_t eemType;
    uint16_t nBreakpoints;
    uint16_t emulation;
};

// clang-format off
static const EemRow eem_table[] = {
    // eemType nBreakpoints emulation
    {  0,      0,           0 },
    {  1,      3,           2 },
    {  2,      3,           2 },
    {  3,      3,           2 },
    {  4,      3,           2 },
    {  5,      3,           2 },
    {  6,      3,           2 },
};
// clang-format on

// Row 0 is the default, returned when a look-up finds nothing; rows 1.. are searched.
// clang-format off
static const sMemArea mem_area_table[] = {
    // dev kind type name      start   size    offset  page   block accW read verify erase erased  write
    {  0,  8,   3,   "NONAME", 0x0000, 0x0000, 0x0000, 0,     0,    1,   1,   0,     0,    0x00,   3 },
    {  1,  0,   0,   "IMEM",   0x8000, 0x8000, 0x0000, 0x200, 0x40, 4,   1,   1,     1,    0xFF,   1 },
    {  1,  7,   2,   "SRAM",   0x1000, 0x1000, 0x0000, 0,     0,    1,   1,   0,     0,    0x00,   3 },
    {  1,  1,   1,   "INFO",   0x3000, 0x0800, 0x5000, 0x200, 0x40, 4,   1,   1,     1,    0xFF,   1 },
    {  2,  0,   0,   "IMEM",   0x8000, 0x8000, 0x0000, 0x200, 0x40, 4,   1,   1,     1,    0xFF,   1 },
    {  2,  7,   2,   "SRAM",   0x1000, 0x1000, 0x0000, 0,     0,    1,   1,   0,     0,    0x00,   3 },
    {  2,  1,   1,   "INFO",   0x3000, 0x0800, 0x5000, 0x200, 0x40, 4,   1,   1,     1,    0xFF,   1 },
};
// clang-format on
constexpr int MEM_AREA_COUNT = sizeof(mem_area_table) / sizeof(mem_area_table[0]);

const DeviceRecord* deviceRecordAt(int position) {
    if (position < 0 || position >= DEVICE_TABLE_SIZE) return nullptr;
    return &device_table[position];
}

const DeviceRecord* currentDeviceRecord() {
    for (const DeviceRecord& d : device_table)
        if (d.deviceId == current_device) return &d;
    return &device_table[0];
}

static const EemRow* currentEemRow() {
    uint16_t type = deviceEemType();
    for (const EemRow& row : eem_table)
        if (row.eemType == type) return &row;
    return &eem_table[0];
}

const sMemArea* sMemAreaPointerByArea(uint32_t address, uint32_t length) {
    for (int i = 1; i < MEM_AREA_COUNT; i++) {
        const sMemArea& a = mem_area_table[i];
        // 64-bit sums: an area ending at 0xFFFF has its end at 0x10000, and no
        // request wraps around to match.
        if (a.deviceId == current_device && a.start <= address &&
            uint64_t(a.start) + a.size >= uint64_t(address) + length) {
            dbg_print(5, "sMemAreaPointerByArea: areaName = %s\n", a.areaName);
            return &a;
        }
    }
    dbg_print(5, "sMemAreaPointerByArea: areaName = %s (default)\n", mem_area_table[0].areaName);
    return &mem_area_table[0];
}

const sMemArea* sMemAreaPointerByType(int32_t type) {
    for (int i = 1; i < MEM_AREA_COUNT; i++) {
        const sMemArea& a = mem_area_table[i];
        if (a.deviceId == current_device && a.areaType == type) {
            dbg_print(5, "sMemAreaPointerByType: areaName = %s\n", a.areaName);
            return &a;
        }
    }
    dbg_print(5, "sMemAreaPointerByType: areaName = %s (default)\n", mem_area_table[0].areaName);
    return &mem_area_table[0];
}

uint16_t areaLastAddress(const sMemArea* area) {
    return area->size == 0 ? area->start : uint16_t(area->start + area->size - 1);
}

bool isDefaultArea(const sMemArea* area) { return area == &mem_area_table[0]; }

bool isChipMemory(uint32_t address) {
    for (int i = 1; i < MEM_AREA_COUNT; i++) {
        const sMemArea& a = mem_area_table[i];
        if (a.deviceId != current_device) continue;
        if (a.areaType == AREA_TYPE_RAM && address < a.start) return true;   // the peripherals below RAM
        if (a.start <= address && address < uint32_t(a.start) + a.size) return true;
    }
    return false;
}

uint16_t ramEndAddress() { return areaLastAddress(sMemAreaPointerByType(AREA_TYPE_RAM)); }

uint16_t busAddressOf(uint16_t address) { return uint16_t(address + sMemAreaPointerByArea(address, 1)->addressOffset); }

uint16_t pageSizeOfType(int32_t areaType) {
    uint16_t page = sMemAreaPointerByArea(sMemAreaPointerByType(areaType)->start, 1)->pageSize;
    return page ? page : 1;
}

const char* deviceName() { return currentDeviceRecord()->name; }
uint16_t    deviceClockSetting() { return currentDeviceRecord()->clockSetting; }
uint16_t    deviceEemType() { return currentDeviceRecord()->eemType; }
uint16_t    deviceBreakpoints() { return currentEemRow()->nBreakpoints; }
uint16_t    deviceEmulation() { return currentEemRow()->emulation; }
