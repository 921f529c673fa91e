// Port I/O on Windows: direct I/O-port access through an I/O-port driver's
// library (inpoutx64.dll or inpout32.dll, loaded at run time by name: nothing
// is shipped or linked), the simulated cable of qv16sim over its named pipe,
// and the recording used by tests. A user program on Windows NT cannot reach
// I/O ports by itself; without such a driver a base address does not open.
// Parallel-port device paths (/dev/parportN) do not exist here.
//
// Simulated cable: every register access is one message on the line.
//   'D' v   write the data register        'C' v   write the control register
//   'S'     read the status register; the cable answers with one byte
// Writes get no answer, so they are collected and sent together with the next
// 'S' whose answer is wanted; the answers of status reads whose values are
// dropped are read along with it. Example, one 4-wire clock (TMS 1, TDI 0)
// from data 0xF4: written 44 F6 44 F2 44 F6 53, read 20 (TDO 1).
#include "platform/port_io.h"
#include "platform/clock.h"
#include "platform/serial.h"
#include "platform/sim_process.h"
#include <cstring>
#include <vector>
#include <windows.h>

namespace {

enum PortBackend { NO_PORT, DIRECT_PORT, SIM_PORT, RECORDED_PORT };

constexpr uint8_t SIM_WRITE_DATA    = 'D';
constexpr uint8_t SIM_WRITE_CONTROL = 'C';
constexpr uint8_t SIM_READ_STATUS   = 'S';
constexpr int     SIM_REPLY_MS      = 2000;   // the cable answers at once; this only catches a dead simulator
constexpr size_t  SIM_BUFFER_SIZE   = 4096;
constexpr size_t  SIM_MAX_UNANSWERED = 256;   // well below what a pseudo-terminal buffers
constexpr uint32_t REGISTER_COUNT   = 3;      // data, status, control
constexpr uint32_t STATUS_OFFSET    = 1;
constexpr uint32_t CONTROL_OFFSET   = 2;
constexpr uint32_t IO_SPACE_SIZE    = 0x10000;

PortBackend backend   = NO_PORT;
SerialPort* sim_line  = nullptr;   // the simulated cable's named pipe
uint32_t    port_base = 0;
int         link_lost = 0;

uint8_t sim_buffer[SIM_BUFFER_SIZE];
size_t  sim_buffered   = 0;
size_t  sim_unanswered = 0;   // status reads sent whose answers have not been read yet

bool                    recording = false;
bool                    recording_refuses = false;
std::vector<PortAccess> record_log;
std::vector<uint8_t>    record_status;
size_t                  record_next_status = 0;

void record(PortAccessKind kind, uint32_t value) { record_log.push_back({kind, value}); }

uint8_t recorded_status() {
    uint8_t status = record_next_status < record_status.size() ? record_status[record_next_status++] : 0;
    record(PORT_READ_STATUS, status);
    return status;
}

// ---- simulated cable ------------------------------------------------------------

// Runs one transfer on the simulator's line to its end, bounded by SIM_REPLY_MS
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

bool sim_write_all(const uint8_t* bytes, size_t count) {
    return sim_transfer(SERIAL_WRITE, const_cast<uint8_t*>(bytes), count);
}

void sim_lose_link() {
    link_lost = 1;
    sim_buffered = 0;
    sim_unanswered = 0;
}

void sim_flush() {
    if (sim_buffered > 0 && !sim_write_all(sim_buffer, sim_buffered)) sim_lose_link();
    sim_buffered = 0;
}

void sim_put(const uint8_t* bytes, size_t count) {
    if (sim_buffered + count > SIM_BUFFER_SIZE) sim_flush();
    if (link_lost) return;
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
    if (sim_unanswered == 0 || link_lost) return 0;
    if (!sim_transfer(SERIAL_READ, answers, sim_unanswered)) {
        sim_lose_link();
        return 0;
    }
    uint8_t last = answers[sim_unanswered - 1];
    sim_unanswered = 0;
    return last;
}

void sim_request_status() {
    const uint8_t message = SIM_READ_STATUS;
    sim_put(&message, 1);
    if (!link_lost) ++sim_unanswered;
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
    if (sim_process_start(wires == 2 ? "--parallel --wires 2" : "--parallel", name, sizeof name) != 0)
        return -1;
    sim_line = serial_open(name);
    if (!sim_line || serial_set_read_timeout(sim_line, SIM_REPLY_MS) != 0) {
        serial_close(sim_line);
        sim_line = nullptr;
        sim_process_stop();
        return -1;
    }
    sim_buffered = 0;
    sim_unanswered = 0;
    backend = SIM_PORT;
    return 0;
}

// No parallel-port device driver with paths exists on Windows.
int open_device(const char*) { return -1; }

// ---- direct port access -----------------------------------------------------------

// The I/O-port driver's library: the 64-bit and the 32-bit name of the common
// one, whichever this program can load. Its calls take the port as a short.
typedef void(__stdcall* Out32Call)(short port, short value);
typedef short(__stdcall* Inp32Call)(short port);
static const char* const DRIVER_LIBRARIES[] = {sizeof(void*) == 8 ? "inpoutx64.dll" : "inpout32.dll", "inpout32.dll"};

HMODULE   driver_library = nullptr;
Out32Call driver_out = nullptr;
Inp32Call driver_in  = nullptr;

bool load_driver() {
    if (driver_library) return true;
    for (const char* name : DRIVER_LIBRARIES) {
        HMODULE lib = LoadLibraryA(name);
        if (!lib) continue;
        driver_out = reinterpret_cast<Out32Call>(reinterpret_cast<void*>(GetProcAddress(lib, "Out32")));
        driver_in  = reinterpret_cast<Inp32Call>(reinterpret_cast<void*>(GetProcAddress(lib, "Inp32")));
        if (driver_out && driver_in) {
            driver_library = lib;
            return true;
        }
        FreeLibrary(lib);
    }
    driver_out = nullptr;
    driver_in = nullptr;
    return false;
}

int open_direct(uint32_t base) {
    if (base > IO_SPACE_SIZE - REGISTER_COUNT || !load_driver()) return -1;
    port_base = base;
    backend = DIRECT_PORT;
    return 0;
}
void    direct_write(uint32_t offset, uint8_t value) { driver_out(short(port_base + offset), short(value)); }
uint8_t direct_read(uint32_t offset) { return uint8_t(driver_in(short(port_base + offset))); }
void    direct_release() {}

// Common start of every open: the earlier port goes, the link is fresh. True
// when recording, which stands in for the port itself.
bool begin_open(PortAccessKind kind, uint32_t value) {
    port_io_close();
    link_lost = 0;
    if (!recording) return false;
    record(kind, value);
    if (!recording_refuses) backend = RECORDED_PORT;
    return true;
}

}  // namespace

