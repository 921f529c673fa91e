// Port I/O for the parallel-port JTAG cable: the three registers of one port
// (data at base + 0, status at base + 1, control at base + 2), reached through
// the parallel-port device driver, direct I/O-port access, or the simulated
// cable of the bundled simulator. One port is open at a time.
#pragma once
#include <cstddef>
#include <cstdint>

// Opening. Each closes the port open before, then returns 0, or -1 when the
// port cannot be had (nothing is left open).
int port_io_open_device(const char* path);   // a parallel-port device such as /dev/parport0, claimed
int port_io_open_direct(uint32_t base);      // direct access to base .. base + 2 (where the system grants it)
int port_io_open_sim(int wires);             // starts qv16sim --parallel (4 or 2 wires) and opens its cable
// Why the last open failed, one short text ("no such device", "held by
// another program", "not a parallel port", "I/O port access refused", or why
// the simulator did not start); empty after an open that worked.
const char* port_io_open_error();
// Releases the port (ends the simulator child of a simulated cable). The
// registers keep their last values. Safe when nothing is open.
void port_io_close();

// Register access. Writes may be buffered until the next status read, flush or
// close. Without an open port writes do nothing and status reads return 0.
void    port_io_write_data(uint8_t value);
void    port_io_write_control(uint8_t value);
uint8_t port_io_read_status();
// A status read whose value is not needed (the port sees the same access, but
// the simulated cable's answer is not waited for).
void port_io_discard_status();
// Sends what is buffered; the driver calls it at the end of every operation so
// that no change waits for the next read while the host sleeps.
void port_io_flush();
// 1 once the port is gone: a simulated cable that stopped answering (later
// accesses do nothing, status reads return 0), or a parallel-port device
// whose register calls fail (it was unplugged). 0 otherwise, and always for
// direct port access, which cannot tell. Cleared by the next open.
int port_io_link_lost();

// ---- recording, for tests ------------------------------------------------------
// While recording, the opens above succeed (or, with refuse_open, fail) without
// touching the system, and every access is appended to the record. Status reads
// return the scripted bytes in turn, then 0.
enum PortAccessKind : char {
    PORT_OPEN_DEVICE   = 'd',   // value 0
    PORT_OPEN_DIRECT   = 'b',   // value: base address
    PORT_OPEN_SIM      = 's',   // value: wires
    PORT_CLOSE         = 'x',
    PORT_WRITE_DATA    = 'D',   // value: byte written
    PORT_WRITE_CONTROL = 'C',   // value: byte written
    PORT_READ_STATUS   = 'S',   // value: byte returned
};
struct PortAccess {
    PortAccessKind kind;
    uint32_t       value;
};

// Starts recording (discarding an earlier record); `status` (may be null) is
// copied. Ends any open port first.
void port_io_record_start(const uint8_t* status, size_t count, bool refuse_open = false);
// Stops recording; the record stays readable until the next start.
void port_io_record_stop();
// The accesses recorded so far; valid until the next access or start.
const PortAccess* port_io_record(size_t* count);
