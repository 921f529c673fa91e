// Flash funclets, host side: downloading an image into target RAM, running it
// to its halt and reading its result (R15), and the erase and program runs
// built on that. The images themselves are in funclet_images.cpp.
#include <cstdlib>
#include <cstring>
#include "library/msp430.h"
#include "library/funclet_images.h"
#include "adapter/gen_jtag.h"
#include "diag/diagnostics.h"
#include "diag/progress.h"
#include "cpu/cpu_jtag.h"

constexpr int      HALT_POLLS        = 3000;
constexpr int      HALT_READS        = 3;      // PC reads in a row that must show the halt
constexpr uint32_t HALT_POLL_WAIT_US = 1000;
constexpr int      REG_PC = 0, REG_SR = 2, REG_RESULT = 15;

// Flash commands for the FLASH mode register (key 0xA5 in the high byte).
constexpr uint16_t FLASH_ERASE_MAIN_PAGE = 0xA510;
constexpr uint16_t FLASH_ERASE_INFO_PAGE = 0xA520;
constexpr uint16_t FLASH_ERASE_MAIN      = 0xA540;
constexpr uint16_t FLASH_PROGRAM_MAIN    = 0xA504;
constexpr uint16_t FLASH_PROGRAM_INFO    = 0xA508;

static const sMemArea* ramArea()
{
    return sMemAreaPointerByType(AREA_TYPE_RAM);
}

// A heap copy of an image with its load, entry and halt offsets moved to the
// start of RAM; null when memory runs out. The caller frees it.
uint16_t* preparedImage(const uint16_t* image, uint32_t words)
{
    uint16_t* copy = static_cast<uint16_t*>(malloc(words * sizeof(uint16_t)));
    if (!copy)
        return nullptr;
    memcpy(copy, image, words * sizeof(uint16_t));
    uint16_t ramStart = ramArea()->start;
    for (int w = FUNCLET_LOAD; w <= FUNCLET_HALT; ++w)
        copy[w] = uint16_t(copy[w] + ramStart);
    return copy;
}

uint16_t funcletTimingClass()
{
    uint16_t clock = deviceClockSetting();
    if (clock <= 8)
        return 0;
    if (clock <= 16)
        return 1;
    if (clock <= 24)
        return 2;
    return 3;
}

// ---- running a funclet ----------------------------------------------------------

static int downloadImage(uint16_t sizeWords, const uint16_t* image)
{
    uint32_t bytes = 2u * sizeWords;
    uint8_t* raw = static_cast<uint8_t*>(malloc(bytes));
    if (!raw)
        return -1;
    for (uint32_t w = 0; w < sizeWords; ++w) {
        raw[2 * w]     = uint8_t(image[w] & 0xFF);
        raw[2 * w + 1] = uint8_t(image[w] >> 8);
    }
    int r = directProgram(image[FUNCLET_LOAD], raw, uint16_t(bytes));
    free(raw);
    return r;
}

// The adapter waits on the USB path (inside the batch); the host waits on the
// parallel cable.
static void pollWait()
{
    gen_jtag_wait_us(HALT_POLL_WAIT_US);
}

// One poll: the wait before it (from the second poll on) and the three PC
// reads go out as one batch, so the adapter answers a poll in one exchange.
// Halted when every read shows the halt address or the word after it (where
// the PC may stand while the jump-to-self executes).
static int pcAtHalt(uint16_t halt, int waitFirst)
{
    uint32_t results[2 * HALT_READS] = {};
    gen_jtag_queue_init();
    if (waitFirst)
        pollWait();
    for (int k = 0; k < HALT_READS; ++k)
        readCpuRegister(REG_PC);
    if (gen_jtag_queue_exec(results) != JTAG_OK)
        return 0;
    for (int k = 0; k < HALT_READS; ++k) {
        uint16_t pc = uint16_t(results[2 * k + 1]);   // select shift, then the read shift
        if (pc != halt && pc != uint16_t(halt + 2))
            return 0;
    }
    return 1;
}

