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
#include "platform/clock.h"

constexpr int      HALT_POLLS        = 3000;
constexpr int      HALT_READS        = 3;   // PC reads in a row that must show the halt
constexpr uint32_t HALT_POLL_WAIT_US = 1000;
constexpr int64_t  HALT_TIME_MS      = int64_t(HALT_POLLS) * HALT_POLL_WAIT_US / 1000;   // 3 s of the target's time
constexpr int      REG_PC = 0, REG_SR = 2, REG_SECOND = 14, REG_RESULT = 15;

// Flash commands for the FLASH mode register (key 0xA5 in the high byte).
constexpr uint16_t FLASH_ERASE_MAIN_PAGE = 0xA510;
constexpr uint16_t FLASH_ERASE_INFO_PAGE = 0xA520;
constexpr uint16_t FLASH_ERASE_MAIN      = 0xA540;
constexpr uint16_t FLASH_PROGRAM_MAIN    = 0xA504;
constexpr uint16_t FLASH_PROGRAM_INFO    = 0xA508;

static const sMemArea* ramArea() { return sMemAreaPointerByType(AREA_TYPE_RAM); }

// A funclet names a failing cell by its bus address; the user knows the cell
// by its address in the area that `address` lies in (0x3010 for bus 0x8010
// in the information flash).
static unsigned cellAddress(uint16_t cell, uint16_t address) {
    return uint16_t(cell - (busAddressOf(address) - address));
}

// A heap copy of an image with its load, entry and halt offsets moved to the
// start of RAM; null when memory runs out. The caller frees it.
uint16_t* preparedImage(const uint16_t* image, uint32_t words) {
    uint16_t* copy = static_cast<uint16_t*>(malloc(words * sizeof(uint16_t)));
    if (!copy) return nullptr;
    memcpy(copy, image, words * sizeof(uint16_t));
    uint16_t ramStart = ramArea()->start;
    for (int w = FUNCLET_LOAD; w <= FUNCLET_HALT; ++w) copy[w] = uint16_t(copy[w] + ramStart);
    return copy;
}

uint16_t funcletTimingClass() {
    uint16_t clock = deviceClockSetting();
    if (clock <= 8) return 0;
    if (clock <= 16) return 1;
    if (clock <= 24) return 2;
    return 3;
}

// ---- running a funclet ----------------------------------------------------------

// How long a run takes on the target, from the flash timings of the chips and
// the cycles of the images' loops (the program and signature loops taken at
// their longest, so that the first look finds the run done), by timing class
// (the CPU clock a class stands for, in cycles per microsecond). The first
// poll waits that long; the polls after it are HALT_POLL_WAIT_US apart.
struct FuncletTiming {
    uint32_t cycles_per_us;
};
// clang-format off
static const FuncletTiming TIMING[] = {
    // class  CPU cycles per µs
    {8},   // 0: 8 MHz and below
    {9},   // 1
    {17},  // 2
    {25},  // 3
};
// clang-format on
constexpr uint32_t PROGRAM_WORD_US     = 40;      // the flash controller programs one word
constexpr uint32_t ERASE_PAGE_US       = 10000;   // one page (segment)
constexpr uint32_t ERASE_MAIN_US       = 40000;   // the whole main array
constexpr uint32_t PROGRAM_WORD_CYCLES = 14;      // the next word after the busy bit clears, and the compare
constexpr uint32_t PROGRAM_RUN_CYCLES  = 600;     // set-up, switches and restore, once a run (with room)
constexpr uint32_t CHECK_WORD_CYCLES   = 16;      // the erase image's blank check
constexpr uint32_t PSA_WORD_CYCLES     = 16;      // one step of both signatures, at the most
constexpr uint32_t PSA_RUN_CYCLES      = 40;      // the signature image's set-up

static uint32_t cyclesUs(uint32_t cycles) { return cycles / TIMING[funcletTimingClass()].cycles_per_us; }

static uint32_t programRunUs(uint32_t words) {
    return words * PROGRAM_WORD_US + cyclesUs(words * PROGRAM_WORD_CYCLES + PROGRAM_RUN_CYCLES);
}

