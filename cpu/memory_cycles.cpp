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

// The start of a read: the cycle kind, the address less one step, and the
// first data shift, which asks for item 0 and captures nothing.
static bool queueReadStart(int width, uint16_t j) {
    uint16_t step = width == 16 ? 2 : 1;
    return shiftPair(IR_CTRL_WRITE, width == 16 ? CTRL_READ_WORD : CTRL_READ_BYTE) &&
           shiftPair(IR_MEM_ADDR, uint16_t(j - step)) && shiftPair(IR_MEM_DATA, 0);
}

// The end of a read and the start of setInstrLoad in one batch: CTRL_BASE, the
// shift that collects the last item (results[1]), then CTRL_BASE and the
// instruction-load test (results[3]).
static bool queueReadEnd(int* test) {
    if (!shiftPair(IR_CTRL_WRITE, CTRL_BASE) || !shiftPair(IR_MEM_DATA, 0)) return false;
    *test = queueSetInstrLoad();
    return true;
}

// Shifts of a whole read in one batch, the test included: the parallel port's
// recording must hold them all.
static bool readFitsOneBatch(uint32_t n) {
    return n + 6 + 7 <= READ_CHUNK;   // n + 6 data shifts, 7 instructions
}

// A short read as one batch: start, the middle shifts, end and test.
static int readInOneBatch(uint8_t* buffer, int width, uint32_t n, uint16_t j) {
    uint32_t results[READ_CHUNK];
    int      test = 0;
    gen_jtag_queue_init();
    if (!queueReadStart(width, j)) return -1;
    for (uint32_t k = 0; k + 1 < n; k++) gen_jtag_shift_DR(16, 0);
    if (!queueReadEnd(&test) || gen_jtag_queue_exec(results) != 0) return -1;
    // results: three of the start, item k at 3 + k for k < n - 1, then the end's.
    for (uint32_t k = 0; k + 1 < n; k++) storeItem(buffer, width, k, results[3 + k], j);
    storeItem(buffer, width, n - 1, results[n + 3], j);
    return finishSetInstrLoad(test, 0, results[n + 5]);
}

int readMemoryBlock(uint16_t address, int width, uint16_t count, uint8_t* buffer) {
    if (count == 0) return 0;
    if (!blockArgumentsValid(address, width, count)) return -1;
    uint16_t j = busAddressOf(address);
    uint32_t n = width == 16 ? count / 2u : count;
    if (readFitsOneBatch(n)) return readInOneBatch(buffer, width, n, j);
    gen_jtag_queue_init();
    if (!queueReadStart(width, j) || gen_jtag_queue_exec(nullptr) != 0) return -1;
    if (readMiddleItems(buffer, width, n, j) != 0) return -1;
    uint32_t results[4] = {0, 0, 0, 0};
    int      test       = 0;
    gen_jtag_queue_init();
    if (!queueReadEnd(&test) || gen_jtag_queue_exec(results) != 0) return -1;
    storeItem(buffer, width, n - 1, results[1], j);
    return finishSetInstrLoad(test, 0, results[3]);
}

// Data shifts of a batch that reads `blocks`: per block the start's three,
// an item each after the first, and the end's two; setInstrLoad's two.
static uint32_t readShifts(const MemoryReadBlock* blocks, int n) {
    uint32_t shifts = 2;
    for (int b = 0; b < n; b++)
        if (blocks[b].count > 0) shifts += blocks[b].count / (blocks[b].width == 16 ? 2u : 1u) + 4;
    return shifts;
}

// One block's start, middle shifts and end (CTRL_BASE and the shift that
// collects the last item) inside an open batch; false when an instruction is refused.
static bool queueReadBlock(const MemoryReadBlock& block) {
    uint32_t n = block.width == 16 ? block.count / 2u : block.count;
    if (!queueReadStart(block.width, busAddressOf(block.address))) return false;
    for (uint32_t k = 0; k + 1 < n; k++) gen_jtag_shift_DR(16, 0);
    return shiftPair(IR_CTRL_WRITE, CTRL_BASE) && shiftPair(IR_MEM_DATA, 0);
}

// The items of each block from the batch's results: per block three of the
// start, item k at 3 + k for k < n - 1, CTRL_BASE, then the last item.
static uint32_t storeBlocks(const MemoryReadBlock* blocks, int n, const uint32_t* results) {
    uint32_t at = 0;
    for (int b = 0; b < n; b++) {
        const MemoryReadBlock& block = blocks[b];
        if (block.count == 0) continue;
        uint32_t items = block.width == 16 ? block.count / 2u : block.count;
        uint16_t j     = busAddressOf(block.address);
        for (uint32_t k = 0; k + 1 < items; k++) storeItem(block.bytes, block.width, k, results[at + 3 + k], j);
        storeItem(block.bytes, block.width, items - 1, results[at + items + 3], j);
        at += items + 4;
    }
    return at;
}

