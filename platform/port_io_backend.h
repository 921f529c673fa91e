// Inside the port I/O service: one table of functions per back end, filled
// with designated initialisers. platform/port_io.cpp chooses the table at open
// (the recording for tests, or a port the back ends below open) and calls
// through it; the system's file (port_io_posix.cpp, port_io_win32.cpp) holds
// the back ends that touch the system, platform/port_io_direct.cpp the table
// of direct I/O-port access over the system's port calls, and
// platform/port_io_sim.cpp the simulated cable's protocol, which runs on a
// line the system's file provides. Not for
// the layers above: they use port_io.h.
#pragma once
#include <cstddef>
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

// The back ends. Each opens its port and returns its table, or null when the
// port cannot be had (nothing is left open). Called with no port open.
const PortIoBackend* port_io_system_open_device(const char* path);   // parallel-port device (system's file)
const PortIoBackend* port_io_system_open_direct(uint32_t base);      // direct I/O-port access (port_io_direct.cpp)
const PortIoBackend* port_io_system_open_sim(int wires);             // qv16sim --parallel (port_io_sim.cpp)

// Direct I/O-port access, from the system's file; port_io_direct.cpp checks
// the address and holds the table. Grants access to `count` ports from
// `base`: 0, or -1 with the reason noted (nothing is left granted).
int     port_io_direct_grant(uint32_t base, uint32_t count);
void    port_io_direct_out(uint32_t port, uint8_t value);
uint8_t port_io_direct_in(uint32_t port);
void    port_io_direct_release(uint32_t base, uint32_t count);

// The simulated cable's line to a started qv16sim, from the system's file: its
// pseudo-terminal on POSIX, its named pipe on Windows. port_io_sim.cpp starts
// the simulator and speaks the cable's protocol over it. One line is open at a
// time, and only while no other port is.
//
// The longest a line call waits without progress. The cable answers at once,
// so this only catches a dead simulator.
constexpr unsigned SIM_LINE_TIMEOUT_MS = 2000;
// Opens the line by the name the simulator printed; 0, or -1 (nothing is left open).
int port_io_sim_line_open(const char* name);
// Closes the line; the simulator itself is stopped by the caller.
void port_io_sim_line_close();
// Writes all `count` bytes; false when the line fails, hangs up or takes
// nothing for SIM_LINE_TIMEOUT_MS (some bytes may have gone out).
bool port_io_sim_line_write(const uint8_t* bytes, size_t count);
// Reads exactly `count` bytes; false when the line fails, hangs up or stays
// silent for SIM_LINE_TIMEOUT_MS (what did come is lost).
bool port_io_sim_line_read(uint8_t* bytes, size_t count);

// A back end whose port cannot be had says why here (a short text, see
// port_io_open_error); called before it returns null.
void port_io_note_open_error(const char* reason);
// A back end whose port stopped answering says so here; port_io_link_lost()
// reports it until the next open.
void port_io_mark_link_lost();
