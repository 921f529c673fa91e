// Port I/O on Windows: the back ends that touch the system, one table each
// (platform/port_io_backend.h): direct I/O-port access through an I/O-port
// driver's library, and the simulated cable of qv16sim over its named pipe.
// A user program on Windows NT cannot reach I/O ports by itself: where an
// I/O-port driver is installed, its library (the common inpoutx64.dll or
// inpout32.dll) is loaded at run time by name and its Inp32/Out32 calls are
// used; nothing of it is shipped or linked. Without it a base address does
// not open. Parallel-port device paths (/dev/parportN) do not exist here.
//
// Simulated cable: every register access is one message on the line.
//   'D' v   write the data register        'C' v   write the control register
//   'S'     read the status register; the cable answers with one byte
// Writes get no answer, so they are collected and sent together with the next
// 'S' whose answer is wanted; the answers of status reads whose values are
// dropped are read along with it. Example, one 4-wire clock (TMS 1, TDI 0)
// from data 0xF4: written 44 F6 44 F2 44 F6 53, read 20 (TDO 1).
#include "platform/port_io.h"
#include "platform/port_io_backend.h"
#include "platform/serial.h"
#include "platform/sim_process.h"
#include <cstring>
#include <windows.h>

namespace {

constexpr uint8_t  SIM_WRITE_DATA     = 'D';
constexpr uint8_t  SIM_WRITE_CONTROL  = 'C';
constexpr uint8_t  SIM_READ_STATUS    = 'S';
constexpr unsigned SIM_REPLY_MS       = 2000;   // the cable answers at once; this only catches a dead simulator
constexpr size_t   SIM_BUFFER_SIZE    = 4096;
constexpr size_t   SIM_MAX_UNANSWERED = 256;   // well below what the pipe buffers
constexpr uint32_t REGISTER_COUNT     = 3;     // data, status, control
constexpr uint32_t STATUS_OFFSET      = 1;
constexpr uint32_t CONTROL_OFFSET     = 2;
constexpr uint32_t IO_SPACE_SIZE      = 0x10000;

SerialPort* sim_line  = nullptr;   // the simulated cable's named pipe
uint32_t    port_base = 0;

uint8_t sim_buffer[SIM_BUFFER_SIZE];
size_t  sim_buffered   = 0;
size_t  sim_unanswered = 0;   // status reads sent whose answers have not been read yet

// ---- simulated cable ------------------------------------------------------------

// Moves `count` bytes on the line, each transfer bounded by SIM_REPLY_MS
// without progress. False when the line fails or stays silent.
bool sim_transfer(SerialDirection direction, uint8_t* bytes, size_t count) {
    while (count > 0) {
        SerialIo io;
        if (serial_start(sim_line, &io, direction, bytes, count) != 0) return false;
        for (;;) {
            int r = serial_poll(sim_line, &io);
            if (r < 0) return false;
            if (r == 1) break;
            if (serial_wait(sim_line, &io, nullptr, SIM_REPLY_MS) <= 0) {
                serial_cancel(sim_line, &io);
                break;
            }
        }
        if (io.done == 0) return false;   // nothing moved for SIM_REPLY_MS: a dead simulator
        bytes += io.done;
        count -= io.done;
    }
    return true;
}

void sim_lose_link() {
    port_io_mark_link_lost();
    sim_buffered   = 0;
    sim_unanswered = 0;
}

void sim_flush() {
    if (sim_buffered > 0 && !sim_transfer(SERIAL_WRITE, sim_buffer, sim_buffered)) sim_lose_link();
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
    if (!sim_transfer(SERIAL_READ, answers, sim_unanswered)) {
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

int open_sim(int wires) {
    char name[256];
    if (sim_process_start(wires == 2 ? "--parallel --wires 2" : "--parallel", name, sizeof name) != 0) {
        port_io_note_open_error(sim_process_error());
        return -1;
    }
    sim_line = serial_open(name);
    if (!sim_line || serial_set_read_timeout(sim_line, SIM_REPLY_MS) != 0) {
        port_io_note_open_error("the simulator's cable does not open");
        serial_close(sim_line);
        sim_line = nullptr;
        sim_process_stop();
        return -1;
    }
    sim_buffered   = 0;
    sim_unanswered = 0;
    return 0;
}

void sim_close() {
    if (!port_io_link_lost()) sim_flush();
    serial_close(sim_line);
    sim_line = nullptr;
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

// ---- direct port access through the I/O-port driver's library ---------------------

// Its calls take the port number and the value as shorts.
typedef void(__stdcall* Out32Call)(short port, short value);
typedef short(__stdcall* Inp32Call)(short port);

// The library for this program's word size first, then the other name, which
// some installations give the 64-bit library too.
const char* const DRIVER_LIBRARIES[] = {sizeof(void*) == 8 ? "inpoutx64.dll" : "inpout32.dll", "inpout32.dll"};

HMODULE   driver_library = nullptr;
Out32Call driver_out     = nullptr;
Inp32Call driver_in      = nullptr;

template <typename Call>
Call library_call(HMODULE lib, const char* name) {
    return reinterpret_cast<Call>(reinterpret_cast<void*>(GetProcAddress(lib, name)));
}

// Loaded once and kept: true when the driver's calls are there.
bool load_driver() {
    if (driver_library) return true;
    for (const char* name : DRIVER_LIBRARIES) {
        HMODULE lib = LoadLibraryA(name);
        if (!lib) continue;
        driver_out = library_call<Out32Call>(lib, "Out32");
        driver_in  = library_call<Inp32Call>(lib, "Inp32");
        if (driver_out && driver_in) {
            driver_library = lib;
            return true;
        }
        FreeLibrary(lib);
    }
    driver_out = nullptr;
    driver_in  = nullptr;
    return false;
}

int open_direct(uint32_t base) {
    if (base > IO_SPACE_SIZE - REGISTER_COUNT) {
        port_io_note_open_error("no I/O port address");
        return -1;
    }
    if (!load_driver()) {
        port_io_note_open_error("I/O port access needs an I/O-port driver (inpoutx64.dll or inpout32.dll), "
                                "and none is installed");
        return -1;
    }
    port_base = base;
    return 0;
}

void    direct_write(uint32_t offset, uint8_t value) { driver_out(short(port_base + offset), short(value)); }
uint8_t direct_read(uint32_t offset) { return uint8_t(driver_in(short(port_base + offset))); }
void    direct_release() {}
void    direct_write_data(uint8_t value) { direct_write(0, value); }
void    direct_write_control(uint8_t value) { direct_write(CONTROL_OFFSET, value); }
uint8_t direct_read_status() { return direct_read(STATUS_OFFSET); }

const PortIoBackend direct_port = {
    .close          = direct_release,
    .write_data     = direct_write_data,
    .write_control  = direct_write_control,
    .read_status    = direct_read_status,
    .discard_status = nullptr,
    .flush          = nullptr,
};

}   // namespace

// No parallel-port device driver with paths exists on Windows.
const PortIoBackend* port_io_system_open_device(const char*) {
    port_io_note_open_error("no such device");
    return nullptr;
}

const PortIoBackend* port_io_system_open_direct(uint32_t base) {
    return open_direct(base) == 0 ? &direct_port : nullptr;
}

const PortIoBackend* port_io_system_open_sim(int wires) { return open_sim(wires) == 0 ? &sim_port : nullptr; }
