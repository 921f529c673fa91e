// Port I/O on POSIX: the back ends that touch the system, one table each
// (platform/port_io_backend.h): the parallel-port device driver (ppdev ioctls
// on /dev/parportN), direct I/O-port access (ioperm, x86 only) and the
// simulated cable of qv16sim over its pseudo-terminal.
//
// Simulated cable: every register access is one message on the pseudo-terminal.
//   'D' v   write the data register        'C' v   write the control register
//   'S'     read the status register; the cable answers with one byte
// Writes get no answer, so they are collected and sent together with the next
// 'S' whose answer is wanted; the answers of status reads whose values are
// dropped are read along with it. Example, one 4-wire clock (TMS 1, TDI 0)
// from data 0xF4: written 44 F6 44 F2 44 F6 53, read 20 (TDO 1).
#include "platform/port_io.h"
#include "platform/port_io_backend.h"
#include "platform/sim_process.h"
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#if defined(__i386__) || defined(__x86_64__)
#include <sys/io.h>
#define PORT_IO_HAVE_IOPERM 1
#endif

namespace {

constexpr uint8_t  SIM_WRITE_DATA     = 'D';
constexpr uint8_t  SIM_WRITE_CONTROL  = 'C';
constexpr uint8_t  SIM_READ_STATUS    = 'S';
constexpr int      SIM_REPLY_MS       = 2000;   // the cable answers at once; this only catches a dead simulator
constexpr size_t   SIM_BUFFER_SIZE    = 4096;
constexpr size_t   SIM_MAX_UNANSWERED = 256;   // well below what a pseudo-terminal buffers
constexpr uint32_t REGISTER_COUNT     = 3;     // data, status, control
constexpr uint32_t STATUS_OFFSET      = 1;
constexpr uint32_t CONTROL_OFFSET     = 2;
constexpr uint32_t IO_SPACE_SIZE      = 0x10000;

int      port_fd   = -1;
uint32_t port_base = 0;

uint8_t sim_buffer[SIM_BUFFER_SIZE];
size_t  sim_buffered   = 0;
size_t  sim_unanswered = 0;   // status reads sent whose answers have not been read yet

// ---- simulated cable ------------------------------------------------------------

// Waits until the pseudo-terminal is ready for `events`; false on time-out or hang-up.
bool sim_wait(short events) {
    pollfd p = {port_fd, events, 0};
    int    n;
    do n = poll(&p, 1, SIM_REPLY_MS);
    while (n < 0 && errno == EINTR);
    return n > 0 && (p.revents & events) != 0;
}

bool sim_write_all(const uint8_t* bytes, size_t count) {
    while (count > 0) {
        ssize_t n = write(port_fd, bytes, count);
        if (n > 0) {
            bytes += n;
            count -= size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN && sim_wait(POLLOUT)) continue;
        return false;
    }
    return true;
}

void sim_lose_link() {
    port_io_mark_link_lost();
    sim_buffered   = 0;
    sim_unanswered = 0;
}

void sim_flush() {
    if (sim_buffered > 0 && !sim_write_all(sim_buffer, sim_buffered)) sim_lose_link();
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
    uint8_t answers[SIM_MAX_UNANSWERED], last = 0;
    while (sim_unanswered > 0 && !port_io_link_lost()) {
        ssize_t n = read(port_fd, answers, sim_unanswered);
        if (n > 0) {
            last = answers[n - 1];
            sim_unanswered -= size_t(n);
            continue;
        }
        if (n < 0 && (errno == EINTR || (errno == EAGAIN && sim_wait(POLLIN)))) continue;
        sim_lose_link();
    }
    return port_io_link_lost() ? 0 : last;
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

bool set_raw(int fd) {
    termios t;
    if (tcgetattr(fd, &t) != 0) return false;
    cfmakeraw(&t);
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

int open_sim(int wires) {
    char path[256];
    if (sim_process_start(wires == 2 ? "--parallel --wires 2" : "--parallel", path, sizeof path) != 0) {
        port_io_note_open_error(sim_process_error());
        return -1;
    }
    port_fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (port_fd < 0 || !set_raw(port_fd)) {
        port_io_note_open_error("the simulator's cable does not open");
        if (port_fd >= 0) close(port_fd);
        port_fd = -1;
        sim_process_stop();
        return -1;
    }
    sim_buffered   = 0;
    sim_unanswered = 0;
    return 0;
}

void sim_close() {
    if (!port_io_link_lost()) sim_flush();
    close(port_fd);
    port_fd = -1;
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

// ---- parallel-port device driver --------------------------------------------------

// Non-blocking so that a path naming a FIFO or a terminal cannot stall the
// open; the device's register ioctls do not block either way.
const char* device_error_text(int code) {
    switch (code) {
    case ENOENT:
    case ENXIO:
    case ENODEV: return "no such device";
    case EBUSY: return "held by another program";
    case EACCES:
    case EPERM: return "permission denied";
    case ENOTTY:
    case EINVAL: return "not a parallel port";
    default: return strerror(code);
    }
}

int open_device(const char* path) {
    port_fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (port_fd < 0) {
        port_io_note_open_error(device_error_text(errno));
        return -1;
    }
    ioctl(port_fd, PPEXCL);   // advisory: fails harmlessly where the port is already shared
    if (ioctl(port_fd, PPCLAIM) != 0) {
        port_io_note_open_error(device_error_text(errno));
        close(port_fd);
        port_fd = -1;
        return -1;
    }
    return 0;
}

void device_write(unsigned long request, uint8_t value) {
    unsigned char byte = value;
    ioctl(port_fd, request, &byte);
}

uint8_t device_read_status() {
    unsigned char byte = 0;
    ioctl(port_fd, PPRSTATUS, &byte);
    return byte;
}

void device_close() {
    ioctl(port_fd, PPRELEASE);
    close(port_fd);
    port_fd = -1;
}

void device_write_data(uint8_t value) { device_write(PPWDATA, value); }
void device_write_control(uint8_t value) { device_write(PPWCONTROL, value); }

const PortIoBackend device_port = {
    .close          = device_close,
    .write_data     = device_write_data,
    .write_control  = device_write_control,
    .read_status    = device_read_status,
    .discard_status = nullptr,
    .flush          = nullptr,
};

// ---- direct port access -----------------------------------------------------------

#ifdef PORT_IO_HAVE_IOPERM
int open_direct(uint32_t base) {
    if (base > IO_SPACE_SIZE - REGISTER_COUNT) {
        port_io_note_open_error("no I/O port address");
        return -1;
    }
    if (ioperm(base, REGISTER_COUNT, 1) != 0) {
        port_io_note_open_error(errno == EPERM ? "I/O port access refused (it needs root)" : strerror(errno));
        return -1;
    }
    port_base = base;
    return 0;
}
void    direct_write(uint32_t offset, uint8_t value) { outb(value, port_base + offset); }
uint8_t direct_read(uint32_t offset) { return inb(port_base + offset); }
void    direct_release() { ioperm(port_base, REGISTER_COUNT, 0); }
#else
// No I/O-port instructions on this processor: direct access is never granted.
int open_direct(uint32_t) {
    port_io_note_open_error("no direct I/O port access on this processor");
    return -1;
}
void    direct_write(uint32_t, uint8_t) {}
uint8_t direct_read(uint32_t) { return 0; }
void    direct_release() {}
#endif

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

const PortIoBackend* port_io_system_open_device(const char* path) {
    return open_device(path) == 0 ? &device_port : nullptr;
}

const PortIoBackend* port_io_system_open_direct(uint32_t base) {
    return open_direct(base) == 0 ? &direct_port : nullptr;
}

const PortIoBackend* port_io_system_open_sim(int wires) { return open_sim(wires) == 0 ? &sim_port : nullptr; }
