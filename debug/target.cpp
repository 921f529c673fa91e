// The debugger's view of the target: registers and memory of the halted CPU
// with their cache, breakpoint words in RAM and in rewritten flash segments,
// the host-side step with isa/'s core, the host run's calls (host_run.cpp
// drives them), release, polling and stop, and flash loading. Everything that
// must be undone lives in two tables (breakpoints and segments), which
// restore_program() puts back.
//
// The target's bytes differ from the program's only where a breakpoint word is
// installed: a RAM breakpoint keeps the word it covers, a segment record keeps
// its segment as the program has it (`logical`) and as the flash holds it now
// (`physical`). Reads from the target are overlaid with these, so that the
// debugger, the cache and the step see the program.
#include "debug/target.h"
#include "debug/flash_journal.h"
#include "adapter/gen_jtag.h"
#include "debug/host_run.h"
#include "cpu/cpu_jtag.h"
#include "diag/diagnostics.h"
#include "isa/msp430_core.h"
#include "library/msp430.h"
#include <cstring>

constexpr uint32_t MEMORY_SIZE      = 0x10000;
constexpr uint16_t CACHED_FROM      = 0x1000;   // below: peripherals, read afresh every time
constexpr uint32_t STEP_WINDOW      = 16;       // bytes a step reads around a missed access
constexpr uint32_t POLL_WAIT_US     = 10000;    // the running CPU is looked at every 10 ms of its time
constexpr int      MAX_BREAKPOINTS  = 64;
constexpr int      MAX_SEGMENTS     = 80;   // main and information flash in 512-byte segments
constexpr uint32_t MAX_SEGMENT_SIZE = 0x200;
constexpr int      MAX_STEP_WRITES  = 8;   // an instruction writes one or two words
constexpr int      REG_PC = 0, REG_SR = 2, REG_CG = 3;
constexpr uint16_t RESET_VECTOR = 0xFFFE;
constexpr int32_t  RESET_PUC    = 1;

struct Breakpoint {
    bool     used;
    bool     wanted;      // the debugger has it set
    bool     in_ram;      // else in flash: its word is part of a segment record
    bool     installed;   // RAM: the word is in the target now
    uint16_t address;
    uint16_t original;   // RAM: the program's word under it
};

struct Segment {
    bool     used;
    bool     unsure;   // a rewrite failed half-way: what the flash holds is not known
    uint16_t start;
    uint16_t size;
    int32_t  erase_type;
    uint8_t  logical[MAX_SEGMENT_SIZE];
    uint8_t  physical[MAX_SEGMENT_SIZE];
};

static uint16_t   registers[TARGET_REGISTERS];
static bool       registers_known, registers_changed, running;
static uint8_t    cache[MEMORY_SIZE];
static bool       cached[MEMORY_SIZE];
static Breakpoint breakpoints[MAX_BREAKPOINTS];
static Segment    segments[MAX_SEGMENTS];
static uint8_t    load_image[MEMORY_SIZE];   // vFlashWrite data until vFlashDone
static bool       load_set[MEMORY_SIZE];
static bool       load_erased[MEMORY_SIZE];   // erased by vFlashErase in this session
static bool       dirty[MEMORY_SIZE];         // RAM written by a host run, not yet in the target
static uint32_t   accesses;                   // reads and writes of the target (about one exchange each)

// ---- areas ------------------------------------------------------------------------

static const sMemArea* area_of(uint32_t address) { return sMemAreaPointerByArea(address, 1); }
static bool is_flash(const sMemArea* a) { return a->areaKind == AREA_KIND_MAIN || a->areaKind == AREA_KIND_INFO; }
static bool is_ram(const sMemArea* a) { return a->areaKind == AREA_KIND_RAM; }
static bool flash_at(uint32_t address) { return is_flash(area_of(address)); }

int target_areas(TargetArea* out, int room) {
    const int32_t types[] = {AREA_TYPE_RAM, AREA_TYPE_INFO, AREA_TYPE_MAIN};
    int           n       = 0;
    for (int32_t type : types) {
        const sMemArea* a = sMemAreaPointerByType(type);
        if (a->areaType != type || a->size == 0 || n == room) continue;
        out[n++] = {a->start, a->size, is_flash(a), a->pageSize};
    }
    return n;
}

// ---- the program's bytes over the target's ------------------------------------------

static void forget_cache() {
    memset(cached, 0, sizeof cached);
    registers_known = false;
}

static void uncache(uint32_t address, uint32_t count) {
    for (uint32_t a = address; a < address + count && a < MEMORY_SIZE; a++) cached[a] = false;
}