static int waitForHalt(uint16_t halt)
{
    for (int poll = 1; poll <= HALT_POLLS; ++poll)
        if (pcAtHalt(halt, poll > 1))
            return 0;
    pollWait();   // the wait after the last poll, before giving up
    dbg_print(1, "funclets: executeCode: timeout\n");
    lib_cpu_result(syncCPU());
    return -1;
}

static void traceRegisters()
{
    uint32_t results[32] = {};
    gen_jtag_queue_init();
    for (int n = 0; n < 16; ++n)
        readCpuRegister(n);
    gen_jtag_queue_exec(results);
    for (int n = 0; n < 16; ++n)
        dbg_print(3, "funclets: executeCode: reg %2d = 0x%04x\n", n, unsigned(results[2 * n + 1] & 0xFFFF));
}

static void traceHeader(uint16_t sizeWords, const uint16_t* image)
{
    for (int w = 0; w <= FUNCLET_COUNT && w < sizeWords; ++w)
        dbg_print(3, "funclets: executeCode: code[%d] = 0x%04x\n", w, unsigned(image[w]));
    dbg_print(3, "funclets: executeCode: download %d words...\n", int(sizeWords));
}

static int32_t runCode(uint16_t sizeWords, const uint16_t* image);

// A funclet is never left half set up or running because of Ctrl-C: none is
// started once one is pending, and one that has started is seen to its halt.
int32_t executeCode(uint16_t sizeWords, const uint16_t* image)
{
    if (gen_jtag_hold_begin() != JTAG_OK)
        return -1;
    int32_t r = runCode(sizeWords, image);
    gen_jtag_hold_end();
    return r;
}

static int32_t runCode(uint16_t sizeWords, const uint16_t* image)
{
    lib_trace_call("_executeCode");
    lib_trace_param16("_executeCode", "sizeCode", sizeWords);
    if (sizeWords == 0)
        return 0;
    if (!image || (image[FUNCLET_LOAD] & 1))
        return -1;
    setInstrLoad();
    if (isInstrLoad() != 0) {
        dbg_print(1, "executeCode: ERROR: isInstrLoad failed !\n");
        return -1;
    }
    if (sizeWords > ramArea()->size / 2) {
        dbg_print(1, "executeCode: ERROR: Funclet too large !\n");
        return -1;
    }
    traceHeader(sizeWords, image);
    if (downloadImage(sizeWords, image) != 0) {
        dbg_print(1, "funclets: executeCode: download failed !\n");
        return -1;
    }
    gen_jtag_queue_init();
    writeCpuRegister(REG_SR, 0);
    writeCpuRegister(REG_PC, image[FUNCLET_ENTRY]);
    gen_jtag_queue_exec(nullptr);
    if (releaseCPU() != 0)
        return -1;
    if (waitForHalt(image[FUNCLET_HALT]) != 0)
        return -1;
    if (lib_cpu_result(syncCPU()) != 0) {
        dbg_print(3, "funclets: executeCode: wait OK, but CPU sync failed\n");
        return -1;
    }
    dbg_print(3, "funclets: executeCode: wait OK\n");
    traceRegisters();
    return 0;
}

// ---- erasing ----------------------------------------------------------------------

static int eraseSetup(int32_t type, uint16_t address, uint32_t count, uint16_t* image)
{
    const sMemArea* area = sMemAreaPointerByArea(address, count);
    uint16_t pageWords = uint16_t((area->pageSize ? area->pageSize : 1) / 2);
    image[FUNCLET_ADDRESS] = busAddressOf(address);
    image[FUNCLET_TIMING]  = funcletTimingClass();
    image[FUNCLET_FILL]    = uint16_t((area->erasedValue & 0xFF) * 0x0101);
    switch (type) {
    case ERASE_MAIN_PAGE: image[FUNCLET_COMMAND] = FLASH_ERASE_MAIN_PAGE; image[FUNCLET_COUNT] = pageWords; break;
    case ERASE_INFO_PAGE: image[FUNCLET_COMMAND] = FLASH_ERASE_INFO_PAGE; image[FUNCLET_COUNT] = pageWords; break;
    default:
        image[FUNCLET_COMMAND] = FLASH_ERASE_MAIN;
        image[FUNCLET_COUNT]   = uint16_t(sMemAreaPointerByType(AREA_TYPE_MAIN)->size / 2);
        break;
    }
    return 0;
}

