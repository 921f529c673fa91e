// The flash memory and its controller: main array at 0x8000-0xFFFF, the 2 KiB
// information array reached through 0x8000-0x87FF when the FLASH mode register
// selects it, and the keyed controller words 0x01C0-0x01D0 that program and
// erase them with a busy time. Written only by code running on the chip.
#include <cstring>

#include "sim/chip_internal.h"

// Controller words (bus addresses). Writes need the key in the high byte;
// reads show 0x96 there.
constexpr uint16_t FCTL_CONTROL1  = 0x01C0;   // 0xA5FF while programming or erasing
constexpr uint16_t FCTL_CONTROL2  = 0x01C2;   // 0xA5FF while programming or erasing
constexpr uint16_t FCTL_MODE      = 0x01C4;   // FLASH mode register
constexpr uint16_t FCTL_STATUS    = 0x01C6;   // bit 0: busy
constexpr uint16_t FCTL_SPARE     = 0x01C8;   // 0x01C8, 0x01CA, 0x01CC: plain keyed words
constexpr uint16_t FCTL_BURST     = 0x01CE;   // burst length minus 1
constexpr uint16_t FCTL_CLOCK     = 0x01D0;   // flash clock selection
constexpr uint16_t FCTL_LAST      = 0x01D1;
constexpr uint8_t  FLASH_KEY      = 0xA5;
constexpr uint8_t  FLASH_READ_KEY = 0x96;
constexpr uint8_t  FLASH_BUSY     = 0x01;
constexpr uint8_t  CONTROL_ENABLE = 0xFF;

// FLASH mode register, low byte.
constexpr uint8_t MODE_READ_MAIN      = 0x01;
constexpr uint8_t MODE_READ_INFO      = 0x02;
constexpr uint8_t MODE_PROGRAM_MAIN   = 0x04;
constexpr uint8_t MODE_PROGRAM_INFO   = 0x08;
constexpr uint8_t MODE_ERASE_MAIN_SEG = 0x10;
constexpr uint8_t MODE_ERASE_INFO_SEG = 0x20;
constexpr uint8_t MODE_ERASE_MAIN     = 0x40;

constexpr uint16_t FLASH_BASE      = 0x8000;
constexpr uint16_t INFO_WINDOW_END = 0x8800;   // first address past the information window
constexpr uint16_t SEGMENT_SIZE    = 512;

// Operation times.
constexpr uint64_t PROGRAM_NS       = 40000;      // one word or byte
constexpr uint64_t ERASE_SEGMENT_NS = 10000000;   // one 512-byte segment
constexpr uint64_t ERASE_MAIN_NS    = 40000000;   // the whole main array
constexpr uint64_t NEVER            = ~uint64_t(0);

static bool info_window(const SimChip* c) {
    const uint8_t m = c->flash.mode;
    return m == MODE_READ_INFO || m == MODE_PROGRAM_INFO || m == MODE_ERASE_INFO_SEG;
}

static uint8_t* array_of(SimChip* c, int info) { return info ? c->info : c->mem + FLASH_BASE; }

bool flash_busy(const SimChip* c) { return c->flash.op.kind != FLASH_OP_NONE; }

bool flash_is_controller(uint16_t addr) { return addr >= FCTL_CONTROL1 && addr <= FCTL_LAST; }

// True when a bit of the main array's 256-byte page reads inverted.
static bool page_has_flipped_bit(const SimChip* c, int page) {
    for (int i = 0; i < c->faults.n_flipped; i++)
        if (!c->faults.flipped[i].info && (FLASH_BASE + c->faults.flipped[i].offset) >> 8 == page) return true;
    return false;
}

// The CPU reads flash pages straight from memory only while they show the main
// array and no operation runs (a busy flash reads as 0x3FFF), and where no bit
// reads inverted.
void flash_update_pages(SimChip* c) {
    const bool busy = flash_busy(c);
    const bool info = info_window(c);
    for (int page = FLASH_BASE >> 8; page < 0x100; page++)
        c->direct_read[page] =
            !busy && !(info && page < (INFO_WINDOW_END >> 8)) && !page_has_flipped_bit(c, page);
}

void flash_reset(SimChip* c) {
    SimFlashCtl* f = &c->flash;
    f->ctl1        = 0;
    f->ctl2        = 0;
    f->mode        = MODE_READ_MAIN;
    f->status      = 0;
    memset(f->spare, 0, sizeof f->spare);
    f->burst   = 0x1F;
    f->clock   = 0;
    f->op.kind = FLASH_OP_NONE;
    flash_update_pages(c);
}

