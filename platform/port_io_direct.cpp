// Direct I/O-port access to a parallel port at a base address: its three
// registers (data, status, control) through the system's port calls
// (port_io_posix.cpp: ioperm with inb/outb; port_io_win32.cpp: an I/O-port
// driver's library), as one back-end table.
#include "platform/port_io_backend.h"

namespace {

constexpr uint32_t REGISTER_COUNT = 3;   // data, status, control
constexpr uint32_t STATUS_OFFSET  = 1;
constexpr uint32_t CONTROL_OFFSET = 2;
constexpr uint32_t IO_SPACE_SIZE  = 0x10000;

uint32_t port_base = 0;

void    direct_release() { port_io_direct_release(port_base, REGISTER_COUNT); }
void    direct_write_data(uint8_t value) { port_io_direct_out(port_base, value); }
void    direct_write_control(uint8_t value) { port_io_direct_out(port_base + CONTROL_OFFSET, value); }
uint8_t direct_read_status() { return port_io_direct_in(port_base + STATUS_OFFSET); }

const PortIoBackend direct_port = {
    .close          = direct_release,
    .write_data     = direct_write_data,
    .write_control  = direct_write_control,
    .read_status    = direct_read_status,
    .discard_status = nullptr,
    .flush          = nullptr,
};

}   // namespace

const PortIoBackend* port_io_system_open_direct(uint32_t base) {
    if (base > IO_SPACE_SIZE - REGISTER_COUNT) {
        port_io_note_open_error("no I/O port address");
        return nullptr;
    }
    if (port_io_direct_grant(base, REGISTER_COUNT) != 0) return nullptr;
    port_base = base;
    return &direct_port;
}