int32_t funcletErase(int32_t type, uint16_t address, uint32_t count)
{
    if (type != ERASE_MAIN_PAGE && type != ERASE_MAIN && type != ERASE_INFO_PAGE)
        return -1;
    uint32_t sizeBytes = 0;
    const uint16_t* funclet = eraseFunclet(current_device, &sizeBytes);
    if (!funclet) {
        dbg_print(1, "funcletErase: got no funclet !\n");
        return -1;
    }
    uint16_t* image = preparedImage(funclet, sizeBytes / 2);
    if (!image)
        return -1;
    eraseSetup(type, address, count, image);
    int r = executeCode(uint16_t(sizeBytes / 2), image);
    free(image);
    if (r != 0) {
        dbg_print(1, "funcletErase: executeCode error !\n");
        return -1;
    }
    uint16_t cell = readCpuRegister(REG_RESULT);
    if (cell != 0) {
        dbg_print(1, "funcletErase: failed at cell 0x%04x\n", unsigned(cell));
        return -1;
    }
    return 0;
}

// ---- programming --------------------------------------------------------------------

ProgramSplit funcletProgramSplit(uint16_t address, uint32_t allWords, uint32_t blockWords)
{
    uint32_t g = blockWords ? blockWords : 1;
    ProgramSplit split = {(g - ((g - 1) & (address / 2u))) % g, 0, 0};
    if (split.startWords < allWords) {
        uint32_t rest = allWords - split.startWords;
        split.endWords  = rest % g;
        split.dataWords = rest - split.endWords;
    } else {
        split.startWords = allWords;
    }
    return split;
}

WidenedRange widenedRange(int width, uint16_t address, uint32_t count)
{
    uint32_t mask = width == 2 ? 1 : width == 4 ? 3 : 0;
    WidenedRange range = {uint16_t(address & ~mask), address & mask, 0};
    range.total = range.pad + count;
    while (range.total & mask)
        ++range.total;
    return range;
}

uint8_t* extendBuffer(int width, uint16_t* address, const uint8_t* data, uint32_t* count)
{
    if (width <= 1)
        return const_cast<uint8_t*>(data);
    uint8_t* buffer = static_cast<uint8_t*>(calloc(*count + 2u * uint32_t(width - 1), 1));
    if (!buffer) {
        dbg_print(1, "extendBuffer: malloc failed !\n");
        return nullptr;
    }
    WidenedRange range = widenedRange(width, *address, *count);
    // The pad bytes are programmed again with what the target holds now; a
    // failed read would program zeros over the neighbouring bytes.
    int failed = MSP430_Memory(range.address, buffer, int32_t(range.pad), RW_READ) != 0;
    memcpy(buffer + range.pad, data, *count);
    for (uint32_t at = range.pad + *count; at < range.total && !failed; ++at)
        failed = MSP430_Memory(range.address + at, buffer + at, 1, RW_READ) != 0;
    if (failed) {
        dbg_print(1, "extendBuffer: read of the neighbouring bytes failed !\n");
        free(buffer);
        return nullptr;
    }
    *address = range.address;
    *count   = range.total;
    return buffer;
}

static uint16_t* dataWords(const uint8_t* bytes, uint32_t count, uint32_t words)
{
    uint16_t* data = static_cast<uint16_t*>(malloc(words * sizeof(uint16_t) + 1));
    if (!data)
        return nullptr;
    for (uint32_t w = 0; w < words; ++w) {
        uint8_t high = 2 * w + 1 < count ? bytes[2 * w + 1] : 0xFF;   // an erased byte changes no cell
        data[w] = uint16_t(bytes[2 * w] | high << 8);
    }
    return data;
}