// The bits of the byte at `offset` that read inverted.
static uint8_t flipped_bits(const SimChip* c, int info, uint16_t offset) {
    uint8_t bits = 0;
    for (int i = 0; i < c->faults.n_flipped; i++) {
        const SimStuckBit& s = c->faults.flipped[i];
        if (s.info == info && s.offset == offset) bits = uint8_t(bits | (1u << s.bit));
    }
    return bits;
}

static uint8_t stuck_ones(const SimChip* c, int info, uint16_t offset) {
    uint8_t ones = 0;
    for (int i = 0; i < c->faults.n_stuck; i++) {
        const SimStuckBit& s = c->faults.stuck[i];
        if (s.info == info && s.offset == offset) ones = uint8_t(ones | (1u << s.bit));
    }
    return ones;
}

// Programming only clears bits; a stuck bit stays 1.
static void program_byte(SimChip* c, int info, uint16_t offset, uint8_t v) {
    uint8_t* a = array_of(c, info);
    a[offset]  = uint8_t((a[offset] & v) | stuck_ones(c, info, offset));
}

// Erases `size` bytes from `offset` of an array; a word that cannot be erased
// keeps what it holds.
static void erase_bytes(SimChip* c, int info, uint16_t offset, uint32_t size) {
    uint8_t*         a = array_of(c, info);
    uint8_t          kept[SIM_MAX_STUCK_BITS][2];
    const SimFaults& f   = c->faults;
    auto             hit = [&](int i) {
        return f.erase_stuck[i].info == info && f.erase_stuck[i].offset >= offset &&
               f.erase_stuck[i].offset < offset + size;
    };
    for (int i = 0; i < f.n_erase_stuck; i++)
        if (hit(i)) memcpy(kept[i], a + f.erase_stuck[i].offset, 2);
    memset(a + offset, 0xFF, size);
    for (int i = 0; i < f.n_erase_stuck; i++)
        if (hit(i)) memcpy(a + f.erase_stuck[i].offset, kept[i], 2);
}

static void finish_operation(SimChip* c) {
    const SimFlashOp& op = c->flash.op;
    switch (op.kind) {
    case FLASH_OP_PROGRAM:
        program_byte(c, op.info, op.offset, uint8_t(op.value));
        if (!op.byte) program_byte(c, op.info, uint16_t(op.offset + 1), uint8_t(op.value >> 8));
        break;
    case FLASH_OP_SEGMENT: erase_bytes(c, op.info, op.offset, SEGMENT_SIZE); break;
    case FLASH_OP_MASS: erase_bytes(c, 0, 0, SIM_MAIN_SIZE); break;
    default: break;
    }
    c->flash.op.kind = FLASH_OP_NONE;
    flash_update_pages(c);
}

void flash_poll(SimChip* c, uint64_t now_ns) {
    if (c->flash.op.kind != FLASH_OP_NONE && now_ns >= c->flash.op.done_ns) finish_operation(c);
}

static void start_operation(SimChip* c, uint8_t kind, int info, uint16_t offset, uint64_t duration, uint64_t now) {
    SimFlashOp* op = &c->flash.op;
    op->kind       = kind;
    op->info       = uint8_t(info);
    op->offset     = offset;
    op->done_ns    = c->faults.flash_busy ? NEVER : now + duration;
    if (kind == FLASH_OP_PROGRAM)
        c->stats.flash_programs++;
    else
        c->stats.flash_erases++;
    flash_update_pages(c);
}

// The spare word at an even controller address, or null where there is none.
static uint8_t* spare_word(SimFlashCtl* f, uint16_t addr) {
    const unsigned k = unsigned(addr - FCTL_SPARE) / 2;
    if (addr < FCTL_SPARE || (addr & 1) || k >= sizeof f->spare) return nullptr;
    return &f->spare[k];
}

// `addr` is even: a word access ignores bit 0 of its address.
static uint8_t register_low(SimChip* c, uint16_t addr) {
    SimFlashCtl* f = &c->flash;
    switch (addr) {
    case FCTL_CONTROL1: return f->ctl1;
    case FCTL_CONTROL2: return f->ctl2;
    case FCTL_MODE: return f->mode;
    case FCTL_STATUS: return uint8_t(f->status | (flash_busy(c) ? FLASH_BUSY : 0));
    case FCTL_BURST: return f->burst;
    case FCTL_CLOCK: return f->clock;
    default: {
        const uint8_t* spare = spare_word(f, addr);
        return spare ? *spare : 0;
    }
    }
}

