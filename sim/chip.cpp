// The chip: supply and reset, virtual time for its CPUs, and what each JTAG
// instruction captures and updates (control word and status, register port,
// memory port, CPU release and selection, identification, access signature,
// EEM control). The memory map and the flash controller are in flash.cpp.
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "sim/chip_internal.h"

// Control word bits (IR_CTRL_WRITE). Every word the host writes has CTRL_JTAG;
// without it JTAG does not drive the CPU's control signals and nothing acts.
constexpr uint16_t CTRL_JTAG      = 0x0020;
constexpr uint16_t CTRL_PUC_BIT   = 0x0010;   // power-up clear (acts once per write)
constexpr uint16_t CTRL_CLOCK_BIT = 0x0800;   // one clock of a stopped CPU
constexpr uint16_t CTRL_STOP_BIT  = 0x8000;   // stop request, latched until release
constexpr uint16_t CTRL_MEM_CYCLE = 0x010C;   // all three: data shifts make memory cycles
constexpr uint16_t CTRL_MEM_WRITE = 0x0201;   // both: the cycles write
constexpr uint16_t CTRL_MEM_BYTE  = 0x0002;   // 8-bit cycles

constexpr uint16_t RAM_START        = 0x1000;
constexpr uint16_t RAM_END          = 0x1FFF;
constexpr uint16_t PERIPH_END       = 0x0FFF;
constexpr uint16_t FLASH_BASE       = 0x8000;
constexpr uint8_t  PUC_CLOCKS       = 2;        // clock words from a reset to the first instruction load
constexpr uint64_t TWO_CPU_SLICE_NS = 100000;   // two released CPUs take turns this long

// ---- bus --------------------------------------------------------------------------

uint64_t chip_bus_now(const SimChip* c) {
    if (!c->running) return c->now_ns;
    return c->run_base_ns + (c->running->core.cycles - c->run_base_cycles) * SIM_NS_PER_CYCLE;
}

static uint16_t mem_read(const SimChip* c, uint16_t addr, int byte) {
    if (byte) return c->mem[addr];
    const uint16_t a = addr & 0xFFFE;
    return uint16_t(c->mem[a] | (c->mem[a + 1] << 8));
}

static void mem_write(SimChip* c, uint16_t addr, uint16_t v, int byte) {
    if (byte) {
        c->mem[addr] = uint8_t(v);
        return;
    }
    const uint16_t a = addr & 0xFFFE;
    c->mem[a]        = uint8_t(v);
    c->mem[a + 1]    = uint8_t(v >> 8);
}

// Peripherals below 0x1000 are plain registers except the flash controller;
// 0x2000-0x7FFF holds nothing.
uint16_t chip_bus_read(SimChip* c, uint16_t addr, int byte) {
    const uint64_t now = chip_bus_now(c);
    if (addr <= PERIPH_END)
        return flash_is_controller(addr) ? flash_ctl_read(c, addr, byte, now) : mem_read(c, addr, byte);
    if (addr <= RAM_END) return mem_read(c, addr, byte);
    if (addr < FLASH_BASE) return vacant_value(addr, byte);
    return flash_read(c, addr, byte, now);
}

void chip_bus_write(SimChip* c, uint16_t addr, uint16_t value, int byte) {
    const uint64_t now = chip_bus_now(c);
    if (addr <= PERIPH_END) {
        if (flash_is_controller(addr))
            flash_ctl_write(c, addr, value, byte, now);
        else
            mem_write(c, addr, value, byte);
    } else if (addr <= RAM_END) {
        mem_write(c, addr, value, byte);
    } else if (addr >= FLASH_BASE) {
        flash_cpu_write(c, addr, value, byte, now);
    }
}

uint16_t chip_jtag_read(SimChip* c, uint16_t addr, int byte) { return chip_bus_read(c, addr, byte); }

// Flash is written only by code running on the chip: JTAG cycles to it are lost.
void chip_jtag_write(SimChip* c, uint16_t addr, uint16_t value, int byte) {
    if (addr < FLASH_BASE) chip_bus_write(c, addr, value, byte);
}

static uint16_t hook_read(void* ctx, uint16_t addr, int byte) {
    SimCpu* p = static_cast<SimCpu*>(ctx);
    return chip_bus_read(p->chip, addr, byte);
}

static void hook_write(void* ctx, uint16_t addr, uint16_t value, int byte) {
    SimCpu* p = static_cast<SimCpu*>(ctx);
    chip_bus_write(p->chip, addr, value, byte);
}

