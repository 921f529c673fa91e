// Memory and erase commands: read and write target memory by words or bytes,
// showing the bytes moved as a dump of little-endian words, and erase the
// whole main flash or one page of main or information flash (library calls).
#include <cstddef>
#include <vector>
#include "console/command_table.h"
#include "diag/diagnostics.h"
#include "console/handlers.h"
#include "library/msp430.h"

// The bytes as words, high byte first. A start at an odd address is the high
// half of the word below it, a last byte at an even address the low half of
// its word; the missing half shows as "--".
static void print_memory(uint32_t count, uint32_t address, const char* label, const uint8_t* bytes) {
    uint32_t i = 0;
    if ((address & 1) && count > 0) {
        dbg_print(0, "%s: [0x%04x] =  0x%02x--\n", label, (address - 1) & 0xFFFF, unsigned(bytes[0]));
        i = 1;
    }
    for (; i + 1 < count; i += 2)
        dbg_print(0, "%s: [0x%04x] =  0x%02x%02x\n", label, (address + i) & 0xFFFF, unsigned(bytes[i + 1]),
                  unsigned(bytes[i]));
    if (i < count) dbg_print(0, "%s: [0x%04x] =  0x--%02x\n", label, (address + i) & 0xFFFF, unsigned(bytes[i]));
}

bool memory_port_refused() {
    if (cpu_runs_refused()) return true;
    if (!memoryPortLocked()) return false;
    dbg_print(0, "ERROR: The memory port is locked: the chip refused the access signature (SIGNATURE_6410B) at the "
                 "last ident !\n");
    return true;
}

// A range past 0xFFFF, the end of the address space, is named with what fits;
// the library then refuses it as its own rules say.
void hint_range_past_end(uint32_t address, uint32_t bytes, bool words) {
    if (address + bytes <= 0x10000) return;
    uint32_t fits = 0x10000 - address;
    dbg_hint(1, "ERROR: the range 0x%04x-0x%05x runs past 0xFFFF: from 0x%04x at most 0x%x %s !\n", unsigned(address),
             unsigned(address + bytes - 1), unsigned(address), unsigned(words ? fits / 2 : fits), words ? "words" : "bytes");
}

static int readMemory(uint32_t bytes, bool words) {
    if (memory_port_refused()) return -1;
    hint_range_past_end(param[0].hex, bytes, words);
    if (bytes == 0) return 0;
    std::vector<uint8_t> buffer(bytes);
    if (MSP430_Memory(param[0].hex, buffer.data(), int32_t(bytes), RW_READ) != 0) {
        dbg_print(0, "ERROR: Memory read failed !\n");
        return -1;
    }
    print_memory(bytes, param[0].hex, "Reading Memory", buffer.data());
    return 0;
}

static int writeMemory(std::vector<uint8_t>& buffer, bool words) {
    if (memory_port_refused()) return -1;
    hint_range_past_end(param[0].hex, uint32_t(buffer.size()), words);
    if (buffer.empty()) return 0;
    print_memory(uint32_t(buffer.size()), param[0].hex, "Writing Memory", buffer.data());
    if (MSP430_Memory(param[0].hex, buffer.data(), int32_t(buffer.size()), RW_WRITE) != 0) {
        dbg_print(0, "ERROR: Memory write failed !\n");
        return -1;
    }
    return 0;
}

int cmd_rmem() { return readMemory(2u * param[1].hex, true); }

int cmd_rmemb() { return readMemory(param[1].hex, false); }

int cmd_wmem() {
    std::vector<uint8_t> buffer(2u * param[2].hex);
    for (std::size_t i = 0; i < buffer.size(); i += 2) {
        buffer[i]     = uint8_t(param[1].hex & 0xFF);
        buffer[i + 1] = uint8_t(param[1].hex >> 8);
    }
    return writeMemory(buffer, true);
}

int cmd_wmemb() {
    std::vector<uint8_t> buffer(param[2].hex, uint8_t(param[1].hex & 0xFF));
    return writeMemory(buffer, false);
}

// ---- erasing ----------------------------------------------------------------------
// Addresses and sizes come from the current device's memory areas, which only
// an `ident` provides: before one, the commands fail and say so.

bool chip_refused() {
    if (!ident_record) {
        dbg_print(0, "ERROR: No chip identified: run ident first !\n");
        return true;
    }
    return memory_port_refused();
}

static int erasePage(int32_t type, int32_t areaType, const char* failure) {
    if (chip_refused()) return -1;
    if (MSP430_Erase(type, param[0].hex, pageSizeOfType(areaType)) != 0) {
        dbg_print(0, "%s", failure);
        return -1;
    }
    return 0;
}

int cmd_erase_main() {
    if (chip_refused()) return -1;
    const sMemArea* main = sMemAreaPointerByType(AREA_TYPE_MAIN);
    if (MSP430_Erase(ERASE_MAIN, main->start, main->size) != 0) {
        dbg_print(0, "ERROR: FLASH main erase failed !\n");
        return -1;
    }
    return 0;
}

int cmd_erase_mpage() { return erasePage(ERASE_MAIN_PAGE, AREA_TYPE_MAIN, "ERROR: FLASH MAIN page erase failed !\n"); }

int cmd_erase_ipage() { return erasePage(ERASE_INFO_PAGE, AREA_TYPE_INFO, "ERROR: FLASH INFO page erase failed !\n"); }