// The program's bytes where the target holds a breakpoint word.
static void overlay_program(uint32_t address, uint32_t count, uint8_t* bytes) {
    uint32_t end = address + count;
    for (const Segment& s : segments) {
        if (!s.used) continue;
        for (uint32_t a = s.start > address ? s.start : address; a < end && a < uint32_t(s.start) + s.size; a++)
            bytes[a - address] = s.logical[a - s.start];
    }
    for (const Breakpoint& b : breakpoints) {
        if (!b.used || !b.installed) continue;
        if (b.address >= address && b.address < end) bytes[b.address - address] = uint8_t(b.original);
        if (b.address + 1u >= address && b.address + 1u < end)
            bytes[b.address + 1 - address] = uint8_t(b.original >> 8);
    }
}

// The target's bytes as they are. `fast`: RAM and main flash by plain memory
// cycles (one exchange), as the CPU sees them; else through the library, which
// also selects the array of the information flash.
static int read_physical(uint32_t address, uint32_t count, uint8_t* out, bool fast) {
    if (count == 0) return 0;
    const sMemArea* area = sMemAreaPointerByArea(address, count);
    if (fast && (is_ram(area) || area->areaKind == AREA_KIND_MAIN) && area->addressOffset == 0 &&
        !((address | count) & 1) && count < MEMORY_SIZE)
        return readMemoryBlock(uint16_t(address), 16, uint16_t(count), out) == 0 ? 0 : -1;
    return MSP430_Memory(int32_t(address), out, int32_t(count), RW_READ) == 0 ? 0 : -1;
}

static int fill_cache(uint32_t address, uint32_t count, bool fast) {
    static uint8_t bytes[MEMORY_SIZE];
    accesses++;
    if (read_physical(address, count, bytes, fast) != 0) return -1;
    overlay_program(address, count, bytes);
    memcpy(cache + address, bytes, count);
    for (uint32_t a = address; a < address + count; a++) cached[a] = true;
    return 0;
}

int target_read(uint16_t address, uint32_t count, uint8_t* out) {
    uint32_t at = address, end = uint32_t(address) + count;
    if (end > MEMORY_SIZE) return -1;
    if (at < CACHED_FROM) {   // peripherals: as they read now
        uint32_t n = (end < CACHED_FROM ? end : CACHED_FROM) - at;
        if (read_physical(at, n, out, false) != 0) return -1;
        out += n, at += n;
    }
    uint32_t first = at, last = end;
    while (first < end && cached[first]) first++;
    while (last > first && cached[last - 1]) last--;
    if (first < last && fill_cache(first, last - first, false) != 0) return -1;
    memcpy(out, cache + at, end - at);
    return 0;
}

// ---- registers ---------------------------------------------------------------------

int target_get_registers(uint16_t regs[TARGET_REGISTERS]) {
    if (!registers_known) {
        uint32_t values[TARGET_REGISTERS];
        accesses++;
        if (readAllDeviceRegisters(values) != 0) return -1;
        for (int n = 0; n < TARGET_REGISTERS; n++) registers[n] = uint16_t(values[n]);
        registers_known   = true;
        registers_changed = false;
    }
    memcpy(regs, registers, sizeof registers);
    return 0;
}

int target_set_register(int n, uint16_t value) {
    uint16_t regs[TARGET_REGISTERS];
    if (n < 0 || n >= TARGET_REGISTERS || target_get_registers(regs) != 0) return -1;
    if (n == REG_CG) return value == 0 ? 0 : -1;   // the constant generator holds no value
    registers[n]      = value;
    registers_changed = true;
    return 0;
}

static int write_registers() {
    if (!registers_changed) return 0;
    uint32_t values[TARGET_REGISTERS];
    for (int n = 0; n < TARGET_REGISTERS; n++) values[n] = registers[n];
    values[REG_CG] = 0;
    if (writeAllDeviceRegisters(values) != 0) return -1;
    registers_changed = false;
    return 0;
}

// ---- flash work -------------------------------------------------------------------
// The funclets run in RAM and use the CPU's registers: the program's RAM and
// registers are saved before and written back after.

static uint8_t ram_copy[MEMORY_SIZE];

static int flash_work_begin() {
    const sMemArea* ram = sMemAreaPointerByType(AREA_TYPE_RAM);
    uint16_t        regs[TARGET_REGISTERS];
    if (target_get_registers(regs) != 0) return -1;
    if (ram->areaType == AREA_TYPE_RAM && readMemoryBlock(ram->start, 16, ram->size, ram_copy) != 0) return -1;
    return 0;
}

static int flash_work_end() {
    const sMemArea* ram = sMemAreaPointerByType(AREA_TYPE_RAM);
    int             r   = 0;
    if (ram->areaType == AREA_TYPE_RAM && writeMemoryBlock(ram->start, 16, ram->size, ram_copy) != 0) r = -1;
    registers_changed = true;
    if (write_registers() != 0) r = -1;
    return r;
}