// ---- CPUs and time ---------------------------------------------------------------

static bool cpu_runnable(const SimChip* c, const SimCpu* p) {
    return c->powered && !c->rst_low && !p->halted && p->core.state == CPU_EXECUTING;
}

static void reset_cpu(SimChip* c, SimCpu* p) {
    p->past_instructions += p->core.instructions;
    p->past_cycles += p->core.cycles;
    cpu_reset(&p->core);
    p->time_ns = c->now_ns;
}

static void run_cpu(SimChip* c, SimCpu* p, uint64_t until_ns) {
    uint64_t budget = (until_ns - p->time_ns + SIM_NS_PER_CYCLE - 1) / SIM_NS_PER_CYCLE;
    if (budget > c->cpu_cycle_budget) budget = c->cpu_cycle_budget;
    uint64_t spent = 0;
    if (budget > 0) {
        c->running         = p;
        c->run_base_ns     = p->time_ns;
        c->run_base_cycles = p->core.cycles;
        spent              = cpu_run(&p->core, budget);
        c->running         = nullptr;
        c->cpu_cycle_budget -= spent < c->cpu_cycle_budget ? spent : c->cpu_cycle_budget;
    }
    p->time_ns += spent * SIM_NS_PER_CYCLE;
    // A CPU that stopped executing, or whose budget is spent, waits out the time.
    if ((spent == 0 || c->cpu_cycle_budget == 0) && p->time_ns < until_ns) p->time_ns = until_ns;
}

// Runs every released CPU up to the chip's time; two CPUs take turns.
void chip_sync(SimChip* c) {
    for (;;) {
        SimCpu* next = nullptr;
        for (int i = 0; i < c->ncpus; i++) {
            SimCpu* p = &c->cpu[i];
            if (!cpu_runnable(c, p)) {
                if (p->time_ns < c->now_ns) p->time_ns = c->now_ns;
            } else if (p->time_ns < c->now_ns && (!next || p->time_ns < next->time_ns)) {
                next = p;
            }
        }
        if (!next) break;
        uint64_t until = c->now_ns;
        if (c->ncpus > 1 && until - next->time_ns > TWO_CPU_SLICE_NS) until = next->time_ns + TWO_CPU_SLICE_NS;
        run_cpu(c, next, until);
    }
    if (c->powered) flash_poll(c, c->now_ns);
}

void chip_advance(SimChip* c, uint64_t ns) {
    c->now_ns += ns;
    chip_sync(c);
}

void chip_advance_to(SimChip* c, uint64_t ns) {
    if (ns > c->now_ns) c->now_ns = ns;
    chip_sync(c);
}

uint64_t chip_cpu_instructions(const SimChip* c) {
    uint64_t n = 0;
    for (int i = 0; i < c->ncpus; i++) n += c->cpu[i].past_instructions + c->cpu[i].core.instructions;
    return n;
}

uint64_t chip_cpu_cycles(const SimChip* c) {
    uint64_t n = 0;
    for (int i = 0; i < c->ncpus; i++) n += c->cpu[i].past_cycles + c->cpu[i].core.cycles;
    return n;
}

// ---- supply and reset ----------------------------------------------------------

// RAM holds no defined value after power-up; a fixed pattern per power-up keeps
// runs repeatable while no host can rely on zeros.
static void fill_ram_after_power_up(SimChip* c) {
    uint32_t x = 0x6410B5u ^ (c->power_ups * 0x9E3779B9u);
    for (uint32_t a = RAM_START; a <= RAM_END; a++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c->mem[a] = uint8_t(x >> 11);
    }
}

static void release_hold(SimCpu* p) {
    p->halted        = false;
    p->stop_latched  = false;
    p->to_instr_load = 0;
}

void chip_set_power(SimChip* c, bool on) {
    if (on == c->powered) return;
    chip_sync(c);
    if (!on) {
        c->powered       = false;
        c->flash.op.kind = FLASH_OP_NONE;   // an erase or program cut short does nothing
        c->drives_data   = 0;
        return;
    }
    c->powered = true;
    c->power_ups++;
    tap_power_up(&c->tap);
    c->slot        = 0;
    c->drives_data = 0;
    memset(c->mem, 0, PERIPH_END + 1);
    fill_ram_after_power_up(c);
    flash_reset(c);
    c->select_mask = 1;
    c->reg_select  = 0;
    c->mem_addr    = 0;
    c->mem_latch   = 0;
    c->emex_phase  = 0;
    c->emex_addr   = 0;
    memset(c->eem, 0, sizeof c->eem);
    memset(c->sig_in, 0, sizeof c->sig_in);
    c->sig_written = 0;
    c->unlocked    = !c->lock;
    for (int i = 0; i < c->ncpus; i++) {
        release_hold(&c->cpu[i]);
        c->cpu[i].ctrl = 0;
        reset_cpu(c, &c->cpu[i]);
    }
}

