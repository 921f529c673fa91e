// A stand-in for the generic JTAG operations, for unit tests of the CPU layer
// and the library: a small model of the chip's JTAG port (control word and
// status, register port, memory port with its one-shift-late reads, plain data
// registers) that logs every operation. Batches behave as on the USB adapter:
// inside one, instructions answer 0x91 and shifts 0, and the captures arrive in
// the results array of gen_jtag_queue_exec. A back end of the generic layer:
// use_fake_chip() plugs it in, and the real gen_jtag_ operations run on it.
#pragma once
#include "adapter/gen_jtag.h"
#include "adapter/jtag_driver.h"
#include "cpu/cpu_jtag.h"
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

struct FakeChip {
    FakeChip() { cpuForgetInstrLoad(); }   // a fresh chip: nothing is known of its CPU
    // ---- behaviour, set by a test ----
    std::function<uint32_t(int)> id_of_ir_shift;   // captured ID of IR shift number n (from 0); 0x91 if unset
    std::function<std::optional<uint32_t>(uint32_t ir, uint32_t value)> dr_override;
    int  clocks_to_instr_load = 0;       // CTRL_CLOCK words until STAT_INSTR_LOAD shows; -1: never
    bool standby              = false;   // STAT_STANDBY reported ...
    bool wakes_from_standby   = true;    // ... until a CTRL_STOP_CLOCK word, if this is set
    int  polls_to_sync        = 0;       // status captures before STAT_SYNC shows; -1: never
    int  exec_result          = -1;      // forced result of every queue_exec, when not -1
    int  link_status          = 0;       // status of immediate shifts and waits (7: adapter lost)
    bool locked               = false;   // memory port closed: reads give 0, writes are lost
    // ---- state ----
    uint32_t                 ir = BYPASS, ctrl = CTRL_BASE, addr = 0, pending = 0, reg_select = 0;
    uint16_t                 regs[16]      = {};
    uint8_t                  mem[0x10000]  = {};
    uint16_t                 data_reg[256] = {};   // plain 16-bit data registers by instruction
    int                      ir_shifts = 0, clock_words = 0, status_polls = 0;
    bool                     in_batch = false, batch_wrong_id = false, masked = false;
    std::vector<uint32_t>    batch_results;
    std::vector<int>         batch_dr_counts;   // DR shifts of each executed batch
    std::vector<uint32_t>    masked_values;     // values shifted while the traces were masked
    std::vector<std::string> log;

    void add(const char* fmt, uint32_t a, uint32_t b = 0) {
        char text[64];
        snprintf(text, sizeof text, fmt, a, b);
        log.push_back(text);
    }
    int count(const std::string& entry) const {
        int n = 0;
        for (const std::string& e : log) n += e == entry;
        return n;
    }
    bool logged(const std::string& entry) const { return count(entry) > 0; }

    uint16_t status() {
        uint16_t s = 0;
        if (clocks_to_instr_load >= 0 && clock_words >= clocks_to_instr_load) s |= STAT_INSTR_LOAD;
        if (polls_to_sync >= 0 && status_polls++ >= polls_to_sync) s |= STAT_SYNC;
        if (standby) s |= STAT_STANDBY;
        return s;
    }
    void writeControl(uint32_t v) {
        ctrl = v;
        if (v == CTRL_CLOCK) clock_words++;
        if (v == CTRL_STOP_CLOCK && wakes_from_standby) standby = false;
    }
    uint32_t readItem(bool word) {
        if (word) return mem[addr & 0xFFFE] | mem[(addr & 0xFFFE) + 1] << 8;
        return (addr & 1) ? mem[addr] << 8 : mem[addr];
    }
    uint32_t memoryCycle(uint32_t v) {
        bool     word = ctrl == CTRL_READ_WORD || ctrl == CTRL_WRITE_WORD;
        uint32_t step = word ? 2 : 1;
        if (ctrl == CTRL_READ_WORD || ctrl == CTRL_READ_BYTE) {
            uint32_t capture = pending;
            addr             = (addr + step) & 0xFFFF;
            pending          = locked ? 0 : readItem(word);
            return capture;
        }
        if (ctrl == CTRL_WRITE_WORD || ctrl == CTRL_WRITE_BYTE) {
            addr = (addr + step) & 0xFFFF;
            if (locked) return 0;
            if (word) {
                mem[addr & 0xFFFE]       = uint8_t(v);
                mem[(addr & 0xFFFE) + 1] = uint8_t(v >> 8);
            } else {
                mem[addr] = uint8_t((addr & 1) ? v >> 8 : v);
            }
            return 0;
        }
        return pending;   // CTRL_BASE: the last item requested
    }
    uint32_t shiftData(uint32_t v) {
        if (dr_override)
            if (std::optional<uint32_t> r = dr_override(ir, v)) return *r;
        switch (ir) {
        case IR_CTRL_WRITE: writeControl(v); return 0;
        case IR_CTRL_CAPTURE: return status();
        case IR_REG_SELECT: reg_select = v & 15; return 0;
        case IR_REG_READ: return regs[reg_select];
        case IR_REG_WRITE: regs[reg_select] = uint16_t(v); return 0;
        case IR_MEM_ADDR: addr = v & 0xFFFF; return 0;
        case IR_MEM_DATA: return memoryCycle(v);
        case BYPASS: return (v >> 1) & 0x7FFF;
        default: return data_reg[ir & 0xFF];
        }
    }
};