static uint32_t eraseRunUs(uint16_t command, uint32_t words) {
    return (command == FLASH_ERASE_MAIN ? ERASE_MAIN_US : ERASE_PAGE_US) + cyclesUs(words * CHECK_WORD_CYCLES);
}

uint32_t funcletPsaRunUs(uint32_t words) { return cyclesUs(words * PSA_WORD_CYCLES + PSA_RUN_CYCLES); }

// One run of a funclet: the image (w0..w2 resolved) and what follows it in
// RAM, how much of it is in RAM already, and how long it takes at the least.
struct FuncletRun {
    const uint16_t* image;
    uint16_t        sizeWords;
    uint16_t        residentWords;   // 0, or the image's words that a run before left in RAM ...
    const uint16_t* resident;        // ... with this header
    uint32_t        expectedUs;
    uint16_t        result;    // R15 when the run has halted
    uint16_t*       second;    // null, or where R14 goes too (the signature image's second result)
};

// The header words (w0 up to the entry) that differ from the resident header:
// from `first`, `words` of them (at least one, so the write is never empty).
struct HeaderChange {
    uint16_t first, words;
};

static HeaderChange changedHeader(const uint16_t* image, const uint16_t* resident) {
    uint16_t header = uint16_t((image[FUNCLET_ENTRY] - image[FUNCLET_LOAD]) / 2);
    uint16_t first = 0, last = 0;
    while (first < header && image[first] == resident[first]) ++first;
    for (uint16_t w = first; w < header; ++w)
        if (image[w] != resident[w]) last = w;
    if (first == header) return {FUNCLET_COUNT, 1};
    return {first, uint16_t(last - first + 1)};
}

static void toBytes(const uint16_t* words, uint32_t n, uint8_t* bytes) {
    for (uint32_t w = 0; w < n; ++w) {
        bytes[2 * w]     = uint8_t(words[w] & 0xFF);
        bytes[2 * w + 1] = uint8_t(words[w] >> 8);
    }
}

// setInstrLoad, then the image into RAM (setInstrLoad's first test goes out
// with the cycles). With the code resident from the run before, only the
// header words that changed and the words after the code go out, together.
// 0; -1 the download failed; CPU_NO_INSTR_LOAD not at instruction load.
static int downloadImage(const FuncletRun* run) {
    const uint16_t* image = run->image;
    uint32_t        bytes = 2u * run->sizeWords;
    uint8_t*        raw   = static_cast<uint8_t*>(malloc(bytes));
    if (!raw) return -1;
    toBytes(image, run->sizeWords, raw);
    uint16_t    load      = image[FUNCLET_LOAD];
    uint16_t    kept      = uint16_t(2u * run->residentWords);
    MemoryBlock blocks[2] = {{load, 16, uint16_t(bytes), raw}, {0, 16, 0, nullptr}};
    int         n         = 1;
    if (run->residentWords > 0 && run->resident && kept <= bytes) {
        HeaderChange change = changedHeader(image, run->resident);
        blocks[0] = {uint16_t(load + 2 * change.first), 16, uint16_t(2 * change.words), raw + 2 * change.first};
        blocks[1] = {uint16_t(load + kept), 16, uint16_t(bytes - kept), raw + kept};
        n         = 2;
    }
    int r = setInstrLoadAndWrite(blocks, n);
    free(raw);
    return r;
}

static bool pcAtHalt(uint16_t pc, uint16_t halt) { return pc == halt || pc == uint16_t(halt + 2); }

static bool allAtHalt(const uint16_t* pcs, int n, uint16_t halt) {
    for (int k = 0; k < n; ++k)
        if (!pcAtHalt(pcs[k], halt)) return false;
    return true;
}

// One batch: an adapter-side wait (USB) or a host delay (parallel cable), then
// `reads` PC reads (register 0 is still selected from the PC write before the
// release); JTAG_OK with the reads in pcs[], else the batch's status.
static int readPcAfter(uint32_t waitUs, int reads, uint16_t* pcs) {
    uint32_t results[HALT_READS] = {};
    gen_jtag_queue_init();
    if (waitUs > 0) gen_jtag_wait_us(waitUs);
    queueRegisterReads(REG_PC, reads, true);
    int r = gen_jtag_queue_exec(results);
    if (r != JTAG_OK) return r;
    for (int k = 0; k < reads; ++k) pcs[k] = uint16_t(results[k]);
    return JTAG_OK;
}

