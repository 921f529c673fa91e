// Port I/O on Windows: the back ends that touch the system, one table each
// (platform/port_io_backend.h): direct I/O-port access through an I/O-port
// driver's library; and the line of the simulated cable, qv16sim's named pipe,
// over which platform/port_io_sim.cpp speaks the cable's protocol.
// A user program on Windows NT cannot reach I/O ports by itself: where an
// I/O-port driver is installed, its library (the common inpoutx64.dll or
// inpout32.dll) is loaded at run time by name and its Inp32/Out32 calls are
// used; nothing of it is shipped or linked. Without it a base address does
// not open. Parallel-port device paths (/dev/parportN) do not exist here.
#include "platform/port_io_backend.h"
#include "platform/serial.h"
#include <windows.h>

namespace {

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

}   // namespace

int port_io_direct_grant(uint32_t, uint32_t) {
    if (load_driver()) return 0;
    port_io_note_open_error("I/O port access needs an I/O-port driver (inpoutx64.dll or inpout32.dll), "
                            "and none is installed");
    return -1;
}
void    port_io_direct_out(uint32_t port, uint8_t value) { driver_out(short(port), short(value)); }
uint8_t port_io_direct_in(uint32_t port) { return uint8_t(driver_in(short(port))); }
void    port_io_direct_release(uint32_t, uint32_t) {}   // the driver stays loaded for a later open

// No parallel-port device driver with paths exists on Windows.
const PortIoBackend* port_io_system_open_device(const char*) {
    port_io_note_open_error("no such device");
    return nullptr;
}

// ---- the simulated cable's line ------------------------------------------------------

namespace {

SerialPort* sim_line = nullptr;   // the simulated cable's named pipe

// Moves `count` bytes on the line, each transfer bounded by SIM_LINE_TIMEOUT_MS
// without progress. False when the line fails or stays silent.
bool line_transfer(SerialDirection direction, uint8_t* bytes, size_t count) {
    while (count > 0) {
        SerialIo io;
        if (serial_start(sim_line, &io, direction, bytes, count) != 0) return false;
        for (;;) {
            int r = serial_poll(sim_line, &io);
            if (r < 0) return false;
            if (r == 1) break;
            if (serial_wait(sim_line, &io, nullptr, SIM_LINE_TIMEOUT_MS) <= 0) {
                serial_cancel(sim_line, &io);
                break;
            }
        }
        if (io.done == 0) return false;   // nothing moved for SIM_LINE_TIMEOUT_MS: a dead simulator
        bytes += io.done;
        count -= io.done;
    }
    return true;
}

}   // namespace

int port_io_sim_line_open(const char* name) {
    sim_line = serial_open(name);
    if (sim_line && serial_set_read_timeout(sim_line, SIM_LINE_TIMEOUT_MS) == 0) return 0;
    serial_close(sim_line);
    sim_line = nullptr;
    return -1;
}

void port_io_sim_line_close() {
    serial_close(sim_line);
    sim_line = nullptr;
}

// A write only reads the bytes it is given.
bool port_io_sim_line_write(const uint8_t* bytes, size_t count) {
    return line_transfer(SERIAL_WRITE, const_cast<uint8_t*>(bytes), count);
}

bool port_io_sim_line_read(uint8_t* bytes, size_t count) { return line_transfer(SERIAL_READ, bytes, count); }