int readMemoryBlocks(const MemoryReadBlock* blocks, int n) {
    for (int b = 0; b < n; b++)
        if (!blockArgumentsValid(blocks[b].address, blocks[b].width, blocks[b].count)) return -1;
    uint32_t shifts = readShifts(blocks, n);
    if (shifts + 4u * uint32_t(n) + 2 > READ_CHUNK) {
        for (int b = 0; b < n; b++)
            if (readMemoryBlock(blocks[b].address, blocks[b].width, blocks[b].count, blocks[b].bytes) != 0) return -1;
        return 0;
    }
    uint32_t* results = static_cast<uint32_t*>(malloc(shifts * sizeof(uint32_t)));
    if (!results) return -1;
    gen_jtag_queue_init();
    for (int b = 0; b < n; b++)
        if (blocks[b].count > 0 && !queueReadBlock(blocks[b])) {
            free(results);
            return -1;
        }
    int test = queueSetInstrLoad();
    if (gen_jtag_queue_exec(results) != 0) {
        free(results);
        return -1;
    }
    uint32_t at     = storeBlocks(blocks, n, results);
    uint32_t status = results[at + 1];
    free(results);
    return finishSetInstrLoad(test, 0, status);
}

// True when block b follows a block of the same width in the same batch: it
// keeps the write cycles that block selected, so neither the CTRL_BASE that
// would end the block before nor its own control word goes out (the cycles,
// their addresses and data are the same).
static bool continuesBlock(const MemoryBlock* blocks, int b) {
    if (blocks[b].count == 0) return false;
    for (int k = b - 1; k >= 0; k--)
        if (blocks[k].count > 0) return blocks[k].width == blocks[b].width;
    return false;
}

// The next block after b with bytes to write, or -1.
static int nextBlock(const MemoryBlock* blocks, int n, int b) {
    for (int k = b + 1; k < n; k++)
        if (blocks[k].count > 0) return k;
    return -1;
}

// One block's cycles inside an open batch; the last of a run of blocks ends
// with CTRL_BASE, and one that continues the block before it starts at its
// address. False when an instruction is refused.
static bool queueWriteBlock(const MemoryBlock* blocks, int n, int b) {
    const MemoryBlock& block = blocks[b];
    uint16_t           j     = busAddressOf(block.address);
    uint16_t           step  = block.width == 16 ? 2 : 1;
    if (!continuesBlock(blocks, b) &&
        !shiftPair(IR_CTRL_WRITE, block.width == 16 ? CTRL_WRITE_WORD : CTRL_WRITE_BYTE))
        return false;
    if (!shiftPair(IR_MEM_ADDR, uint16_t(j - step)) || gen_jtag_instr(IR_MEM_DATA) != JTAG_ID) return false;
    for (uint32_t i = 0; i < block.count; i += step) {
        uint32_t item = block.width == 16 ? uint32_t(block.bytes[i] | block.bytes[i + 1] << 8) : block.bytes[i] * 0x0101u;
        gen_jtag_shift_DR(16, item);
    }
    int next = nextBlock(blocks, n, b);
    if (next >= 0 && continuesBlock(blocks, next)) return true;
    return shiftPair(IR_CTRL_WRITE, CTRL_BASE);
}

// Data shifts of a write batch: per block its control word (unless it
// continues the block before), address and items, and the closing control word
// of each run of blocks.
static uint32_t writeShifts(const MemoryBlock* blocks, int n) {
    uint32_t shifts = 0;
    for (int b = 0; b < n; b++) {
        if (blocks[b].count == 0) continue;
        shifts += 1 + blocks[b].count / (blocks[b].width == 16 ? 2u : 1u);   // the address and the items
        if (!continuesBlock(blocks, b)) shifts += 2;                          // control word, and CTRL_BASE once
    }
    return shifts;
}