// A poll at the halt is confirmed by the reads that make up the rest of
// HALT_READS in a row, in one batch. 1 confirmed, 0 not, -1 the batch failed.
static int confirmHalt(uint16_t halt) {
    uint16_t pcs[HALT_READS] = {};
    if (readPcAfter(0, HALT_READS - 1, pcs) != JTAG_OK) return -1;
    return allAtHalt(pcs, HALT_READS - 1, halt) ? 1 : 0;
}

// The first poll is the reads that went out with the release, after the run's
// expected time: the run is halted when all HALT_READS show the halt. Each
// later poll reads the PC once, 1 ms after the one before; a read at the halt
// is confirmed by the reads that make up HALT_READS in a row.
// The bound is the target's time: HALT_POLLS waits of HALT_POLL_WAIT_US where
// the adapter waits (USB); where the host waits (the parallel cable), the same
// time on the host's clock, for there every poll's shifts take longer than its
// wait and a count of polls would stretch the bound tenfold.
static bool haltTimeLeft(int poll, int64_t deadlineMs) {
    if (gen_jtag_waits_on_host()) return clock_monotonic_ms() < deadlineMs;
    return poll <= HALT_POLLS;
}

// A poll whose batch failed (a wrong JTAG ID, a reply that does not match, a
// lost link) ends the wait at once: over that link every later poll fails the
// same way, each with its own lines, until the time-out, and nothing read
// could show the halt. The CPU is left as it is, for stopping it would need
// the same link.
static int pollBroken() {
    dbg_print(1, "funclets: executeCode: ERROR: JTAG link failed while waiting for the halt !\n");
    return -1;
}

static int waitForHalt(uint16_t halt, const uint16_t* firstPcs) {
    if (allAtHalt(firstPcs, HALT_READS, halt)) return 0;
    const int64_t deadlineMs = clock_monotonic_ms() + HALT_TIME_MS;
    for (int poll = 2; haltTimeLeft(poll, deadlineMs); ++poll) {
        uint16_t pc = 0;
        if (readPcAfter(HALT_POLL_WAIT_US, 1, &pc) != JTAG_OK) return pollBroken();
        if (!pcAtHalt(pc, halt)) continue;
        int confirmed = confirmHalt(halt);
        if (confirmed < 0) return pollBroken();
        if (confirmed) return 0;
    }
    gen_jtag_wait_us(HALT_POLL_WAIT_US);   // the wait after the last poll, before giving up
    dbg_print(1, "funclets: executeCode: timeout\n");
    lib_cpu_result(syncCPU());
    return -1;
}

static void traceRegisters() {
    uint32_t results[32] = {};
    gen_jtag_queue_init();
    for (int n = 0; n < 16; ++n) readCpuRegister(n);
    gen_jtag_queue_exec(results);
    for (int n = 0; n < 16; ++n)
        dbg_print(3, "funclets: executeCode: reg %2d = 0x%04x\n", n, unsigned(results[2 * n + 1] & 0xFFFF));
}

static void traceHeader(uint16_t sizeWords, const uint16_t* image) {
    for (int w = 0; w <= FUNCLET_COUNT && w < sizeWords; ++w)
        dbg_print(3, "funclets: executeCode: code[%d] = 0x%04x\n", w, unsigned(image[w]));
    dbg_print(3, "funclets: executeCode: download %d words...\n", int(sizeWords));
}

// Instruction load before the download. setInstrLoad's passing test is the
// test executeCode makes after it: nothing has been shifted in between.
static int atInstrLoad() {
    if (setInstrLoad() == 0 || isInstrLoad() == 0) return 0;
    dbg_print(1, "executeCode: ERROR: isInstrLoad failed !\n");
    return -1;
}

static int32_t runHeld(FuncletRun* run);

