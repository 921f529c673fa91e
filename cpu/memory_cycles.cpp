// Memory access over the CPU's JTAG memory port, with the CPU halted at
// instruction load: a control word picks 8- or 16-bit read or write cycles,
// the address register is loaded once, and every IR_MEM_DATA shift is one cycle.
//
// The address register is pre-decremented by the access size, because each
// data shift first advances it. Reads come back one shift late: the capture of
// a shift is the item the previous shift asked for, so after CTRL_BASE one more
// shift collects the last item. Example, word at 0x1000 (offset 0):
//   CTRL_WRITE 0x012C, MEM_ADDR 0x0FFE, MEM_DATA 0 (asks for 0x1000)
//   CTRL_WRITE 0x0020, MEM_DATA 0 -> capture = word at 0x1000
#include "cpu/cpu_jtag.h"
#include "adapter/gen_jtag.h"
#include "cpu/devices.h"
#include "diag/progress.h"
#include <cstdlib>
#include <cstring>

// Middle chunk of a block read: the result capacity of a parallel-port recording.
constexpr uint32_t READ_CHUNK = 4096;

// An instruction and its data word inside a batch; false when the instruction is refused.
static bool shiftPair(uint32_t instruction, uint32_t data) {
    if (gen_jtag_instr(instruction) != JTAG_ID) return false;
    gen_jtag_shift_DR(16, data);
    return true;
}

// The byte of an 8-bit read: high half of the capture for an odd bus address.
static uint8_t byteLane(uint32_t capture, uint16_t bus_address) {
    return uint8_t((bus_address & 1) ? capture >> 8 : capture);
}

static bool blockArgumentsValid(uint16_t address, int width, uint16_t count) {
    if (width == 8) return true;
    return width == 16 && (address & 1) == 0 && (count & 1) == 0;
}

static void storeItem(uint8_t* buffer, int width, uint32_t i, uint32_t capture, uint16_t j) {
    if (width == 16) {
        buffer[2 * i]     = uint8_t(capture);
        buffer[2 * i + 1] = uint8_t(capture >> 8);
    } else {
        buffer[i] = byteLane(capture, uint16_t(j + i));
    }
}

// Items 0 .. n-2 of a read already started: one data shift each, in chunks.
static int readMiddleItems(uint8_t* buffer, int width, uint32_t n, uint16_t j) {
    if (n <= 1) return 0;
    uint32_t* results = static_cast<uint32_t*>(malloc(READ_CHUNK * sizeof(uint32_t)));
    if (!results) return -1;
    for (uint32_t first = 0; first < n - 1; first += READ_CHUNK) {
        uint32_t chunk = (n - 1 - first < READ_CHUNK) ? n - 1 - first : READ_CHUNK;
        gen_jtag_queue_init();
        for (uint32_t k = 0; k < chunk; k++) gen_jtag_shift_DR(16, 0);
        if (gen_jtag_queue_exec(results) != 0) {
            free(results);
            return -1;
        }
        for (uint32_t k = 0; k < chunk; k++) storeItem(buffer, width, first + k, results[k], j);
        progress_add(PROGRESS_READ, chunk * (width == 16 ? 2u : 1u));
    }
    free(results);
    return 0;
}

int readMemoryBlock(uint16_t address, int width, uint16_t count, uint8_t* buffer) {
    if (count == 0) return 0;
    if (!blockArgumentsValid(address, width, count)) return -1;
    uint16_t j = busAddressOf(address);
    uint16_t step = width == 16 ? 2 : 1;
    uint32_t n = width == 16 ? count / 2u : count;
    gen_jtag_queue_init();
    if (!shiftPair(IR_CTRL_WRITE, width == 16 ? CTRL_READ_WORD : CTRL_READ_BYTE) ||
        !shiftPair(IR_MEM_ADDR, uint16_t(j - step)) || !shiftPair(IR_MEM_DATA, 0) ||
        gen_jtag_queue_exec(nullptr) != 0)
        return -1;
    if (readMiddleItems(buffer, width, n, j) != 0) return -1;
    uint32_t results[4] = {0, 0, 0, 0};
    gen_jtag_queue_init();
    if (!shiftPair(IR_CTRL_WRITE, CTRL_BASE) || !shiftPair(IR_MEM_DATA, 0) ||
        gen_jtag_queue_exec(results) != 0)
        return -1;
    storeItem(buffer, width, n - 1, results[1], j);
    return setInstrLoad();
}

int writeMemoryBlock(uint16_t address, int width, uint16_t count, const uint8_t* buffer) {
    if (count == 0) return 0;
    if (!blockArgumentsValid(address, width, count)) return -1;
    uint16_t j = busAddressOf(address);
    uint16_t step = width == 16 ? 2 : 1;
    gen_jtag_queue_init();
    if (!shiftPair(IR_CTRL_WRITE, width == 16 ? CTRL_WRITE_WORD : CTRL_WRITE_BYTE) ||
        !shiftPair(IR_MEM_ADDR, uint16_t(j - step)) || gen_jtag_instr(IR_MEM_DATA) != JTAG_ID)
        return -1;
    for (uint32_t i = 0; i < count; i += step) {
        uint32_t item = width == 16 ? uint32_t(buffer[i] | buffer[i + 1] << 8) : buffer[i] * 0x0101u;
        gen_jtag_shift_DR(16, item);
    }
    if (!shiftPair(IR_CTRL_WRITE, CTRL_BASE)) return -1;
    if (gen_jtag_queue_exec(nullptr) != 0) return -1;
    return setInstrLoad();
}

// One byte each: an 8-bit block of one item.
// A byte that cannot be read is stored as 0.
static void readSingleByte(uint16_t address, uint8_t* byte) {
    *byte = 0;
    readMemoryBlock(address, 8, 1, byte);
}

static void writeSingleByte(uint16_t address, uint8_t byte) {
    writeMemoryBlock(address, 8, 1, &byte);
}

int directRead(uint16_t address, uint16_t count, uint8_t* buffer) {
    if (count == 0) return 0;
    if (isInstrLoad() != 0) return -1;
    if (address & 1) {
        readSingleByte(address, buffer);
        address++, count--, buffer++;
    }
    uint16_t even = count & ~1u;
    if (even > 0) {
        memset(buffer, 0, even);   // what a failing block leaves unread reads as 0
        readMemoryBlock(address, 16, even, buffer);   // the final status test below decides
        address = uint16_t(address + even), count = uint16_t(count - even), buffer += even;
    }
    if (count == 1) readSingleByte(address, buffer);
    return isInstrLoad();
}

int directProgram(uint16_t address, const uint8_t* buffer, uint16_t count) {
    if (count == 0) return 0;
    if (isInstrLoad() != 0) return -1;
    if (address & 1) {
        writeSingleByte(address, buffer[0]);
        address++, count--, buffer++;
    }
    uint16_t even = count & ~1u;
    if (even > 0) {
        writeMemoryBlock(address, 16, even, buffer);
        address = uint16_t(address + even), count = uint16_t(count - even), buffer += even;
    }
    if (count == 1) writeSingleByte(address, buffer[0]);
    return isInstrLoad();
}