// RST low holds the CPUs in reset (the JTAG stop is dropped) and resets the
// flash controller; releasing it starts the CPUs from the reset vector.
void chip_set_reset(SimChip* c, bool asserted) {
    if (asserted == c->rst_low) return;
    chip_sync(c);
    c->rst_low = asserted;
    if (!c->powered) return;
    if (asserted) {
        flash_reset(c);
        for (int i = 0; i < c->ncpus; i++) release_hold(&c->cpu[i]);
    } else {
        for (int i = 0; i < c->ncpus; i++) reset_cpu(c, &c->cpu[i]);
    }
}

// ---- control word and status ---------------------------------------------------

static SimCpu* first_selected(SimChip* c) {
    for (int i = 0; i < c->ncpus; i++)
        if (c->select_mask & (1u << i)) return &c->cpu[i];
    return nullptr;
}

static bool selected(const SimChip* c, int i) { return (c->select_mask & (1u << i)) != 0; }

// A stop is taken at the next instruction boundary (the chip's time has just
// been caught up, so that is now), except in standby, where the CPU's clock is
// off until the wake pulse. A CPU stopped while running usually sits inside an
// instruction and needs one to three clock words to reach instruction load.
static void take_stop(SimChip* c, SimCpu* p, bool woken) {
    if (c->faults.no_sync || !c->powered || c->rst_low || p->core.state == CPU_LOW_POWER) return;
    p->halted = true;
    if (woken || p->core.state == CPU_FAULT)
        p->to_instr_load = 1;
    else
        p->to_instr_load = uint8_t(1 + p->core.cycles % 3);
}

static void write_control(SimChip* c, SimCpu* p, uint16_t w) {
    p->ctrl = w;
    if (!(w & CTRL_JTAG) || !c->powered || c->rst_low) return;
    const bool was_halted = p->halted;
    if (w & CTRL_PUC_BIT) {
        flash_reset(c);
        reset_cpu(c, p);
    }
    bool woken = false;
    if (w & CTRL_STOP_BIT) {
        p->stop_latched = true;
        if ((w & CTRL_CLOCK_BIT) && !p->halted && p->core.state == CPU_LOW_POWER) {
            cpu_wake(&p->core);
            woken = true;
        }
    }
    if (p->stop_latched && !p->halted) take_stop(c, p, woken);
    if (p->halted && (w & CTRL_PUC_BIT))
        p->to_instr_load = PUC_CLOCKS;
    else if (p->halted && was_halted && (w & CTRL_CLOCK_BIT) && p->to_instr_load > 0)
        p->to_instr_load--;
}

uint16_t chip_status(SimChip* c) {
    SimCpu* p = first_selected(c);
    if (!p || !c->powered || c->rst_low) return 0;
    if (p->halted) return uint16_t(STAT_SYNC | (p->to_instr_load == 0 ? STAT_INSTR_LOAD : 0));
    return p->core.state == CPU_LOW_POWER ? STAT_STANDBY : 0;
}

// Lets a stopped CPU run. From elsewhere than instruction load it simply goes
// on with the instruction it sits in; the host tests instruction load first.
static void release_cpu(SimChip* c, SimCpu* p) {
    if (!p->halted) {
        p->stop_latched = false;
        return;
    }
    release_hold(p);
    p->time_ns = c->now_ns;
    c->stats.releases++;
    const uint16_t pc = p->core.r[0];
    if (pc >= RAM_START && pc <= RAM_END) c->stats.funclet_runs++;
}

// ---- memory port -----------------------------------------------------------------
// The address register is pre-decremented by the host: every data shift first
// steps it by the access size, then makes one cycle there. A read cycle fills
// the data latch that the next data shift captures; an 8-bit read puts the byte
// in the half of its address's parity, the other half 0; an 8-bit write takes
// the byte from that half. While the chip is locked no cycle reaches memory:
// reads give 0 and writes are lost.