// Erases a segment and programs `content` into it, verified. Breakpoint
// words go in only once the journal holds the program's bytes; the entry
// goes once the segment holds the program again.
static int rewrite_segment(Segment* s, const uint8_t* content) {
    bool restoring = memcmp(content, s->logical, s->size) == 0;
    if (!restoring) journal_note(s->start, s->size, s->logical, content);
    s->unsure = true;
    if (MSP430_Erase(s->erase_type, s->start, s->size) != 0) return -1;
    if (funcletProgram(s->start, content, s->size) != 0) return -1;
    if (MSP430_VerifyMem(s->start, s->size, content) != 0) return -1;
    memcpy(s->physical, content, s->size);
    s->unsure = false;
    if (restoring) journal_drop(s->start);
    return 0;
}

static Segment* segment_record(uint16_t address) {
    for (Segment& s : segments)
        if (s.used && address >= s.start && address < uint32_t(s.start) + s.size) return &s;
    return nullptr;
}

// The record of the segment holding `address`, made from the flash's contents
// when there is none (the flash then holds no breakpoint word of ours).
static Segment* ensure_segment(uint16_t address) {
    if (Segment* s = segment_record(address)) return s;
    const sMemArea* area = area_of(address);
    uint16_t        size = area->pageSize;
    if (!is_flash(area) || size == 0 || size > MAX_SEGMENT_SIZE) return nullptr;
    for (Segment& s : segments) {
        if (s.used) continue;
        s.start      = uint16_t(address & ~(size - 1u));
        s.size       = size;
        s.erase_type = area->areaKind == AREA_KIND_INFO ? ERASE_INFO_PAGE : ERASE_MAIN_PAGE;
        s.unsure     = false;
        if (read_physical(s.start, size, s.physical, false) != 0) return nullptr;
        memcpy(s.logical, s.physical, size);
        s.used = true;
        return &s;
    }
    dbg_print(1, "ERROR: gdb_server: too many flash segments with breakpoints !\n");
    return nullptr;
}

// ---- breakpoints -------------------------------------------------------------------

static Breakpoint* breakpoint_at(uint16_t address) {
    for (Breakpoint& b : breakpoints)
        if (b.used && b.address == address) return &b;
    return nullptr;
}

static bool wanted_at(uint16_t address) {
    const Breakpoint* b = breakpoint_at(address);
    return b && b->wanted;
}

int target_breakpoint_insert(uint16_t address) {
    const sMemArea* area = area_of(address);
    if ((address & 1) || !(is_ram(area) || is_flash(area))) return -1;
    if (Breakpoint* b = breakpoint_at(address)) {
        b->wanted = true;
        return 0;
    }
    for (Breakpoint& b : breakpoints) {
        if (b.used) continue;
        b = {true, true, is_ram(area), false, address, 0};
        return 0;
    }
    return -1;
}

int target_breakpoint_remove(uint16_t address) {
    if (Breakpoint* b = breakpoint_at(address)) b->wanted = false;
    return 0;   // removing one that is not there is no error
}

static int write_word(uint16_t address, uint16_t value) {
    const uint8_t bytes[2] = {uint8_t(value), uint8_t(value >> 8)};
    return writeMemoryBlock(address, 16, 2, bytes) == 0 ? 0 : -1;
}

// RAM breakpoints: in when wanted, out when not; the program's word kept.
static int apply_ram_breakpoints() {
    for (Breakpoint& b : breakpoints) {
        if (!b.used || !b.in_ram || b.wanted == b.installed) continue;
        if (b.wanted) {
            uint8_t word[2];
            if (target_read(b.address, 2, word) != 0) return -1;
            b.original = uint16_t(word[0] | word[1] << 8);
            if (write_word(b.address, BREAKPOINT_WORD) != 0) return -1;
            b.installed = true;
        } else {
            if (write_word(b.address, b.original) != 0) return -1;
            b.installed = false;
        }
    }
    return 0;
}

// What a segment should hold: the program with the wanted breakpoint words.
static void wanted_content(const Segment& s, uint8_t* content) {
    memcpy(content, s.logical, s.size);
    for (const Breakpoint& b : breakpoints)
        if (b.used && b.wanted && !b.in_ram && b.address >= s.start && b.address < uint32_t(s.start) + s.size) {
            content[b.address - s.start]     = uint8_t(BREAKPOINT_WORD);
            content[b.address - s.start + 1] = uint8_t(BREAKPOINT_WORD >> 8);
        }
}

static bool segment_differs(const Segment& s, const uint8_t* content) {
    return s.unsure || memcmp(s.physical, content, s.size) != 0;
}

// Whether any segment's content would change with the breakpoints wanted now.
static bool segments_differ() {
    uint8_t content[MAX_SEGMENT_SIZE];
    for (const Segment& s : segments) {
        if (!s.used) continue;
        wanted_content(s, content);
        if (segment_differs(s, content)) return true;
    }
    return false;
}