uint16_t flash_ctl_read(SimChip* c, uint16_t addr, int byte, uint64_t now_ns) {
    flash_poll(c, now_ns);
    const uint8_t low = register_low(c, addr & 0xFFFE);
    if (byte) return (addr & 1) ? FLASH_READ_KEY : low;
    return uint16_t((FLASH_READ_KEY << 8) | low);
}

// A write without the key (every byte write) changes nothing. A word write to an
// odd address writes the word below it, as on the rest of the bus.
void flash_ctl_write(SimChip* c, uint16_t addr, uint16_t value, int byte, uint64_t now_ns) {
    flash_poll(c, now_ns);
    if (byte || (value >> 8) != FLASH_KEY) return;
    SimFlashCtl*  f   = &c->flash;
    const uint8_t low = uint8_t(value);
    switch (addr & 0xFFFE) {
    case FCTL_CONTROL1: f->ctl1 = low; break;
    case FCTL_CONTROL2: f->ctl2 = low; break;
    case FCTL_MODE:
        f->mode = low;
        flash_update_pages(c);
        break;
    case FCTL_STATUS: f->status = uint8_t(low & ~FLASH_BUSY); break;
    case FCTL_BURST: f->burst = low; break;
    case FCTL_CLOCK: f->clock = low; break;
    default:
        if (uint8_t* spare = spare_word(f, uint16_t(addr & 0xFFFE))) *spare = low;
        break;
    }
}

uint16_t flash_read(SimChip* c, uint16_t addr, int byte, uint64_t now_ns) {
    flash_poll(c, now_ns);
    if (flash_busy(c)) return vacant_value(addr, byte);
    const uint16_t a      = byte ? addr : uint16_t(addr & 0xFFFE);
    const int      info   = a < INFO_WINDOW_END && info_window(c);
    const uint8_t* p      = info ? c->info + (a - FLASH_BASE) : c->mem + a;
    const uint16_t offset = uint16_t(a - FLASH_BASE);
    const uint8_t  low    = uint8_t(p[0] ^ flipped_bits(c, info, offset));
    if (byte) return low;
    return uint16_t(low | (p[1] ^ flipped_bits(c, info, uint16_t(offset + 1))) << 8);
}

// A CPU write to flash acts by the FLASH mode: it programs the word or byte,
// or starts the erase of the segment it falls in (or of the whole main array).
// Writes while busy, with the control words not enabled, outside the array the
// mode selects, or in a read mode change nothing.
void flash_cpu_write(SimChip* c, uint16_t addr, uint16_t value, int byte, uint64_t now_ns) {
    flash_poll(c, now_ns);
    const SimFlashCtl* f = &c->flash;
    if (flash_busy(c) || f->ctl1 != CONTROL_ENABLE || f->ctl2 != CONTROL_ENABLE) return;
    const bool     in_window = addr < INFO_WINDOW_END;
    const uint16_t a         = byte ? addr : uint16_t(addr & 0xFFFE);
    const uint16_t offset    = uint16_t(a - FLASH_BASE);
    const uint16_t segment   = uint16_t(offset & ~(SEGMENT_SIZE - 1));
    switch (f->mode) {
    case MODE_PROGRAM_INFO:
        if (!in_window) return;
        [[fallthrough]];
    case MODE_PROGRAM_MAIN:
        c->flash.op.value = value;
        c->flash.op.byte  = uint8_t(byte);
        start_operation(c, FLASH_OP_PROGRAM, f->mode == MODE_PROGRAM_INFO, offset, PROGRAM_NS, now_ns);
        break;
    case MODE_ERASE_INFO_SEG:
        if (in_window) start_operation(c, FLASH_OP_SEGMENT, 1, segment, ERASE_SEGMENT_NS, now_ns);
        break;
    case MODE_ERASE_MAIN_SEG: start_operation(c, FLASH_OP_SEGMENT, 0, segment, ERASE_SEGMENT_NS, now_ns); break;
    case MODE_ERASE_MAIN: start_operation(c, FLASH_OP_MASS, 0, 0, ERASE_MAIN_NS, now_ns); break;
    default: break;
    }
}
