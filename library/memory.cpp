// Memory access: the library's one entry for reading and writing target memory.
// Checks the request, keeps every piece of it inside one memory area, switches
// the flash controller's FLASH mode around reads, slices the peripheral space
// into 256-byte pieces and moves the bytes by JTAG memory cycles (cpu_jtag.h)
// or by the program funclet; every write is verified afterwards.
#include "library/msp430.h"
#include "diag/diagnostics.h"
#include "diag/progress.h"
#include "cpu/cpu_jtag.h"

constexpr uint32_t ADDRESS_SPACE_END = 0x10000;
constexpr uint32_t PERIPHERAL_END    = 0x1000;   // below it requests are sliced
constexpr uint32_t SLICE_SIZE        = 256;
constexpr uint32_t ALL_SLICES        = 0xFFFFFFFF;

// FLASH mode register values (key 0xA5 in the high byte) and the four words
// read after a switch, as seen from the main and the information area (the
// information area's offset turns 0x3000 into bus address 0x8000).
constexpr uint16_t FLASH_MODE_READ_MAIN = 0xA501;
constexpr uint16_t FLASH_MODE_READ_INFO = 0xA502;
constexpr uint16_t DUMMY_READS_MAIN     = 0x8000;
constexpr uint16_t DUMMY_READS_INFO     = 0x3000;
constexpr uint16_t DUMMY_READ_BYTES     = 8;

// Flash controller status: bit 0 is set while an erase or program operation
// runs, and the arrays then read as BUSY_FLASH_WORD.
constexpr uint16_t FLASH_STATUS_REGISTER = 0x01C6;
constexpr uint8_t  FLASH_STATUS_BUSY     = 0x01;
constexpr uint16_t BUSY_FLASH_WORD       = 0x3FFF;

// Area methods of the memory-area table.
constexpr int32_t READ_DIRECT   = 1;
constexpr int32_t WRITE_FUNCLET = 1;
constexpr int32_t WRITE_DIRECT  = 3;

static int flashModeDevice() { return current_device == 1 || current_device == 2; }

// Selects the array that reads see, reads the register back for the trace and
// reads four words of the array, which the controller needs after a switch.
// Results of the single accesses do not matter: a failing link shows up in the
// transfer that follows.
static void switchFlashMode(const char* who, uint16_t mode, uint16_t dummyBase) {
    uint8_t word[2] = {uint8_t(mode & 0xFF), uint8_t(mode >> 8)};
    directProgram(FLASH_MODE_REGISTER, word, 2);
    if (dbg_shown(5)) {   // the read back serves the trace alone
        directRead(FLASH_MODE_REGISTER, 2, word);
        dbg_print(5, "%s: FLASH mode: 0x%04x\n", who, unsigned(word[0] | word[1] << 8));
    }
    uint8_t discard[DUMMY_READ_BYTES];
    directRead(dummyBase, DUMMY_READ_BYTES, discard);
}

int32_t devicePreMemAccess(int32_t address, int32_t count, int32_t rw) {
    if (rw != RW_READ || !flashModeDevice()) return 0;
    const sMemArea* area = sMemAreaPointerByArea(uint32_t(address), uint32_t(count));
    if (area->areaKind == AREA_KIND_MAIN)
        switchFlashMode("devicePreMemAccess", FLASH_MODE_READ_MAIN, DUMMY_READS_MAIN);
    else if (area->areaKind == AREA_KIND_INFO)
        switchFlashMode("devicePreMemAccess", FLASH_MODE_READ_INFO, DUMMY_READS_INFO);
    return 0;
}

int32_t devicePostMemAccess(int32_t address, int32_t count, int32_t rw) {
    if (rw != RW_READ || !flashModeDevice()) return 0;
    if (sMemAreaPointerByArea(uint32_t(address), uint32_t(count))->areaKind == AREA_KIND_INFO)
        switchFlashMode("devicePostMemAccess", FLASH_MODE_READ_MAIN, DUMMY_READS_MAIN);
    return 0;
}

// The slice status of the trace: every slice is yet to be moved.
void memoryStatusInit() {
    dbg_print(3, "memoryStatusInit: memory_status = 0x%08x\n", ALL_SLICES);
    last_error = ERR_NONE;
}