// Flash breakpoints: only the segments whose net content changed are rewritten.
static int apply_flash_breakpoints() {
    for (const Breakpoint& b : breakpoints)
        if (b.used && b.wanted && !b.in_ram && !ensure_segment(b.address)) return -1;
    if (!segments_differ()) return 0;
    if (flash_work_begin() != 0) return -1;
    uint8_t content[MAX_SEGMENT_SIZE];
    int     r = 0;
    for (Segment& s : segments) {
        if (!s.used) continue;
        wanted_content(s, content);
        if (segment_differs(s, content) && rewrite_segment(&s, content) != 0) r = -1;
    }
    if (flash_work_end() != 0) r = -1;
    return r;
}

static void drop_unwanted_breakpoints() {
    for (Breakpoint& b : breakpoints)
        if (b.used && !b.wanted && !b.installed) b.used = false;
}

static int apply_breakpoints() {
    if (apply_ram_breakpoints() != 0 || apply_flash_breakpoints() != 0) return -1;
    drop_unwanted_breakpoints();
    return 0;
}

// Every breakpoint word out of the target, every segment back to the program;
// the breakpoints stay wanted. Failing segments are named.
static int restore_program() {
    int r = 0;
    for (Breakpoint& b : breakpoints)
        if (b.used && b.installed) {
            if (write_word(b.address, b.original) != 0) {
                dbg_print(1, "ERROR: gdb_server: RAM 0x%04x-0x%04x could not be restored !\n", b.address,
                          b.address + 1);
                r = -1;
            }
            b.installed = false;
        }
    bool any = false;
    for (const Segment& s : segments) any = any || (s.used && segment_differs(s, s.logical));
    if (any && flash_work_begin() != 0) {
        dbg_print(1, "ERROR: gdb_server: the program's RAM could not be saved for the flash restore !\n");
        r = -1;
    }
    for (Segment& s : segments) {
        if (!s.used) continue;
        if (segment_differs(s, s.logical) && rewrite_segment(&s, s.logical) != 0) {
            dbg_print(1, "ERROR: gdb_server: flash 0x%04x-0x%04x could not be restored !\n", s.start,
                      s.start + s.size - 1);
            r = -1;
        }
        s.used = false;
    }
    if (any && flash_work_end() != 0) r = -1;
    return r;
}

int target_uninstall() {
    int r = write_registers() == 0 ? 0 : -1;
    if (restore_program() != 0) r = -1;
    drop_unwanted_breakpoints();
    return r;
}

// ---- writes --------------------------------------------------------------------------

// The program's bytes changed by a write that reached the target (not flash):
// a RAM breakpoint word under it is gone.
static void written_through(uint32_t address, uint32_t count, const uint8_t* data) {
    for (Breakpoint& b : breakpoints)
        if (b.used && b.installed && b.address + 1u >= address && b.address < address + count) b.installed = false;
    for (uint32_t i = 0; i < count; i++)
        if (address + i >= CACHED_FROM) {
            cache[address + i]  = data[i];
            cached[address + i] = true;
        }
}

static int write_flash_bytes(uint32_t address, uint32_t count, const uint8_t* data) {
    for (uint32_t i = 0; i < count; i++) {
        Segment* s = ensure_segment(uint16_t(address + i));
        if (!s) return -1;
        s->logical[address + i - s->start] = data[i];
        cache[address + i]                 = data[i];
        cached[address + i]                = true;
    }
    return 0;
}

int target_write(uint16_t address, uint32_t count, const uint8_t* data) {
    uint32_t end = uint32_t(address) + count;
    if (end > MEMORY_SIZE) return -1;
    // A write that reaches an address where the chip has no memory is refused
    // whole: nothing of it is written, and nothing of it is cached.
    for (uint32_t at = address; at < end; at++)
        if (!isChipMemory(at)) return -1;
    for (uint32_t at = address; at < end;) {
        bool     flash = flash_at(at);
        uint32_t n     = 1;
        while (at + n < end && flash_at(at + n) == flash) n++;
        const uint8_t* piece = data + (at - address);
        if (flash) {
            if (write_flash_bytes(at, n, piece) != 0) return -1;
        } else {
            if (MSP430_Memory(int32_t(at), const_cast<uint8_t*>(piece), int32_t(n), RW_WRITE) != 0) return -1;
            written_through(at, n, piece);
        }
        at += n;
    }
    return 0;
}

// ---- the host-side step ---------------------------------------------------------------
// One instruction in three reads at most: the instruction's words (one read),
// then every operand it reads, found by a dry run of the core and read in one
// batch, then its writes in one batch. Operand addresses depend only on the
// registers and the instruction's words, never on the operands' values.
// Peripherals are read once, exactly as the instruction reads them: the dry
// run notes those reads, the batch makes them, and the real run takes their
// values in the same order.

constexpr uint32_t LONGEST_INSTRUCTION = 6;
constexpr int      MAX_STEP_READS      = 8;

struct StepWrite {
    uint16_t address;
    int      width;
    uint8_t  bytes[2];
};

struct PeripheralRead {
    uint16_t address;
    int      width;
    uint8_t  bytes[2];
};

