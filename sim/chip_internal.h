// What the parts of the chip model call in each other: the TAP (tap.cpp) hands
// captures and updates to the instruction logic (chip.cpp), which reaches the
// memory map and the flash controller (flash.cpp). Not for use outside sim/.
#pragma once
#include "sim/sim.h"

// JTAG instructions of the chip (8-bit instruction register).
constexpr uint8_t IR_CPU_VERSION        = 0x00;
constexpr uint8_t IR_CTRL_WRITE         = 0x03;
constexpr uint8_t IR_CTRL_CAPTURE       = 0x05;
constexpr uint8_t IR_CPU_RELEASE        = 0x06;
constexpr uint8_t IR_MEM_ADDR           = 0x09;
constexpr uint8_t IR_MEM_DATA           = 0x0A;
constexpr uint8_t IR_REG_SELECT         = 0x11;
constexpr uint8_t IR_REG_WRITE          = 0x12;
constexpr uint8_t IR_REG_READ           = 0x14;
constexpr uint8_t IR_EMEX_DATA_EXCHANGE = 0x17;
constexpr uint8_t IR_CPU_SELECT         = 0x1E;
constexpr uint8_t IR_DEVICE_ID_0        = 0x20;   // .. 0x23
constexpr uint8_t IR_SIGNATURE_0        = 0xF0;   // .. 0xF3
constexpr uint8_t IR_BYPASS             = 0xFF;
constexpr uint8_t JTAG_ID               = 0x91;   // captured by every instruction shift

// Status bits of the IR_CTRL_CAPTURE register.
constexpr uint16_t STAT_SYNC       = 0x0040;
constexpr uint16_t STAT_INSTR_LOAD = 0x0080;
constexpr uint16_t STAT_STANDBY    = 0x4000;

// tap.cpp -> chip.cpp
int      chip_dr_width(uint8_t ir);   // 16, or 1 for BYPASS
uint8_t  chip_capture_ir(SimChip* c);
uint16_t chip_capture_dr(SimChip* c, uint8_t ir);
void     chip_update_dr(SimChip* c, uint8_t ir, uint16_t value);
void     chip_update_ir(SimChip* c, uint8_t ir);
void     tap_power_up(SimTap* t);

// chip.cpp -> flash.cpp
constexpr uint8_t FLASH_OP_NONE    = 0;
constexpr uint8_t FLASH_OP_PROGRAM = 1;
constexpr uint8_t FLASH_OP_SEGMENT = 2;
constexpr uint8_t FLASH_OP_MASS    = 3;

void     flash_reset(SimChip* c);                   // power-up and PUC state
void     flash_poll(SimChip* c, uint64_t now_ns);   // ends an operation whose time is up
bool     flash_busy(const SimChip* c);
void     flash_update_pages(SimChip* c);   // direct-access flags of the flash pages
bool     flash_is_controller(uint16_t addr);
uint16_t flash_ctl_read(SimChip* c, uint16_t addr, int byte, uint64_t now_ns);
void     flash_ctl_write(SimChip* c, uint16_t addr, uint16_t value, int byte, uint64_t now_ns);
uint16_t flash_read(SimChip* c, uint16_t addr, int byte, uint64_t now_ns);   // addr >= 0x8000
void     flash_cpu_write(SimChip* c, uint16_t addr, uint16_t value, int byte, uint64_t now_ns);

// The value an address without memory reads: the word 0x3FFF (a jump to itself).
inline uint16_t vacant_value(uint16_t addr, int byte) {
    return byte ? uint16_t((addr & 1) ? 0x3F : 0xFF) : uint16_t(0x3FFF);
}