int32_t funcletProgramPart(uint16_t address, const uint16_t* data, uint32_t words,
                           uint16_t* image, uint32_t codeWords)
{
    if (words == 0)
        return 0;
    if (!data || !image || codeWords == 0)
        return -1;
    uint16_t base = busAddressOf(address);
    uint32_t capacity = codeWords + ramArea()->size / 4u;
    uint16_t* run = static_cast<uint16_t*>(malloc(capacity * sizeof(uint16_t)));
    if (!run)
        return -1;
    int32_t result = 0;
    for (uint32_t i = 0; i < words && result == 0;) {
        image[FUNCLET_ADDRESS] = uint16_t(base + 2 * i);
        dbg_print(3, "funcletProgram: part prog start = %x\n", unsigned(address + 2 * i));
        uint32_t j = 0;
        for (; j < capacity && i < words; ++j)
            run[j] = j < codeWords ? image[j] : data[i++];
        dbg_print(3, "funcletProgram: part prog end = %x\n", unsigned(address + 2 * i));
        run[FUNCLET_COUNT] = uint16_t(j - codeWords);
        if (executeCode(uint16_t(j), run) != 0) {
            dbg_print(1, "funcletProgram: executeCode error !\n");
            result = -1;
        } else if (uint16_t cell = readCpuRegister(REG_RESULT)) {
            dbg_print(1, "funcletProgram: failed at cell 0x%04x\n", unsigned(cell));
            result = -1;
        } else {
            progress_add(PROGRESS_WRITE, 2 * (j - codeWords));
        }
    }
    free(run);
    return result;
}

static int32_t programParts(uint16_t address, const uint16_t* data, ProgramSplit split,
                            uint16_t* image, uint32_t codeWords)
{
    uint32_t parts[3] = {split.startWords, split.dataWords, split.endWords};
    uint32_t done = 0;
    for (uint32_t words : parts) {
        if (funcletProgramPart(uint16_t(address + 2 * done), data + done, words, image, codeWords) != 0)
            return -1;
        done += words;
    }
    return 0;
}

static void traceSplit(uint32_t allWords, uint32_t codeWords, ProgramSplit split)
{
    dbg_print(3, "funcletProgram: allWords   = 0x%04x\n", allWords);
    dbg_print(3, "funcletProgram: codeWords  = 0x%04x\n", codeWords);
    dbg_print(3, "funcletProgram: startWords = 0x%04x\n", split.startWords);
    dbg_print(3, "funcletProgram: dataWords  = 0x%04x\n", split.dataWords);
    dbg_print(3, "funcletProgram: endWords   = 0x%04x\n", split.endWords);
}

int32_t funcletProgram(uint16_t address, const uint8_t* data, uint32_t count)
{
    uint32_t sizeBytes = 0;
    const uint16_t* funclet = programFunclet(current_device, &sizeBytes);
    if (!funclet) {
        dbg_print(1, "funcletProgram: got no funclet !\n");
        return -1;
    }
    uint16_t* image = preparedImage(funclet, sizeBytes / 2);
    if (!image)
        return -1;
    image[FUNCLET_COMMAND] = sMemAreaPointerByArea(address, 1)->areaKind == AREA_KIND_INFO
        ? FLASH_PROGRAM_INFO : FLASH_PROGRAM_MAIN;
    image[FUNCLET_TIMING] = funcletTimingClass();

    const sMemArea* area = sMemAreaPointerByArea(address, count);
    uint16_t blockBytes = area->progBlockSize ? area->progBlockSize : 1;
    uint8_t* widened = extendBuffer(area->accessWidth, &address, data, &count);
    uint32_t codeWords = (sizeBytes + 1) / 2, allWords = (count + 1) / 2;
    uint16_t* words = widened ? dataWords(widened, count, allWords) : nullptr;
    if (widened != data)
        free(widened);
    int32_t result = -1;
    if (words) {
        ProgramSplit split = funcletProgramSplit(address, allWords, (blockBytes + 1u) / 2);
        traceSplit(allWords, codeWords, split);
        result = programParts(address, words, split, image, codeWords);
    }
    free(words);
    free(image);
    return result;
}