// A funclet is never left half set up or running because of Ctrl-C: none is
// started once one is pending, and one that has started is seen to its halt
// and its result read.
static int32_t runFunclet(FuncletRun* run) {
    if (gen_jtag_hold_begin() != JTAG_OK) return -1;
    int32_t r = runHeld(run);
    gen_jtag_hold_end();
    return r;
}

static uint16_t last_halt;   // where the last funclet run stopped: its final jump-to-self

bool cpuInToolRoutine(uint16_t pc) {
    const sMemArea* ram = ramArea();
    if (ram->areaType != AREA_TYPE_RAM || pc < ram->start || pc > areaLastAddress(ram)) return false;
    return pc == ram->start || (last_halt != 0 && pc == last_halt);
}

static int32_t runHeld(FuncletRun* run) {
    lib_trace_call("_executeCode");
    lib_trace_param16("_executeCode", "sizeCode", run->sizeWords);
    const uint16_t* image = run->image;
    if (run->sizeWords == 0) return 0;
    if (!image || (image[FUNCLET_LOAD] & 1)) return -1;
    if (run->sizeWords > ramArea()->size / 2) {
        // Refused before anything is shifted; the instruction-load test below
        // is where it used to come after.
        if (atInstrLoad() == 0) dbg_print(1, "executeCode: ERROR: Funclet too large !\n");
        return -1;
    }
    traceHeader(run->sizeWords, image);
    int loaded = downloadImage(run);
    if (loaded == CPU_NO_INSTR_LOAD) {
        dbg_print(1, "executeCode: ERROR: isInstrLoad failed !\n");
        return -1;
    }
    if (loaded != 0) {
        dbg_print(1, "funclets: executeCode: download failed !\n");
        return -1;
    }
    uint16_t pcs[HALT_READS] = {};
    // The download ended with setInstrLoad's passing test: the CPU is at
    // instruction load, and nothing has been shifted since.
    if (releaseCpuAt(image[FUNCLET_ENTRY], run->expectedUs, HALT_READS, pcs, true) != 0) return -1;
    if (waitForHalt(image[FUNCLET_HALT], pcs) != 0) return -1;
    last_halt = image[FUNCLET_HALT];
    const int regs[2]    = {REG_RESULT, REG_SECOND};
    uint16_t  values[2]  = {0, 0};
    int       synced     = syncHaltedCPURegisters(regs, run->second ? 2 : 1, values);
    run->result          = values[0];
    if (run->second) *run->second = values[1];
    if (lib_cpu_result(synced) != 0) {
        dbg_print(3, "funclets: executeCode: wait OK, but CPU sync failed\n");
        return -1;
    }
    dbg_print(3, "funclets: executeCode: wait OK\n");
    if (dbg_shown(3)) traceRegisters();
    return 0;
}

int32_t executeCode(uint16_t sizeWords, const uint16_t* image) {
    FuncletRun run = {image, sizeWords, 0, nullptr, 0, 0, nullptr};
    return runFunclet(&run);
}

int32_t executeCodeResult(uint16_t sizeWords, const uint16_t* image, uint32_t expectedUs, uint16_t* result) {
    FuncletRun run = {image, sizeWords, 0, nullptr, expectedUs, 0, nullptr};
    int32_t    r   = runFunclet(&run);
    *result        = run.result;
    return r;
}

int32_t executeCodeResults(uint16_t sizeWords, const uint16_t* image, uint32_t expectedUs, uint16_t* r15,
                           uint16_t* r14) {
    FuncletRun run = {image, sizeWords, 0, nullptr, expectedUs, 0, r14};
    int32_t    r   = runFunclet(&run);
    *r15           = run.result;
    return r;
}

// ---- erasing ----------------------------------------------------------------------