// While its controller is busy a flash array shows 0x3FFF at every word instead
// of its contents. Only a read that brought nothing else, the high byte 0x3F
// included, can be such a read: then the busy bit decides, at the cost of one
// more read. A lone low byte (0xFF) is what erased flash holds too; it is not
// looked at, which keeps the widening reads of a write at their cost.
static bool flashWasBusy(const sMemArea* area, uint16_t address, uint16_t count, const uint8_t* buffer) {
    if (count == 0 || (count == 1 && !(address & 1))) return false;
    if (area->areaKind != AREA_KIND_MAIN && area->areaKind != AREA_KIND_INFO) return false;
    for (uint32_t i = 0; i < count; ++i)
        if (buffer[i] != (((address + i) & 1) ? BUSY_FLASH_WORD >> 8 : BUSY_FLASH_WORD & 0xFF)) return false;
    uint8_t status[2] = {0, 0};
    if (directRead(FLASH_STATUS_REGISTER, 2, status) != 0)
        return false;   // a failing link shows up in the next transfer
    return (status[0] & FLASH_STATUS_BUSY) != 0;
}

static int32_t readArea(const sMemArea* area, uint16_t address, uint16_t count, uint8_t* buffer) {
    if (area->readMethod != READ_DIRECT || directRead(address, count, buffer) != 0) {
        dbg_print(1, "MSP430_Memory: read failed !\n");
        return lib_fail(ERR_READ_MEMORY);
    }
    if (flashWasBusy(area, address, count, buffer)) {
        dbg_print(1, "MSP430_Memory: flash controller busy, the flash cannot be read !\n");
        return lib_fail(ERR_READ_MEMORY);
    }
    return lib_ok();
}

static int32_t writeArea(const sMemArea* area, uint16_t address, uint16_t count, uint8_t* buffer) {
    if (area->writeMethod == WRITE_DIRECT) {
        if (directProgram(address, buffer, count) != 0) {
            dbg_print(1, "MSP430_Memory: write failed !\n");
            return lib_fail(ERR_WRITE_MEMORY);
        }
        progress_add(PROGRESS_WRITE, count);
    } else if (area->writeMethod == WRITE_FUNCLET) {
        dbg_print(2, "calling funclet prog ...\n");
        if (funcletProgram(address, buffer, count) != 0) {
            dbg_print(1, "MSP430_Memory: funcletProgram failed !\n");
            return lib_fail(ERR_WRITE_MEMORY);
        }
    } else {
        dbg_print(1, "MSP430_Memory: write failed !\n");
        return lib_fail(ERR_WRITE_MEMORY);
    }
    return MSP430_VerifyMem(address, count, buffer);
}

int32_t MSP430_MemoryAccess(int32_t address, int32_t count, uint8_t* buffer, int32_t rw) {
    const sMemArea* area = sMemAreaPointerByArea(uint32_t(address), uint32_t(count));
    if (rw == RW_READ) return readArea(area, uint16_t(address), uint16_t(count), buffer);
    return writeArea(area, uint16_t(address), uint16_t(count), buffer);
}

static int32_t transferSlice(uint32_t address, uint32_t count, uint8_t* buffer, int32_t rw) {
    dbg_print(3, "slices: MSP430_MemoryAccess\n");
    return MSP430_MemoryAccess(int32_t(address), int32_t(count), buffer, rw);
}

// Peripheral space: start slice up to the next 256-byte boundary, whole middle
// pages, and the rest; the first failing slice ends the request.
static int32_t transferSlices(uint32_t address, uint32_t count, uint8_t* buffer, int32_t rw) {
    memoryStatusInit();
    uint32_t b = address / SLICE_SIZE, e = (address + count) / SLICE_SIZE;
    dbg_print(3, "slices: b = %d, e = %d\n", int(b), int(e));

    uint32_t c = (b + 1) * SLICE_SIZE - address;
    if (c > count) c = count;
    dbg_print(3, "slices: start  a = 0x%04x, c = 0x%04x\n", address, c);
    if (int32_t r = transferSlice(address, c, buffer, rw)) return r;
    buffer += c;

    for (uint32_t n = b + 1; n + 1 <= e; ++n) {
        dbg_print(3, "slices: middle a = 0x%04x, c = 0x%04x, n = %d\n", n * SLICE_SIZE, SLICE_SIZE, int(n));
        if (int32_t r = transferSlice(n * SLICE_SIZE, SLICE_SIZE, buffer, rw)) return r;
        buffer += SLICE_SIZE;
    }

    uint32_t rest = address + count - e * SLICE_SIZE;
    if (e != b && rest != 0) {
        dbg_print(3, "slices: end    a = 0x%04x, c = 0x%04x\n", e * SLICE_SIZE, rest);
        if (int32_t r = transferSlice(e * SLICE_SIZE, rest, buffer, rw)) return r;
    }
    return 0;
}