int port_io_open_device(const char* path) {
    if (begin_open(PORT_OPEN_DEVICE, 0)) return recording_refuses ? -1 : 0;
    return open_device(path);
}

int port_io_open_direct(uint32_t base) {
    if (begin_open(PORT_OPEN_DIRECT, base)) return recording_refuses ? -1 : 0;
    return open_direct(base);
}

int port_io_open_sim(int wires) {
    if (begin_open(PORT_OPEN_SIM, uint32_t(wires))) return recording_refuses ? -1 : 0;
    return open_sim(wires);
}

void port_io_close() {
    switch (backend) {
    case RECORDED_PORT:
        record(PORT_CLOSE, 0);
        break;
    case SIM_PORT:
        if (!link_lost) sim_flush();
        serial_close(sim_line);
        sim_line = nullptr;
        sim_process_stop();
        break;
    case DIRECT_PORT:
        direct_release();
        break;
    case NO_PORT:
        break;
    }
    backend = NO_PORT;
}

void port_io_write_data(uint8_t value) {
    switch (backend) {
    case SIM_PORT:      sim_send(SIM_WRITE_DATA, value); break;
    case DIRECT_PORT:   direct_write(0, value); break;
    case RECORDED_PORT: record(PORT_WRITE_DATA, value); break;
    case NO_PORT:       break;
    }
}

void port_io_write_control(uint8_t value) {
    switch (backend) {
    case SIM_PORT:      sim_send(SIM_WRITE_CONTROL, value); break;
    case DIRECT_PORT:   direct_write(CONTROL_OFFSET, value); break;
    case RECORDED_PORT: record(PORT_WRITE_CONTROL, value); break;
    case NO_PORT:       break;
    }
}

uint8_t port_io_read_status() {
    switch (backend) {
    case SIM_PORT:      return sim_read_status();
    case DIRECT_PORT:   return direct_read(STATUS_OFFSET);
    case RECORDED_PORT: return recorded_status();
    case NO_PORT:       break;
    }
    return 0;
}

void port_io_discard_status() {
    switch (backend) {
    case SIM_PORT:      sim_discard_status(); break;
    case DIRECT_PORT:   direct_read(STATUS_OFFSET); break;
    case RECORDED_PORT: recorded_status(); break;
    case NO_PORT:       break;
    }
}

void port_io_flush() {
    if (backend == SIM_PORT) sim_flush();
}

int port_io_link_lost() { return link_lost; }

void port_io_record_start(const uint8_t* status, size_t count, bool refuse_open) {
    recording = false;
    port_io_close();
    record_log.clear();
    record_status.assign(status, status ? status + count : status);
    record_next_status = 0;
    recording_refuses = refuse_open;
    recording = true;
}

void port_io_record_stop() {
    if (backend == RECORDED_PORT) backend = NO_PORT;
    recording = false;
}

const PortAccess* port_io_record(size_t* count) {
    *count = record_log.size();
    return record_log.data();
}