struct StepContext {
    bool           dry;     // the dry run: note what is missing, change nothing
    bool           defer;   // a host run's step: RAM writes wait in the cache (see flush_deferred)
    bool           failed;
    bool           writes_elsewhere;     // dry run: a write outside RAM and the peripherals
    bool           writes_peripherals;   // dry run: a write to a peripheral
    int            windows;              // missing windows of cached memory (dry run)
    uint16_t       window[MAX_STEP_READS];
    int            peripherals, taken;
    PeripheralRead peripheral[MAX_STEP_READS];
    int            writes;
    StepWrite      write[MAX_STEP_WRITES];
};

static void note_window(StepContext* step, uint16_t address) {
    uint16_t start = uint16_t(address & ~(STEP_WINDOW - 1));
    for (int i = 0; i < step->windows; i++)
        if (step->window[i] == start) return;
    if (step->windows == MAX_STEP_READS) {
        step->failed = true;
        return;
    }
    step->window[step->windows++] = start;
}

static uint16_t peripheral_read(StepContext* step, uint16_t address, int byte) {
    if (step->dry) {
        if (step->peripherals == MAX_STEP_READS) {
            step->failed = true;
            return 0;
        }
        step->peripheral[step->peripherals++] = {address, byte ? 8 : 16, {0, 0}};
        return 0;
    }
    uint8_t b[2] = {0, 0};
    if (step->taken < step->peripherals && step->peripheral[step->taken].address == address) {
        memcpy(b, step->peripheral[step->taken++].bytes, 2);
    } else {
        accesses++;   // a read the dry run did not foresee, made now
        if (readMemoryBlock(address, byte ? 8 : 16, uint16_t(byte ? 1 : 2), b) != 0) step->failed = true;
    }
    return byte ? b[0] : uint16_t(b[0] | b[1] << 8);
}

static uint16_t step_read(void* context, uint16_t address, int byte) {
    StepContext* step  = static_cast<StepContext*>(context);
    uint32_t     count = byte ? 1 : 2;
    if (address < CACHED_FROM) return peripheral_read(step, address, byte);
    if (!cached[address] || !cached[address + count - 1]) {
        if (step->dry) {
            note_window(step, address);
            return 0;
        }
        uint32_t start = address & ~(STEP_WINDOW - 1);
        bool     fast  = sMemAreaPointerByArea(start, STEP_WINDOW)->areaType != AREA_TYPE_OTHER;
        if (fill_cache(start, STEP_WINDOW, fast) != 0) step->failed = true;
    }
    const uint8_t* b = cache + address;
    return byte ? b[0] : uint16_t(b[0] | b[1] << 8);
}

static void step_write(void* context, uint16_t address, uint16_t value, int byte) {
    StepContext* step  = static_cast<StepContext*>(context);
    uint32_t     count = byte ? 1 : 2;
    if (step->dry) {
        if (address < CACHED_FROM)
            step->writes_peripherals = true;
        else if (!is_ram(area_of(address)))
            step->writes_elsewhere = true;
        return;
    }
    const uint8_t bytes[2] = {uint8_t(value), uint8_t(value >> 8)};
    if (step->defer && address >= CACHED_FROM) {   // RAM, as the dry run found
        written_through(address, count, bytes);
        for (uint32_t a = address; a < address + count; a++) dirty[a] = true;
        return;
    }
    if (step->writes == MAX_STEP_WRITES) {
        step->failed = true;
        return;
    }
    step->write[step->writes++] = {address, byte ? 8 : 16, {bytes[0], bytes[1]}};
    if (flash_at(address))
        uncache(address, count);   // memory cycles do not program flash
    else
        written_through(address, count, bytes);
}

// The words of the instruction at `pc` cached, with one read.
static int cache_instruction(uint16_t pc) {
    if (pc < CACHED_FROM) return 0;
    uint32_t end = uint32_t(pc) + LONGEST_INSTRUCTION;
    if (end > MEMORY_SIZE) end = MEMORY_SIZE;
    bool all = true;
    for (uint32_t a = pc; a < end; a++) all = all && cached[a];
    if (all) return 0;
    uint32_t start = pc & ~(STEP_WINDOW - 1), stop = (end + STEP_WINDOW - 1) & ~(STEP_WINDOW - 1);
    if (stop > MEMORY_SIZE) stop = MEMORY_SIZE;
    bool fast = sMemAreaPointerByArea(start, stop - start)->areaType != AREA_TYPE_OTHER;
    return fill_cache(start, stop - start, fast);
}