// One batch: when `lead`, setInstrLoad's CTRL_BASE and test (its outcome to
// *lead_test: 0 passed, else -1); the blocks; setInstrLoad's CTRL_BASE and
// first test, whose capture goes to *status. The tests go out in the batch of
// the cycles only when the parallel port's recording can hold that batch
// whole (it gives results only from there); *fused tells whether they did.
// 0; -1 when an instruction is refused; else the batch's failing result.
static int writeBatch(const MemoryBlock* blocks, int n, bool lead, int* lead_test, uint32_t* status, int* test,
                      bool* fused) {
    for (int b = 0; b < n; b++)
        if (!blockArgumentsValid(blocks[b].address, blocks[b].width, blocks[b].count)) return -1;
    // setInstrLoad's test is left out where the CPU is known at instruction
    // load (see cpuKnownAtInstrLoad); its CTRL_BASE still goes out.
    bool      known  = lead && cpuKnownAtInstrLoad();
    uint32_t  first  = lead ? (known ? 1 : 2) : 0;
    uint32_t  shifts = first + writeShifts(blocks, n), instructions = 4u * uint32_t(n) + 2 + first;
    uint32_t* results = shifts + instructions + 2 <= READ_CHUNK
                            ? static_cast<uint32_t*>(malloc((shifts + 2) * sizeof(uint32_t)))
                            : nullptr;
    *fused            = results != nullptr;
    *lead_test        = -1;
    *test             = 0;
    if (lead && !*fused && setInstrLoad() == 0) *lead_test = 0;
    int queued_lead = 0;
    gen_jtag_queue_init();
    if (lead && *fused && known)
        queueControlWord(CTRL_BASE);
    else if (lead && *fused)
        queued_lead = queueSetInstrLoad();
    for (int b = 0; b < n; b++)
        if (blocks[b].count > 0 && !queueWriteBlock(blocks, n, b)) {
            free(results);
            return -1;
        }
    if (*fused) *test = queueSetInstrLoad();
    int batch = gen_jtag_queue_exec(results);
    if (lead && *fused && batch == 0 && (known || (queued_lead == 0 && (results[1] & STAT_INSTR_LOAD))))
        *lead_test = 0;
    *status = *fused ? results[shifts + 1] : 0;
    free(results);
    return batch;
}

int writeMemoryBlocks(const MemoryBlock* blocks, int n) {
    int      lead_test = 0, test = 0;
    uint32_t status = 0;
    bool     fused  = false;
    if (writeBatch(blocks, n, false, &lead_test, &status, &test, &fused) != 0) return -1;
    return fused ? finishSetInstrLoad(test, 0, status) : setInstrLoad();
}

// The test before the cycles normally finds the CPU at instruction load (the
// caller has just left it there); should it not, setInstrLoad goes on from
// that test, the status test of the caller follows, and the blocks are
// written again once the CPU is at instruction load.
int setInstrLoadAndWrite(const MemoryBlock* blocks, int n) {
    int      lead_test = 0, test = 0;
    uint32_t status  = 0;
    bool     fused   = false;
    int      written = writeBatch(blocks, n, true, &lead_test, &status, &test, &fused);
    if (lead_test == 0) {
        if (written != 0) return -1;
        return fused ? finishSetInstrLoad(test, 0, status) : setInstrLoad();
    }
    if (fused && finishSetInstrLoad(-1, written > 0 ? written : 0, 0) != 0 && isInstrLoad() != 0)
        return CPU_NO_INSTR_LOAD;
    if (!fused && isInstrLoad() != 0) return CPU_NO_INSTR_LOAD;
    return writeMemoryBlocks(blocks, n);
}

int writeMemoryBlock(uint16_t address, int width, uint16_t count, const uint8_t* buffer) {
    if (count == 0) return 0;
    const MemoryBlock block = {address, width, count, buffer};
    return writeMemoryBlocks(&block, 1);
}

// One byte each: an 8-bit block of one item; the block's result.
// A byte that cannot be read is stored as 0.
static int readSingleByte(uint16_t address, uint8_t* byte) {
    *byte = 0;
    return readMemoryBlock(address, 8, 1, byte);
}

static int writeSingleByte(uint16_t address, uint8_t byte) { return writeMemoryBlock(address, 8, 1, &byte); }

// The closing status test of directRead and directProgram. When the last block
// ended with a passing setInstrLoad, nothing has been shifted since its test
// found the CPU at instruction load, and that test stands for this one.
static int finalInstrLoad(int last) { return last == 0 ? 0 : isInstrLoad(); }

int directRead(uint16_t address, uint16_t count, uint8_t* buffer) {
    if (count == 0) return 0;
    if (isInstrLoad() != 0) return -1;
    int last = 0;
    if (address & 1) {
        last = readSingleByte(address, buffer);
        address++, count--, buffer++;
    }
    uint16_t even = count & ~1u;
    if (even > 0) {
        memset(buffer, 0, even);                                // what a failing block leaves unread reads as 0
        last    = readMemoryBlock(address, 16, even, buffer);   // the final status test below decides
        address = uint16_t(address + even), count = uint16_t(count - even), buffer += even;
    }
    if (count == 1) last = readSingleByte(address, buffer);
    return finalInstrLoad(last);
}

int directProgram(uint16_t address, const uint8_t* buffer, uint16_t count) {
    if (count == 0) return 0;
    if (isInstrLoad() != 0) return -1;
    int last = 0;
    if (address & 1) {
        last = writeSingleByte(address, buffer[0]);
        address++, count--, buffer++;
    }
    uint16_t even = count & ~1u;
    if (even > 0) {
        last    = writeMemoryBlock(address, 16, even, buffer);
        address = uint16_t(address + even), count = uint16_t(count - even), buffer += even;
    }
    if (count == 1) last = writeSingleByte(address, buffer[0]);
    return finalInstrLoad(last);
}