// A boundary of one of the current device's typed areas (main, information,
// RAM) that lies strictly inside (address, end), or `end` when there is none.
static uint32_t nextAreaBoundary(uint32_t address, uint32_t end) {
    uint32_t next = end;
    for (int32_t type = AREA_TYPE_MAIN; type <= AREA_TYPE_RAM; ++type) {
        const sMemArea* area = sMemAreaPointerByType(type);
        if (area->areaType != type) continue;
        const uint32_t edges[2] = {area->start, uint32_t(area->start) + area->size};
        for (uint32_t edge : edges)
            if (edge > address && edge < next) next = edge;
    }
    return next;
}

// A request that lies inside one area is one piece. One that runs over an
// area's edge would otherwise be taken as "NONAME" as a whole: flash written by
// plain memory cycles (which change nothing) and nothing verified, or the
// information array read without its FLASH mode. So it is cut at the edges.
uint32_t areaPieceLength(uint32_t address, uint32_t count) {
    if (count == 0 || sMemAreaPointerByArea(address, count)->areaType != AREA_TYPE_OTHER) return count;
    return nextAreaBoundary(address, address + count) - address;
}

int32_t forEachAreaPiece(uint32_t address, uint32_t count, AreaPieceStep step, const void* context) {
    uint32_t at = address, left = count;
    do {
        uint32_t n = areaPieceLength(at, left);
        if (int32_t r = step(at, n, at - address, context)) return r;
        at += n;
        left -= n;
    } while (left > 0);
    return 0;
}

struct TransferRequest {
    uint8_t* buffer;
    int32_t  rw;
};

static int32_t memoryPiece(uint32_t address, uint32_t count, uint32_t offset, const void* context) {
    const TransferRequest* request = static_cast<const TransferRequest*>(context);
    uint8_t*               buffer  = request->buffer + offset;
    int32_t                rw      = request->rw;
    // A piece of no bytes (the widening read before a flash write that needs
    // none) reaches no array: no FLASH mode to select for it.
    if (count == 0)
        return address >= PERIPHERAL_END ? MSP430_MemoryAccess(int32_t(address), 0, buffer, rw)
                                         : transferSlices(address, 0, buffer, rw);
    devicePreMemAccess(int32_t(address), int32_t(count), rw);
    int32_t r = address >= PERIPHERAL_END ? MSP430_MemoryAccess(int32_t(address), int32_t(count), buffer, rw)
                                          : transferSlices(address, count, buffer, rw);
    if (r != 0) return r;   // the switch back to the main array is skipped, as after any failure
    devicePostMemAccess(int32_t(address), int32_t(count), rw);
    return 0;
}

static void traceMemoryCall(int32_t address, int32_t count, int32_t rw) {
    const char* name = "_MSP430_Memory@16";
    lib_trace_call(name);
    lib_trace_param(name, "address", uint32_t(address));
    lib_trace_param(name, "count", uint32_t(count));
    lib_trace_param(name, "rw", uint32_t(rw));
}

// The request piece by piece, each inside one memory area.
static int32_t transferPieces(uint32_t address, uint8_t* buffer, uint32_t count, int32_t rw) {
    TransferRequest request = {buffer, rw};
    return forEachAreaPiece(address, count, memoryPiece, &request);
}

int32_t MSP430_Memory(int32_t address, uint8_t* buffer, int32_t count, int32_t rw) {
    traceMemoryCall(address, count, rw);
    if (current_device == 0) return lib_fail(ERR_UNKNOWN_DEVICE);
    if (address < 0 || count < 0 || int64_t(address) + count > int64_t(ADDRESS_SPACE_END) || !buffer)
        return lib_fail(ERR_PARAMETER);
    if (int32_t r = transferPieces(uint32_t(address), buffer, uint32_t(count), rw)) return r;
    return lib_ok();
}

// Called in the middle of a flash write, with a device known and a range that
// lies inside the aligned unit of a write MSP430_Memory has accepted. The log
// shows it as the read it is, in the trace form of the memory call.
int32_t readNeighbourBytes(uint16_t address, uint8_t* buffer, uint32_t count) {
    traceMemoryCall(address, int32_t(count), RW_READ);
    return transferPieces(address, buffer, count, RW_READ);
}