// The windows and peripherals the dry run found missing, in one batch where
// they lie in RAM or main flash; a window elsewhere through the library.
static int read_operands(StepContext* step) {
    static uint8_t  bytes[MAX_STEP_READS][STEP_WINDOW];
    MemoryReadBlock blocks[2 * MAX_STEP_READS];
    int             n = 0;
    bool            batched[MAX_STEP_READS];
    for (int i = 0; i < step->windows; i++) {
        const sMemArea* area = sMemAreaPointerByArea(step->window[i], STEP_WINDOW);
        batched[i]           = (is_ram(area) || area->areaKind == AREA_KIND_MAIN) && area->addressOffset == 0;
        if (batched[i]) blocks[n++] = {step->window[i], 16, uint16_t(STEP_WINDOW), bytes[i]};
    }
    for (int i = 0; i < step->peripherals; i++) {
        PeripheralRead& p = step->peripheral[i];
        blocks[n++]       = {p.address, p.width, uint16_t(p.width / 8), p.bytes};
    }
    if (n > 0 && (accesses++, readMemoryBlocks(blocks, n) != 0)) return -1;
    for (int i = 0; i < step->windows; i++) {
        uint16_t w = step->window[i];
        if (!batched[i]) {
            if (fill_cache(w, STEP_WINDOW, false) != 0) return -1;
            continue;
        }
        overlay_program(w, STEP_WINDOW, bytes[i]);
        memcpy(cache + w, bytes[i], STEP_WINDOW);
        for (uint32_t a = w; a < w + STEP_WINDOW; a++) cached[a] = true;
    }
    return 0;
}

// The step's writes in one batch.
static int flush_step_writes(const StepContext& step) {
    if (step.writes == 0) return 0;
    accesses++;
    MemoryBlock blocks[MAX_STEP_WRITES];
    for (int i = 0; i < step.writes; i++)
        blocks[i] = {step.write[i].address, step.write[i].width, uint16_t(step.write[i].width / 8),
                     step.write[i].bytes};
    return writeMemoryBlocks(blocks, step.writes) == 0 ? 0 : -1;
}

// One run of the core over the hooks; its cycle count.
static int run_core(const uint16_t* regs, StepContext* step, Msp430Cpu* cpu) {
    static uint8_t       scratch[MEMORY_SIZE];   // the core wants a store; every access goes to the hooks
    static const uint8_t no_direct[256] = {};
    *cpu                                = {};
    memcpy(cpu->r, regs, TARGET_REGISTERS * sizeof regs[0]);
    cpu->bus   = {scratch, no_direct, no_direct, step, step_read, step_write};
    cpu->state = (regs[REG_SR] & SR_CPUOFF) ? CPU_LOW_POWER : CPU_EXECUTING;
    return cpu_step(cpu);
}

// RAM that host steps wrote, to the target: each run of written bytes one
// block, the blocks in as few batches as MAX_FLUSH_BLOCKS allows.
static int flush_deferred() {
    constexpr int MAX_FLUSH_BLOCKS = 16;
    MemoryBlock   blocks[MAX_FLUSH_BLOCKS];
    int           n = 0;
    for (uint32_t a = CACHED_FROM; a < MEMORY_SIZE || n > 0;) {
        if (a < MEMORY_SIZE && !dirty[a]) {
            a++;
            continue;
        }
        if (a < MEMORY_SIZE) {
            uint32_t end = a;
            while (end < MEMORY_SIZE && dirty[end]) dirty[end++] = false;
            bool words  = !((a | end) & 1);
            blocks[n++] = {uint16_t(a), words ? 16 : 8, uint16_t(end - a), cache + a};
            a           = end;
        }
        if (n == MAX_FLUSH_BLOCKS || (a >= MEMORY_SIZE && n > 0)) {
            accesses++;
            if (writeMemoryBlocks(blocks, n) != 0) return -1;
            n = 0;
        }
    }
    return 0;
}

// One instruction on the host: 1 done (*signal its stop signal). In a host
// run (`in_run`) the instructions only the CPU can execute as it would are
// left to it: 0, nothing changed. Those are one with interrupts enabled or in
// a low-power mode (the CPU may take an interrupt first), an undefined one,
// and one that writes flash (memory cycles do not program it) or memory that
// is not there; RAM writes wait in the cache until flush_deferred(), and go
// out before any peripheral access, so that the peripherals see them in the
// program's order.
static int step_instruction(bool in_run, int* signal) {
    uint16_t regs[TARGET_REGISTERS];
    if (target_get_registers(regs) != 0) return -1;
    if (in_run && (regs[REG_SR] & (SR_GIE | SR_CPUOFF))) return 0;
    if (cache_instruction(regs[REG_PC]) != 0) return -1;
    StepContext step = {};
    Msp430Cpu   cpu;
    step.dry    = true;
    step.defer  = in_run;
    int planned = run_core(regs, &step, &cpu);
    if (step.failed) return -1;
    if (in_run && (planned == 0 || step.writes_elsewhere)) return 0;
    if (in_run && (step.peripherals > 0 || step.writes_peripherals) && flush_deferred() != 0) return -1;
    if (read_operands(&step) != 0) return -1;
    step.dry   = false;
    int cycles = run_core(regs, &step, &cpu);
    if (step.failed || flush_step_writes(step) != 0) return -1;
    *signal = SIGNAL_TRAP;
    if (cycles == 0) {
        if (cpu.state == CPU_FAULT) *signal = SIGNAL_ILLEGAL;
        return 1;
    }
    for (int n = 0; n < TARGET_REGISTERS; n++) registers[n] = cpu_get_reg(&cpu, n);
    registers_changed = true;
    return 1;
}