static int eraseSetup(int32_t type, uint16_t address, uint32_t count, uint16_t* image) {
    const sMemArea* area      = sMemAreaPointerByArea(address, count);
    uint16_t        pageWords = uint16_t((area->pageSize ? area->pageSize : 1) / 2);
    image[FUNCLET_ADDRESS]    = busAddressOf(address);
    image[FUNCLET_TIMING]     = funcletTimingClass();
    image[FUNCLET_FILL]       = uint16_t((area->erasedValue & 0xFF) * 0x0101);
    switch (type) {
    case ERASE_MAIN_PAGE:
        image[FUNCLET_COMMAND] = FLASH_ERASE_MAIN_PAGE;
        image[FUNCLET_COUNT]   = pageWords;
        break;
    case ERASE_INFO_PAGE:
        image[FUNCLET_COMMAND] = FLASH_ERASE_INFO_PAGE;
        image[FUNCLET_COUNT]   = pageWords;
        break;
    default:
        image[FUNCLET_COMMAND] = FLASH_ERASE_MAIN;
        image[FUNCLET_COUNT]   = uint16_t(sMemAreaPointerByType(AREA_TYPE_MAIN)->size / 2);
        break;
    }
    return 0;
}

int32_t funcletErase(int32_t type, uint16_t address, uint32_t count) {
    if (type != ERASE_MAIN_PAGE && type != ERASE_MAIN && type != ERASE_INFO_PAGE) return -1;
    uint32_t        sizeBytes = 0;
    const uint16_t* funclet   = eraseFunclet(current_device, &sizeBytes);
    if (!funclet) {
        dbg_print(1, "funcletErase: got no funclet !\n");
        return -1;
    }
    uint16_t* image = preparedImage(funclet, sizeBytes / 2);
    if (!image) return -1;
    eraseSetup(type, address, count, image);
    FuncletRun run = {image, uint16_t(sizeBytes / 2), 0, nullptr,
                      eraseRunUs(image[FUNCLET_COMMAND], image[FUNCLET_COUNT]), 0, nullptr};
    int r = runFunclet(&run);
    free(image);
    if (r != 0) {
        dbg_print(1, "funcletErase: executeCode error !\n");
        return -1;
    }
    uint16_t cell = run.result;
    if (cell != 0) {
        dbg_print(1, "funcletErase: failed at cell 0x%04x\n", cellAddress(cell, address));
        return -1;
    }
    return 0;
}

// ---- programming --------------------------------------------------------------------

ProgramSplit funcletProgramSplit(uint16_t address, uint32_t allWords, uint32_t blockWords) {
    uint32_t     g     = blockWords ? blockWords : 1;
    ProgramSplit split = {(g - ((g - 1) & (address / 2u))) % g, 0, 0};
    if (split.startWords < allWords) {
        uint32_t rest   = allWords - split.startWords;
        split.endWords  = rest % g;
        split.dataWords = rest - split.endWords;
    } else {
        split.startWords = allWords;
    }
    return split;
}

WidenedRange widenedRange(int width, uint16_t address, uint32_t count) {
    uint32_t     mask  = width == 2 ? 1 : width == 4 ? 3 : 0;
    WidenedRange range = {uint16_t(address & ~mask), address & mask, 0};
    range.total        = range.pad + count;
    while (range.total & mask) ++range.total;
    return range;
}

uint8_t* extendBuffer(int width, uint16_t* address, const uint8_t* data, uint32_t* count) {
    if (width <= 1) return const_cast<uint8_t*>(data);
    uint8_t* buffer = static_cast<uint8_t*>(calloc(*count + 2u * uint32_t(width - 1), 1));
    if (!buffer) {
        dbg_print(1, "extendBuffer: malloc failed !\n");
        return nullptr;
    }
    WidenedRange range = widenedRange(width, *address, *count);
    // The pad bytes are programmed again with what the target holds now; a
    // failed read would program zeros over the neighbouring bytes.
    int failed = readNeighbourBytes(range.address, buffer, range.pad) != 0;
    memcpy(buffer + range.pad, data, *count);
    for (uint32_t at = range.pad + *count; at < range.total && !failed; ++at)
        failed = readNeighbourBytes(uint16_t(range.address + at), buffer + at, 1) != 0;
    if (failed) {
        dbg_print(1, "extendBuffer: read of the neighbouring bytes failed !\n");
        free(buffer);
        return nullptr;
    }
    *address = range.address;
    *count   = range.total;
    return buffer;
}