inline FakeChip* chip = nullptr;   // each test creates a fresh one

// ---- the fake chip as a back end of the generic layer ----------------------------------
inline int fake_port_init_result = 0;   // what opening a port gives

inline int fake_open(const char*) {
    chip->add("PORT_INIT", 0);
    return fake_port_init_result;
}
inline void fake_close() { chip->add("CLOSE", 0); }
inline int  fake_init(int supply) {
     chip->add("INIT_ADAPTER %d", supply);
     return 0;
}
// Inside a batch an IR shift answers the JTAG ID at once, like the USB
// adapter's queue; a wrong ID shows in the batch's result.
inline int fake_shift_IR(uint8_t, uint32_t* value) {
    chip->ir = *value & 0xFF;
    chip->add("IR %02x", chip->ir);
    uint32_t id = chip->id_of_ir_shift ? chip->id_of_ir_shift(chip->ir_shifts) : JTAG_ID;
    chip->ir_shifts++;
    if (!chip->in_batch) {
        *value = id;
        return chip->link_status;
    }
    if (id != JTAG_ID) chip->batch_wrong_id = true;
    *value = JTAG_ID;
    return 0;
}
inline int fake_scan_DR(uint8_t, uint32_t* value) {
    chip->add(chip->masked ? "DR ****" : "DR %04x", *value);
    if (chip->masked) chip->masked_values.push_back(*value);
    uint32_t capture = chip->shiftData(*value & 0xFFFF);
    if (chip->in_batch) {
        chip->batch_results.push_back(capture);
        capture = 0;
    }
    *value = capture;
    return 0;
}
inline void fake_mask_data(int on) {
    chip->masked = on;
    chip->add("MASK %d", on);
}
inline int fake_queue_init() {
    chip->in_batch       = true;
    chip->batch_wrong_id = false;
    chip->batch_results.clear();
    return 0;
}
inline int fake_queue_exec(uint32_t* results) {
    chip->in_batch = false;
    chip->batch_dr_counts.push_back(int(chip->batch_results.size()));
    if (results) std::copy(chip->batch_results.begin(), chip->batch_results.end(), results);
    if (chip->exec_result >= 0) return chip->exec_result;
    return chip->batch_wrong_id ? JTAG_WRONG_ID : 0;
}
inline int fake_reset_tap() {
    chip->add("RESET_TAP", 0);
    chip->ir = BYPASS;
    return 0;
}
inline int fake_set_pin(int pin, int level) {
    chip->add("PIN %d=%d", pin, level);
    return 0;
}
inline int fake_get_pin(int, int* level) {
    if (level) *level = 0;
    return 0;
}
inline int fake_usleep(uint32_t us) {
    chip->add("WAIT %u", us);
    return chip->link_status;
}

// An expected log with each "SETTLE" standing for the entries of a 500 ms
// supply settle: 25 adapter waits of 20000 µs.
inline std::vector<std::string> with_settles(std::initializer_list<std::string> entries) {
    std::vector<std::string> log;
    for (const std::string& e : entries) {
        if (e == "SETTLE")
            log.insert(log.end(), 25, "WAIT 20000");
        else
            log.push_back(e);
    }
    return log;
}

inline const JtagDriver fake_driver = {
    .open         = fake_open,
    .close        = fake_close,
    .set_wiring   = nullptr,
    .init         = fake_init,
    .shift_IR     = fake_shift_IR,
    .scan_DR      = fake_scan_DR,
    .shift_DR64   = nullptr,
    .mask_data    = fake_mask_data,
    .queue_init   = fake_queue_init,
    .queue_exec   = fake_queue_exec,
    .reset_tap    = fake_reset_tap,
    .set_pin      = fake_set_pin,
    .get_pin      = fake_get_pin,
    .adapter_wait = fake_usleep,
    .host_wait    = nullptr,
    .open_error   = nullptr,
    .link_lost    = nullptr,
    .clocks       = nullptr,
    .pin_levels   = nullptr,
    .pin_count    = 0,
    .name         = "the fake chip",
};

// Makes the fake chip the open back end: every later port init opens it too.
inline void use_fake_chip() {
    gen_jtag_set_driver_override(&fake_driver);
    gen_jtag_port_init("fake");
    chip->log.clear();
}
