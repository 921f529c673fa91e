// A stand-in for the generic JTAG operations, for unit tests of the CPU layer
// and the library: a small model of the chip's JTAG port (control word and
// status, register port, memory port with its one-shift-late reads, plain data
// registers) that logs every operation. Batches behave as on the USB adapter:
// inside one, instructions answer 0x91 and shifts 0, and the captures arrive in
// the results array of gen_jtag_queue_exec. Include it in exactly one test file
// of a program; it defines the gen_jtag_ functions.
#pragma once
#include "adapter/gen_jtag.h"
#include "cpu/cpu_jtag.h"
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct FakeChip {
    // ---- behaviour, set by a test ----
    std::function<uint32_t(int)> id_of_ir_shift;   // captured ID of IR shift number n (from 0); 0x91 if unset
    std::function<std::optional<uint32_t>(uint32_t ir, uint32_t value)> dr_override;
    int  clocks_to_instr_load = 0;   // CTRL_CLOCK words until STAT_INSTR_LOAD shows; -1: never
    bool standby = false;            // STAT_STANDBY reported ...
    bool wakes_from_standby = true;  // ... until a CTRL_STOP_CLOCK word, if this is set
    int  polls_to_sync = 0;          // status captures before STAT_SYNC shows; -1: never
    int  exec_result = -1;           // forced result of every queue_exec, when not -1
    int  link_status = 0;            // status of immediate shifts and waits (7: adapter lost)
    bool locked = false;             // memory port closed: reads give 0, writes are lost
    // ---- state ----
    uint32_t ir = BYPASS, ctrl = CTRL_BASE, addr = 0, pending = 0, reg_select = 0;
    uint16_t regs[16] = {};
    uint8_t  mem[0x10000] = {};
    uint16_t data_reg[256] = {};     // plain 16-bit data registers by instruction
    int  ir_shifts = 0, clock_words = 0, status_polls = 0;
    bool in_batch = false, batch_wrong_id = false, masked = false;
    std::vector<uint32_t> batch_results;
    std::vector<int> batch_dr_counts;   // DR shifts of each executed batch
    std::vector<uint32_t> masked_values;   // values shifted while the traces were masked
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
        bool word = ctrl == CTRL_READ_WORD || ctrl == CTRL_WRITE_WORD;
        uint32_t step = word ? 2 : 1;
        if (ctrl == CTRL_READ_WORD || ctrl == CTRL_READ_BYTE) {
            uint32_t capture = pending;
            addr = (addr + step) & 0xFFFF;
            pending = locked ? 0 : readItem(word);
            return capture;
        }
        if (ctrl == CTRL_WRITE_WORD || ctrl == CTRL_WRITE_BYTE) {
            addr = (addr + step) & 0xFFFF;
            if (locked) return 0;
            if (word) {
                mem[addr & 0xFFFE] = uint8_t(v);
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
        case IR_CTRL_WRITE:   writeControl(v); return 0;
        case IR_CTRL_CAPTURE: return status();
        case IR_REG_SELECT:   reg_select = v & 15; return 0;
        case IR_REG_READ:     return regs[reg_select];
        case IR_REG_WRITE:    regs[reg_select] = uint16_t(v); return 0;
        case IR_MEM_ADDR:     addr = v & 0xFFFF; return 0;
        case IR_MEM_DATA:     return memoryCycle(v);
        case BYPASS:          return (v >> 1) & 0x7FFF;
        default:              return data_reg[ir & 0xFF];
        }
    }
};

inline FakeChip* chip = nullptr;   // each test creates a fresh one

int          jtag_initialised = 0;
JtagWireMode jtag_wire_mode   = FourWire;
int64_t      ticks_per_us     = 2000;

inline int fake_port_init_result = 0;   // what opening a port gives
int gen_jtag_port_init(const char*) { chip->add("PORT_INIT", 0); return fake_port_init_result; }
int gen_jtag_is_usb() { return 1; }
int gen_jtag_init_adapter(int supply) { chip->add("INIT_ADAPTER %d", supply); return 0; }
int gen_jtag_init() { jtag_initialised = 1; chip->add("INIT", 0); return 0; }
void gen_jtag_set_vcc(int on) { chip->add("VCC %d", on); }
int gen_jtag_shift_IR(uint8_t, uint32_t* value) {
    chip->ir = *value & 0xFF;
    chip->add("IR %02x", chip->ir);
    *value = chip->id_of_ir_shift ? chip->id_of_ir_shift(chip->ir_shifts) : JTAG_ID;
    chip->ir_shifts++;
    return chip->in_batch ? 0 : chip->link_status;
}
uint32_t gen_jtag_instr(uint32_t instruction) {
    uint32_t id = instruction;
    gen_jtag_shift_IR(8, &id);
    if (!chip->in_batch) return id;
    if (id != JTAG_ID) chip->batch_wrong_id = true;
    return JTAG_ID;
}
int gen_jtag_scan_DR(uint8_t, uint32_t* value) { *value = chip->shiftData(*value); return 0; }
uint32_t gen_jtag_shift_DR(uint8_t, uint32_t value) {
    chip->add(chip->masked ? "DR ****" : "DR %04x", value);
    if (chip->masked) chip->masked_values.push_back(value);
    uint32_t capture = chip->shiftData(value & 0xFFFF);
    if (!chip->in_batch) return capture;
    chip->batch_results.push_back(capture);
    return 0;
}
uint64_t gen_jtag_shift_DR64(uint8_t, uint64_t value) { return value; }
void gen_jtag_mask_data(int on) { chip->masked = on; chip->add("MASK %d", on); }
int gen_jtag_queue_init() {
    chip->in_batch = true;
    chip->batch_wrong_id = false;
    chip->batch_results.clear();
    return 0;
}
int gen_jtag_queue_exec(uint32_t* results) {
    chip->in_batch = false;
    chip->batch_dr_counts.push_back(int(chip->batch_results.size()));
    if (results) std::copy(chip->batch_results.begin(), chip->batch_results.end(), results);
    if (chip->exec_result >= 0) return chip->exec_result;
    return chip->batch_wrong_id ? JTAG_WRONG_ID : 0;
}
int gen_jtag_reset_tap() { chip->add("RESET_TAP", 0); chip->ir = BYPASS; return 0; }
int gen_jtag_set_pin(int pin, int level) { chip->add("PIN %d=%d", pin, level); return 0; }
int gen_jtag_usleep(uint32_t us) { chip->add("WAIT %u", us); return chip->link_status; }
int delay_us(uint32_t us) { chip->add("DELAY %u", us); return 0; }
int gen_jtag_wait_us(uint32_t us) { return gen_jtag_is_usb() ? gen_jtag_usleep(us) : delay_us(us); }
void gen_jtag_close() { chip->add("CLOSE", 0); }
int atm_jtag_get_pin(int, int* level) { if (level) *level = 0; return 0; }