static uint16_t* dataWords(const uint8_t* bytes, uint32_t count, uint32_t words) {
    uint16_t* data = static_cast<uint16_t*>(malloc(words * sizeof(uint16_t) + 1));
    if (!data) return nullptr;
    for (uint32_t w = 0; w < words; ++w) {
        uint8_t high = 2 * w + 1 < count ? bytes[2 * w + 1] : 0xFF;   // an erased byte changes no cell
        data[w]      = uint16_t(bytes[2 * w] | high << 8);
    }
    return data;
}

// A funclet may fill RAM (executeCode refuses only what exceeds it), so a run
// carries as many whole programming blocks as fit behind the code, short of
// the top RAM_RESERVE_WORDS, where a stack set just above RAM grows. Whole
// blocks, so that a run of whole blocks never ends inside one; as many as fit,
// because every run costs its release, polls and synchronisation (a quarter
// of RAM per run would take nearly twice as many runs). Where not one block
// fits behind the code, a run carries a quarter of RAM.
constexpr uint32_t RAM_RESERVE_WORDS = 32;

uint32_t funcletRunDataWords(uint32_t ramBytes, uint32_t codeWords, uint32_t blockWords) {
    uint32_t g = blockWords ? blockWords : 1, ramWords = ramBytes / 2;
    if (ramWords < codeWords + RAM_RESERVE_WORDS + g) return ramBytes / 4;
    return (ramWords - codeWords - RAM_RESERVE_WORDS) / g * g;
}

// Words of a programming block of the area of `count` bytes at `address`; a
// block size of 0 counts as 1 byte.
static uint32_t blockWordsAt(uint16_t address, uint32_t count) {
    uint32_t bytes = sMemAreaPointerByArea(address, count)->progBlockSize;
    return ((bytes ? bytes : 1) + 1) / 2;
}

// The program image left in RAM by the last run of a programming call, with
// the header it ran with.
struct ResidentImage {
    bool     valid;
    uint16_t header[FUNCLET_HEADER_WORDS];
};

// After a program run failed at `cell`: when the word there lacks bits that
// the data sets (programming only clears bits), the flash was not erased
// there, and the line says so with the erase that makes room.
static void hintNotErased(unsigned cell, uint16_t address, const uint16_t* data, uint32_t words) {
    uint32_t index = (cell - address) / 2;
    uint8_t  read[2];
    if (cell < address || index >= words || readNeighbourBytes(uint16_t(cell & ~1u), read, 2) != 0) return;
    uint16_t held = uint16_t(read[0] | read[1] << 8), wanted = data[index];
    if (held == wanted || (held & ~wanted) != 0) return;   // not a word that was programmed before
    const sMemArea* area = sMemAreaPointerByArea(uint16_t(cell), 1);
    uint16_t        page = area->pageSize ? uint16_t(area->start + (cell - area->start) / area->pageSize * area->pageSize)
                                          : uint16_t(cell);
    dbg_hint(1,
             "ERROR: flash at 0x%04x is not erased (0x%04x there, 0x%04x to be written): erase first (%s %x), or "
             "use program, which erases what the file needs !\n",
             cell, unsigned(held), unsigned(wanted), area->areaKind == AREA_KIND_INFO ? "erase_ipage" : "erase_mpage",
             unsigned(page));
}