static void memory_cycle(SimChip* c, uint16_t v) {
    SimCpu* p = first_selected(c);
    if (!p || !p->halted) return;
    const uint16_t w     = p->ctrl;
    const uint16_t write = w & CTRL_MEM_WRITE;
    if (!(w & CTRL_JTAG) || (w & CTRL_MEM_CYCLE) != CTRL_MEM_CYCLE || (write != 0 && write != CTRL_MEM_WRITE)) return;
    const int byte = (w & CTRL_MEM_BYTE) ? 1 : 0;
    c->mem_addr    = uint16_t(c->mem_addr + (byte ? 1 : 2));
    if (p->to_instr_load == 0)
        p->to_instr_load = 1;   // the CPU's bus was lent to JTAG: one clock back to instruction load
    const uint16_t a = c->mem_addr;
    if (!c->unlocked) {
        if (!write) c->mem_latch = 0;
        return;
    }
    if (write) {
        chip_jtag_write(c, a, byte ? uint16_t((a & 1) ? v >> 8 : v & 0xFF) : v, byte);
        return;
    }
    const uint16_t r = chip_jtag_read(c, a, byte);
    c->mem_latch     = byte ? uint16_t((a & 1) ? r << 8 : r) : r;
}

// ---- signature and EEM -----------------------------------------------------------

// The four words count only in the order W0, W1, W2, W3; a right set opens the
// memory port until the supply goes off.
static void signature_word(SimChip* c, int k, uint16_t v) {
    if (k == 0) c->sig_written = 0;
    c->sig_in[k]   = v;
    c->sig_written = uint8_t(c->sig_written | (1u << k));
    if (k != 3) return;
    if (c->sig_written == 0x0F && memcmp(c->sig_in, c->signature, sizeof c->sig_in) == 0) c->unlocked = true;
    c->sig_written = 0;
    memset(c->sig_in, 0, sizeof c->sig_in);
}

// EMEX access: after the instruction, a data shift gives the register address
// (even: write, odd: read), the next one the data; then an address again.
static void emex_word(SimChip* c, uint16_t v) {
    if (c->emex_phase == 0) {
        c->emex_addr  = uint8_t(v);
        c->emex_phase = 1;
        return;
    }
    if (!(c->emex_addr & 1)) c->eem[(c->emex_addr >> 1) & 0x7F] = v;
    c->emex_phase = 0;
}

// ---- instruction logic -------------------------------------------------------------

int chip_dr_width(uint8_t ir) {
    switch (ir) {
    case IR_CPU_VERSION:
    case IR_CTRL_WRITE:
    case IR_CTRL_CAPTURE:
    case IR_MEM_ADDR:
    case IR_MEM_DATA:
    case IR_REG_SELECT:
    case IR_REG_WRITE:
    case IR_REG_READ:
    case IR_EMEX_DATA_EXCHANGE:
    case IR_CPU_SELECT:
    case 0x20:
    case 0x21:
    case 0x22:
    case 0x23:
    case 0xF0:
    case 0xF1:
    case 0xF2:
    case 0xF3: return 16;
    default: return 1;   // BYPASS, IR_CPU_RELEASE and every unknown code
    }
}

uint8_t chip_capture_ir(SimChip* c) { return c->faults.jtag_id >= 0 ? uint8_t(c->faults.jtag_id) : JTAG_ID; }

uint16_t chip_capture_dr(SimChip* c, uint8_t ir) {
    SimCpu* p = first_selected(c);
    switch (ir) {
    case IR_CPU_VERSION: return p ? c->cpu_version : 0;
    case IR_CTRL_WRITE: return p ? p->ctrl : 0;
    case IR_CTRL_CAPTURE: chip_sync(c); return chip_status(c);
    case IR_MEM_ADDR: return c->mem_addr;
    case IR_MEM_DATA: return c->mem_latch;
    case IR_REG_SELECT: return c->reg_select;
    case IR_REG_WRITE:
    case IR_REG_READ:
        chip_sync(c);   // a running CPU shows where it is now
        return p ? cpu_get_reg(&p->core, c->reg_select) : 0;
    case IR_EMEX_DATA_EXCHANGE: return c->emex_phase ? c->eem[(c->emex_addr >> 1) & 0x7F] : 0;
    case IR_CPU_SELECT: return c->select_mask;
    case 0x20:
    case 0x21:
    case 0x22:
    case 0x23: {
        const int k = (ir - IR_DEVICE_ID_0) * 2;
        return uint16_t(uint8_t(c->name[k]) | (uint8_t(c->name[k + 1]) << 8));
    }
    default: return 0;   // the signature registers read nothing back
    }
}