int target_step(int* signal) { return step_instruction(false, signal) < 0 ? -1 : 0; }

// ---- run and stop --------------------------------------------------------------------

bool target_running() { return running || host_run_active(); }

// The CPU runs from the PC, its breakpoint words in the target: 1; 0 when the
// step over a breakpoint under the PC already stopped; -1 on failure.
static int resume_cpu(int* signal) {
    uint16_t regs[TARGET_REGISTERS];
    if (target_get_registers(regs) != 0) return -1;
    if (wanted_at(regs[REG_PC])) {
        // The original instruction under the breakpoint, on the host: the
        // breakpoint word can stay where it is.
        if (target_step(signal) != 0) return -1;
        if (*signal != SIGNAL_TRAP || wanted_at(registers[REG_PC])) return 0;
    }
    if (apply_breakpoints() != 0 || write_registers() != 0) return -1;
    if (releaseCPU() != 0) return -1;
    running = true;
    forget_cache();
    return 1;
}

// ---- the host run (host_run.h) over the step --------------------------------------------
// Only a resume that would rewrite flash runs on the host first: with every
// breakpoint word already where it belongs, the CPU runs at once.

static bool flash_work_pending() {
    for (const Breakpoint& b : breakpoints)
        if (b.used && b.wanted && !b.in_ram && !segment_record(b.address)) return true;
    return segments_differ();
}

static int host_run_step(uint32_t* exchanges) {
    uint32_t before = accesses;
    int      signal = SIGNAL_TRAP;
    int      r      = step_instruction(true, &signal);
    *exchanges += accesses - before;
    return r;
}

static int host_run_flush(uint32_t* exchanges) {
    uint32_t before = accesses;
    int      r      = flush_deferred();
    *exchanges += accesses - before;
    return r;
}

static uint16_t host_run_pc() { return registers[REG_PC]; }

static const HostRunTarget host_target = {
    .step       = host_run_step,
    .flush      = host_run_flush,
    .pc         = host_run_pc,
    .breakpoint = wanted_at,
};

// The next slice of the host run: 0 stopped at a breakpoint (*signal), 1 the
// program runs on (on the host, or now on the CPU), -1 the CPU's resume
// failed, -2 the host run failed.
static int host_run_on(int* signal) {
    switch (host_run_slice()) {
    case HOST_RUN_STOPPED: *signal = SIGNAL_TRAP; return 0;
    case HOST_RUN_GOES_ON: return 1;
    case HOST_RUN_CPU: return resume_cpu(signal);
    default: return -2;
    }
}

int target_resume(int* signal) {
    if (!flash_work_pending()) return resume_cpu(signal);
    host_run_begin(&host_target);
    int r = host_run_on(signal);
    return r < 0 ? -1 : r;
}

// The registers are read at once: a step then needs no exchange for them.
static int stopped(int sync) {
    running = false;
    forget_cache();
    uint16_t regs[TARGET_REGISTERS];
    return lib_cpu_result(sync) == 0 && target_get_registers(regs) == 0 ? 0 : -1;
}

int target_poll(int* signal) {
    if (host_run_active()) {
        int r = host_run_on(signal);
        return r == 0 ? 1 : r == 1 ? 0 : r == -1 ? TARGET_REFUSED : -1;
    }
    uint32_t results[4] = {};
    gen_jtag_queue_init();
    gen_jtag_wait_us(POLL_WAIT_US);
    readCpuRegister(REG_PC);
    readCpuRegister(REG_PC);   // two reads in a row on the address: the CPU rests there
    if (gen_jtag_queue_exec(results) != JTAG_OK) return -1;
    uint16_t pc = uint16_t(results[1]);
    if (pc != uint16_t(results[3]) || !wanted_at(pc)) return 0;
    if (stopped(syncHaltedCPU(REG_PC, nullptr)) != 0) return -1;
    *signal = SIGNAL_TRAP;
    return 1;
}

int target_halt() {
    if (host_run_active()) {   // the CPU is stopped already, and nothing is held back
        host_run_end();
        return 0;
    }
    return stopped(syncCPU());
}

int target_begin() {
    memset(breakpoints, 0, sizeof breakpoints);
    memset(segments, 0, sizeof segments);
    memset(load_set, 0, sizeof load_set);
    memset(load_erased, 0, sizeof load_erased);
    memset(dirty, 0, sizeof dirty);
    registers_changed = false;
    host_run_end();
    return target_halt();
}

