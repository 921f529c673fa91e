// MSP430_Device: the 80-byte identification record of a device, built from
// the device database (name, memory map, breakpoints, emulation level).
//
// Layout, little-endian byte offsets:
//    0 endian 0xAA55   2 id 7   4 name, 32 bytes zero-padded   36 mainStart
//   38 infoStart   40 ramEnd   42 nBreakpoints   44 emulation   46..51 zero
//   52 3300   54 3300   56 zero   58 ramStart   60..63 zero   64 infoEnd
//   66 zero   68 mainEnd (32 bits)   72..79 zero
#include "library/msp430.h"
#include <cstring>

constexpr uint16_t RECORD_ENDIAN   = 0xAA55;
constexpr uint16_t RECORD_ID       = 7;
constexpr uint16_t RECORD_VOLTAGE  = 3300;   // two supply figures in millivolts
constexpr size_t   RECORD_NAME_MAX = 32;

static void put16(uint8_t* record, int offset, uint16_t v) {
    record[offset]     = uint8_t(v);
    record[offset + 1] = uint8_t(v >> 8);
}

static void put32(uint8_t* record, int offset, uint32_t v) {
    put16(record, offset, uint16_t(v));
    put16(record, offset + 2, uint16_t(v >> 16));
}

// The record of the current device into a zeroed 80-byte area.
static void buildRecord(uint8_t* record) {
    const sMemArea* main_area = sMemAreaPointerByType(AREA_TYPE_MAIN);
    const sMemArea* info_area = sMemAreaPointerByType(AREA_TYPE_INFO);
    const sMemArea* ram_area  = sMemAreaPointerByType(AREA_TYPE_RAM);
    put16(record, 0, RECORD_ENDIAN);
    put16(record, 2, RECORD_ID);
    memcpy(record + 4, deviceName(), strnlen(deviceName(), RECORD_NAME_MAX));
    put16(record, 36, main_area->start);
    put16(record, 38, info_area->start);
    put16(record, 40, ramEndAddress());
    put16(record, 42, deviceBreakpoints());
    put16(record, 44, deviceEmulation());
    put16(record, 52, RECORD_VOLTAGE);
    put16(record, 54, RECORD_VOLTAGE);
    put16(record, 58, ram_area->start);
    put16(record, 64, areaLastAddress(info_area));
    put32(record, 68, areaLastAddress(main_area));
}

int32_t MSP430_Device(int32_t localDeviceId, uint8_t* buffer, int32_t count) {
    const char* name = "_MSP430_Device@12";
    lib_trace_call(name);
    lib_trace_param(name, "localDeviceId", uint32_t(localDeviceId));
    lib_trace_param(name, "count", uint32_t(count));
    // The record is always 80 bytes: a smaller buffer cannot take it.
    if (uint32_t(localDeviceId) >= uint32_t(DEVICE_TABLE_SIZE) || !buffer || count < IDENT_RECORD_SIZE)
        return lib_fail(ERR_PARAMETER);
    uint8_t record[IDENT_RECORD_SIZE] = {};
    int32_t previous                  = current_device;
    current_device                    = localDeviceId;
    buildRecord(record);
    current_device = previous;
    memcpy(buffer, record, IDENT_RECORD_SIZE);
    return lib_ok();
}