void chip_update_dr(SimChip* c, uint8_t ir, uint16_t v) {
    switch (ir) {
    case IR_CTRL_WRITE:
        chip_sync(c);
        for (int i = 0; i < c->ncpus; i++)
            if (selected(c, i)) write_control(c, &c->cpu[i], v);
        break;
    case IR_MEM_ADDR: c->mem_addr = v; break;
    case IR_MEM_DATA: memory_cycle(c, v); break;
    case IR_REG_SELECT: c->reg_select = uint8_t(v & 0x0F); break;
    case IR_REG_WRITE:
        // Registers take writes only from a stopped CPU.
        for (int i = 0; i < c->ncpus; i++)
            if (selected(c, i) && c->cpu[i].halted) cpu_set_reg(&c->cpu[i].core, c->reg_select, v);
        break;
    case IR_EMEX_DATA_EXCHANGE: emex_word(c, v); break;
    case IR_CPU_SELECT: c->select_mask = v; break;
    case 0xF0:
    case 0xF1:
    case 0xF2:
    case 0xF3: signature_word(c, ir - IR_SIGNATURE_0, v); break;
    default: break;
    }
}

void chip_update_ir(SimChip* c, uint8_t ir) {
    if (ir == IR_EMEX_DATA_EXCHANGE) {
        c->emex_phase = 0;
    } else if (ir == IR_CPU_RELEASE) {
        chip_sync(c);
        for (int i = 0; i < c->ncpus; i++)
            if (selected(c, i)) release_cpu(c, &c->cpu[i]);
    }
}

// ---- set-up and flash image -------------------------------------------------------

void chip_init(SimChip* c, const SimOptions* o) {
    *c = SimChip{};
    memset(c->name, 0, sizeof c->name);
    memcpy(c->name, o->chip_name, strnlen(o->chip_name, sizeof c->name));
    c->ncpus       = o->cpus == 2 ? 2 : 1;
    c->cpu_version = uint16_t(o->cpu_version);
    memcpy(c->signature, o->signature, sizeof c->signature);
    c->lock             = o->lock;
    c->wires            = o->wires == 2 ? 2 : 4;
    c->faults           = o->faults;
    c->select_mask      = 1;
    c->cpu_cycle_budget = ~uint64_t(0);
    tap_power_up(&c->tap);
    memset(c->mem + FLASH_BASE, 0xFF, SIM_MAIN_SIZE);
    memset(c->info, 0xFF, sizeof c->info);
    for (int page = 0; page < 0x80; page++) {
        const bool plain      = page <= (RAM_END >> 8) && page != 0x01;   // page 0x01 holds the flash controller
        c->direct_read[page]  = plain;
        c->direct_write[page] = plain;
    }
    flash_reset(c);
    for (int i = 0; i < 2; i++) {
        SimCpu* p   = &c->cpu[i];
        p->chip     = c;
        p->core.bus = Msp430Bus{c->mem, c->direct_read, c->direct_write, p, hook_read, hook_write};
        cpu_reset(&p->core);
    }
}

int chip_load_flash(SimChip* c, const char* path) {
    FILE* f = fopen(path, "rb");
    if (!f) return 1;
    std::vector<uint8_t> image(SIM_MAIN_SIZE + SIM_INFO_SIZE + 1);
    const size_t         n   = fread(image.data(), 1, image.size(), f);
    const bool           bad = ferror(f) != 0;
    fclose(f);
    if (bad || n != SIM_MAIN_SIZE + SIM_INFO_SIZE) return -1;
    memcpy(c->mem + FLASH_BASE, image.data(), SIM_MAIN_SIZE);
    memcpy(c->info, image.data() + SIM_MAIN_SIZE, SIM_INFO_SIZE);
    return 0;
}

// Written beside the file and renamed over it, so that a crash leaves the old image.
int chip_save_flash(const SimChip* c, const char* path) {
    char tmp[4096];
    if (snprintf(tmp, sizeof tmp, "%s.tmp", path) >= int(sizeof tmp)) return -1;
    FILE* f = fopen(tmp, "wb");
    if (!f) return -1;
    bool ok = fwrite(c->mem + FLASH_BASE, 1, SIM_MAIN_SIZE, f) == SIM_MAIN_SIZE;
    ok      = ok && fwrite(c->info, 1, SIM_INFO_SIZE, f) == SIM_INFO_SIZE;
    ok      = (fclose(f) == 0) && ok;
    // std::filesystem::rename replaces an existing image on every system
    // (rename(3) of the C runtime refuses to on Windows).
    std::error_code error;
    if (ok) std::filesystem::rename(tmp, path, error);
    if (!ok || error) {
        remove(tmp);
        return -1;
    }
    return 0;
}