int target_end(bool release) {
    int r = 0;
    if (target_running() && target_halt() != 0) {
        dbg_print(1, "ERROR: gdb_server: the CPU does not stop; breakpoints left in the target !\n");
        return -1;
    }
    for (Breakpoint& b : breakpoints) b.wanted = false;
    if (restore_program() != 0) r = -1;
    drop_unwanted_breakpoints();
    if (write_registers() != 0) r = -1;
    if (release && r == 0) {
        if (releaseCPU() != 0) return -1;
        running = false;   // no longer ours to watch
    }
    forget_cache();
    return r;
}

// ---- monitor commands ------------------------------------------------------------------

bool target_in_tool_routine(uint16_t* pc) {
    uint16_t regs[TARGET_REGISTERS];
    uint8_t  word[2];
    if (running || target_get_registers(regs) != 0 || !cpuInToolRoutine(regs[REG_PC])) return false;
    if (target_read(regs[REG_PC], 2, word) != 0 || uint16_t(word[0] | word[1] << 8) != BREAKPOINT_WORD) return false;
    *pc = regs[REG_PC];
    return true;
}

int target_reset() {
    if (write_registers() != 0 || MSP430_Reset(RESET_PUC, 0, 0) != 0) return -1;
    forget_cache();
    uint8_t vector[2];
    if (target_read(RESET_VECTOR, 2, vector) != 0) return -1;
    return target_set_register(REG_PC, uint16_t(vector[0] | vector[1] << 8));
}

int target_after_command() {
    forget_cache();
    if (isInstrLoad() != 0) return stopped(syncCPU());
    uint16_t regs[TARGET_REGISTERS];
    return target_get_registers(regs);
}

// ---- flash loading ---------------------------------------------------------------------

// Every byte of the range in flash.
static bool all_flash(uint32_t address, uint32_t count) {
    if (count == 0 || address + count > MEMORY_SIZE) return false;
    for (uint32_t a = address; a < address + count; a++)
        if (!flash_at(a)) return false;
    return true;
}

// The range covers whole segments: it begins and ends on segment boundaries.
static bool whole_segments(uint32_t address, uint32_t count) {
    for (uint32_t a = address; a < address + count;) {
        uint32_t size = area_of(a)->pageSize;
        if (size == 0 || (a & (size - 1)) != 0) return false;
        a += size;
        if (a > address + count) return false;
    }
    return true;
}

int target_flash_erase(uint32_t address, uint32_t count) {
    // A range that ends inside a segment would erase the rest of it too: the
    // debugger is told no, and nothing is erased.
    if (!all_flash(address, count) || !whole_segments(address, count)) return -1;
    if (flash_work_begin() != 0) return -1;
    int      r = 0;
    uint32_t a = address;
    while (r == 0 && a < address + count) {
        const sMemArea* area = area_of(a);
        uint32_t        size = area->pageSize, start = a & ~(size - 1);
        // A segment loaded anew holds no breakpoint word: its record goes,
        // and its journal entry once it is erased.
        Segment* s = segment_record(uint16_t(start));
        if (s) s->used = false;
        int32_t type = area->areaKind == AREA_KIND_INFO ? ERASE_INFO_PAGE : ERASE_MAIN_PAGE;
        if (MSP430_Erase(type, int32_t(start), int32_t(size)) != 0) r = -1;
        if (s && r == 0) journal_drop(uint16_t(start));
        for (uint32_t e = start; e < start + size; e++) load_erased[e] = r == 0;
        uncache(start, size);
        a = start + size;
    }
    if (flash_work_end() != 0) r = -1;
    return r;
}

// Flash is programmed only where this session erased it: programming over
// old contents would leave neither the old nor the new bytes.
int target_flash_write(uint32_t address, const uint8_t* data, uint32_t count) {
    if (!all_flash(address, count)) return -1;
    for (uint32_t a = address; a < address + count; a++)
        if (!load_erased[a]) return -1;
    memcpy(load_image + address, data, count);
    for (uint32_t a = address; a < address + count; a++) load_set[a] = true;
    return 0;
}

int target_flash_done() {
    int  r    = 0;
    bool work = false;
    for (uint32_t a = 0; a < MEMORY_SIZE;) {
        if (!load_set[a]) {
            a++;
            continue;
        }
        uint32_t end = a;
        while (end < MEMORY_SIZE && load_set[end] && flash_at(end) == flash_at(a) &&
               sMemAreaPointerByArea(end, 1) == sMemAreaPointerByArea(a, 1))
            end++;
        if (!work && flash_work_begin() != 0) return -1;
        work = true;
        if (funcletProgram(uint16_t(a), load_image + a, end - a) != 0 ||
            MSP430_VerifyMem(int32_t(a), int32_t(end - a), load_image + a) != 0) {
            dbg_print(1, "ERROR: gdb_server: flash 0x%04x-0x%04x could not be programmed !\n", a, end - 1);
            r = -1;
        }
        uncache(a, end - a);
        memset(load_erased + a, 0, end - a);   // programmed now: no second load over it without an erase
        a = end;
    }
    memset(load_set, 0, sizeof load_set);
    if (work && flash_work_end() != 0) r = -1;
    return r;
}
