// Port I/O's simulated cable, the same on every system: starts qv16sim
// --parallel and speaks the cable's protocol over the line the system's file
// opens to it (port_io_sim_line_* in platform/port_io_backend.h).
//
// Every register access is one message on the line.
//   'D' v   write the data register        'C' v   write the control register
//   'S'     read the status register; the cable answers with one byte
// Writes get no answer, so they are collected and sent together with the next
// 'S' whose answer is wanted; the answers of status reads whose values are
// dropped are read along with it. Example, one 4-wire clock (TMS 1, TDI 0)
// from data 0xF4: written 44 F6 44 F2 44 F6 53, read 20 (TDO 1).
#include "platform/port_io.h"
#include "platform/port_io_backend.h"
#include "platform/sim_process.h"
#include <cstring>

namespace {

constexpr uint8_t SIM_WRITE_DATA     = 'D';
constexpr uint8_t SIM_WRITE_CONTROL  = 'C';
constexpr uint8_t SIM_READ_STATUS    = 'S';
constexpr size_t  SIM_BUFFER_SIZE    = 4096;
constexpr size_t  SIM_MAX_UNANSWERED = 256;   // well below what a pseudo-terminal or a pipe buffers

uint8_t sim_buffer[SIM_BUFFER_SIZE];
size_t  sim_buffered   = 0;
size_t  sim_unanswered = 0;   // status reads sent whose answers have not been read yet

// The line failed: nothing buffered or owed is sent or read any more.
void sim_lose_link() {
    port_io_mark_link_lost();
    sim_buffered   = 0;
    sim_unanswered = 0;
}

void sim_flush() {
    if (sim_buffered > 0 && !port_io_sim_line_write(sim_buffer, sim_buffered)) sim_lose_link();
    sim_buffered = 0;
}

void sim_put(const uint8_t* bytes, size_t count) {
    if (sim_buffered + count > SIM_BUFFER_SIZE) sim_flush();
    if (port_io_link_lost()) return;
    memcpy(sim_buffer + sim_buffered, bytes, count);
    sim_buffered += count;
}

void sim_send(uint8_t message, uint8_t value) {
    const uint8_t bytes[2] = {message, value};
    sim_put(bytes, 2);
}

// Reads the answers the cable still owes (after a flush); returns the last.
uint8_t sim_collect() {
    uint8_t answers[SIM_MAX_UNANSWERED];
    if (sim_unanswered == 0 || port_io_link_lost()) return 0;
    if (!port_io_sim_line_read(answers, sim_unanswered)) {
        sim_lose_link();
        return 0;
    }
    uint8_t last   = answers[sim_unanswered - 1];
    sim_unanswered = 0;
    return last;
}

void sim_request_status() {
    const uint8_t message = SIM_READ_STATUS;
    sim_put(&message, 1);
    if (!port_io_link_lost()) ++sim_unanswered;
}

uint8_t sim_read_status() {
    sim_request_status();
    sim_flush();
    return sim_collect();
}

// A status read whose value nobody wants: the answer is collected later, so
// no round trip is spent on it. Enough answers are never left pending to fill
// the line's buffer while the cable waits for us to read.
void sim_discard_status() {
    sim_request_status();
    if (sim_unanswered < SIM_MAX_UNANSWERED) return;
    sim_flush();
    sim_collect();
}

void sim_close() {
    if (!port_io_link_lost()) sim_flush();
    port_io_sim_line_close();
    sim_process_stop();
}

void sim_write_data(uint8_t value) { sim_send(SIM_WRITE_DATA, value); }
void sim_write_control(uint8_t value) { sim_send(SIM_WRITE_CONTROL, value); }

const PortIoBackend sim_port = {
    .close          = sim_close,
    .write_data     = sim_write_data,
    .write_control  = sim_write_control,
    .read_status    = sim_read_status,
    .discard_status = sim_discard_status,
    .flush          = sim_flush,
};

}   // namespace

const PortIoBackend* port_io_system_open_sim(int wires) {
    char name[256];
    if (sim_process_start(wires == 2 ? "--parallel --wires 2" : "--parallel", name, sizeof name) != 0) {
        port_io_note_open_error(sim_process_error());
        return nullptr;
    }
    if (port_io_sim_line_open(name) != 0) {
        port_io_note_open_error("the simulator's cable does not open");
        sim_process_stop();
        return nullptr;
    }
    sim_buffered   = 0;
    sim_unanswered = 0;
    return &sim_port;
}
