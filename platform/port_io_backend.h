// Inside the port I/O service: one table of functions per back end, filled
// with designated initialisers. platform/port_io.cpp chooses the table at open
// (the recording for tests, or what the system's file opens) and calls through
// it; the system's file (port_io_posix.cpp, port_io_win32.cpp) holds the back
// ends that touch the system. Not for the layers above: they use port_io.h.
#pragma once
#include <cstdint>

struct PortIoBackend {
    // Releases the port; the registers keep their last values.
    void (*close)();
    void (*write_data)(uint8_t value);
    void (*write_control)(uint8_t value);
    uint8_t (*read_status)();
    // A status read whose value is not needed. null: read_status, value dropped.
    void (*discard_status)();
    // Sends what is buffered. null: nothing is ever buffered.
    void (*flush)();
};

// The system's back ends. Each opens its port and returns its table, or null
// when the port cannot be had (nothing is left open). Called with no port open.
const PortIoBackend* port_io_system_open_device(const char* path);   // parallel-port device
const PortIoBackend* port_io_system_open_direct(uint32_t base);      // direct I/O-port access
const PortIoBackend* port_io_system_open_sim(int wires);             // qv16sim --parallel

// A back end whose port cannot be had says why here (a short text, see
// port_io_open_error); called before it returns null.
void port_io_note_open_error(const char* reason);
// A back end whose port stopped answering says so here; port_io_link_lost()
// reports it until the next open.
void port_io_mark_link_lost();