// The runs of one part. While the image is resident from a run before in the
// same programming call, only the header words that change and the data go out.
static int32_t programPartRuns(uint16_t address, const uint16_t* data, uint32_t words, uint16_t* image,
                               uint32_t codeWords, ResidentImage* resident) {
    if (words == 0) return 0;
    if (!data || !image || codeWords == 0) return -1;
    uint16_t base      = busAddressOf(address);
    uint32_t dataWords = funcletRunDataWords(ramArea()->size, codeWords, blockWordsAt(address, 2 * words));
    if (dataWords == 0) return -1;   // no room for data: no run could make progress
    uint32_t  capacity = codeWords + dataWords;
    uint16_t* run      = static_cast<uint16_t*>(malloc(capacity * sizeof(uint16_t)));
    if (!run) return -1;
    int32_t result = 0;
    for (uint32_t i = 0; i < words && result == 0;) {
        image[FUNCLET_ADDRESS] = uint16_t(base + 2 * i);
        dbg_print(3, "funcletProgram: part prog start = %x\n", unsigned(address + 2 * i));
        uint32_t j = 0;
        for (; j < capacity && i < words; ++j) run[j] = j < codeWords ? image[j] : data[i++];
        dbg_print(3, "funcletProgram: part prog end = %x\n", unsigned(address + 2 * i));
        run[FUNCLET_COUNT] = uint16_t(j - codeWords);
        FuncletRun one     = {
                run, uint16_t(j), uint16_t(resident->valid ? codeWords : 0), resident->header, programRunUs(j - codeWords),
                0, nullptr};
        resident->valid = false;   // until this run has gone through
        if (runFunclet(&one) != 0) {
            dbg_print(1, "funcletProgram: executeCode error !\n");
            result = -1;
        } else if (uint16_t cell = one.result) {
            dbg_print(1, "funcletProgram: failed at cell 0x%04x\n", cellAddress(cell, address));
            hintNotErased(cellAddress(cell, address), address, data, words);
            result = -1;
        } else {
            progress_add(PROGRESS_WRITE, 2 * (j - codeWords));
            memcpy(resident->header, run, sizeof resident->header);
            resident->valid = true;
        }
    }
    free(run);
    return result;
}

int32_t funcletProgramPart(uint16_t address, const uint16_t* data, uint32_t words, uint16_t* image,
                           uint32_t codeWords) {
    ResidentImage resident = {};
    return programPartRuns(address, data, words, image, codeWords, &resident);
}

static int32_t programParts(uint16_t address, const uint16_t* data, ProgramSplit split, uint16_t* image,
                            uint32_t codeWords) {
    uint32_t      parts[3] = {split.startWords, split.dataWords, split.endWords};
    uint32_t      done     = 0;
    ResidentImage resident = {};   // nothing else runs on the target between the parts
    for (uint32_t words : parts) {
        if (programPartRuns(uint16_t(address + 2 * done), data + done, words, image, codeWords, &resident) != 0)
            return -1;
        done += words;
    }
    return 0;
}

static void traceSplit(uint32_t allWords, uint32_t codeWords, ProgramSplit split) {
    dbg_print(3, "funcletProgram: allWords   = 0x%04x\n", allWords);
    dbg_print(3, "funcletProgram: codeWords  = 0x%04x\n", codeWords);
    dbg_print(3, "funcletProgram: startWords = 0x%04x\n", split.startWords);
    dbg_print(3, "funcletProgram: dataWords  = 0x%04x\n", split.dataWords);
    dbg_print(3, "funcletProgram: endWords   = 0x%04x\n", split.endWords);
}

int32_t funcletProgram(uint16_t address, const uint8_t* data, uint32_t count) {
    uint32_t        sizeBytes = 0;
    const uint16_t* funclet   = programFunclet(current_device, &sizeBytes);
    if (!funclet) {
        dbg_print(1, "funcletProgram: got no funclet !\n");
        return -1;
    }
    uint16_t* image = preparedImage(funclet, sizeBytes / 2);
    if (!image) return -1;
    image[FUNCLET_COMMAND] =
        sMemAreaPointerByArea(address, 1)->areaKind == AREA_KIND_INFO ? FLASH_PROGRAM_INFO : FLASH_PROGRAM_MAIN;
    image[FUNCLET_TIMING] = funcletTimingClass();

    const sMemArea* area       = sMemAreaPointerByArea(address, count);
    uint32_t        blockWords = blockWordsAt(address, count);
    uint8_t*        widened    = extendBuffer(area->accessWidth, &address, data, &count);
    uint32_t        codeWords = (sizeBytes + 1) / 2, allWords = (count + 1) / 2;
    uint16_t*       words = widened ? dataWords(widened, count, allWords) : nullptr;
    if (widened != data) free(widened);
    int32_t result = -1;
    if (words) {
        ProgramSplit split = funcletProgramSplit(address, allWords, blockWords);
        traceSplit(allWords, codeWords, split);
        result = programParts(address, words, split, image, codeWords);
    }
    free(words);
    free(image);
    return result;
}
