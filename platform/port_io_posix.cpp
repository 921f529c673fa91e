// Port I/O on POSIX: the back ends that touch the system, one table each
// (platform/port_io_backend.h): the parallel-port device driver (ppdev ioctls
// on /dev/parportN) and direct I/O-port access (ioperm, x86 only); and the
// line of the simulated cable, qv16sim's pseudo-terminal, over which
// platform/port_io_sim.cpp speaks the cable's protocol.
#include "platform/port_io_backend.h"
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

int port_fd = -1;   // the device, or the simulated cable's pseudo-terminal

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

// A register ioctl on a claimed port does not fail while the port is there:
// one that does means the device went (a USB parallel adapter unplugged).
void device_write(unsigned long request, uint8_t value) {
    unsigned char byte = value;
    if (ioctl(port_fd, request, &byte) != 0) port_io_mark_link_lost();
}

uint8_t device_read_status() {
    unsigned char byte = 0;
    if (ioctl(port_fd, PPRSTATUS, &byte) != 0) port_io_mark_link_lost();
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

}   // namespace

const PortIoBackend* port_io_system_open_device(const char* path) {
    return open_device(path) == 0 ? &device_port : nullptr;
}

// ---- direct port access (the table is in port_io_direct.cpp) -----------------------

#ifdef PORT_IO_HAVE_IOPERM
int port_io_direct_grant(uint32_t base, uint32_t count) {
    if (ioperm(base, count, 1) != 0) {
        port_io_note_open_error(errno == EPERM ? "I/O port access refused (it needs root)" : strerror(errno));
        return -1;
    }
    return 0;
}
void    port_io_direct_out(uint32_t port, uint8_t value) { outb(value, port); }
uint8_t port_io_direct_in(uint32_t port) { return inb(port); }
void    port_io_direct_release(uint32_t base, uint32_t count) { ioperm(base, count, 0); }
#else
// No I/O-port instructions on this processor: direct access is never granted.
int port_io_direct_grant(uint32_t, uint32_t) {
    port_io_note_open_error("no direct I/O port access on this processor");
    return -1;
}
void    port_io_direct_out(uint32_t, uint8_t) {}
uint8_t port_io_direct_in(uint32_t) { return 0; }
void    port_io_direct_release(uint32_t, uint32_t) {}
#endif

// ---- the simulated cable's line ------------------------------------------------------

namespace {

// Waits until the pseudo-terminal is ready for `events`; false on time-out or hang-up.
bool line_wait(short events) {
    pollfd p = {port_fd, events, 0};
    int    n;
    do n = poll(&p, 1, SIM_LINE_TIMEOUT_MS);
    while (n < 0 && errno == EINTR);
    return n > 0 && (p.revents & events) != 0;
}

bool set_raw(int fd) {
    termios t;
    if (tcgetattr(fd, &t) != 0) return false;
    cfmakeraw(&t);
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

}   // namespace

int port_io_sim_line_open(const char* name) {
    port_fd = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (port_fd >= 0 && set_raw(port_fd)) return 0;
    if (port_fd >= 0) close(port_fd);
    port_fd = -1;
    return -1;
}

void port_io_sim_line_close() {
    close(port_fd);
    port_fd = -1;
}

bool port_io_sim_line_write(const uint8_t* bytes, size_t count) {
    while (count > 0) {
        ssize_t n = write(port_fd, bytes, count);
        if (n > 0) {
            bytes += n;
            count -= size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN && line_wait(POLLOUT)) continue;
        return false;
    }
    return true;
}

bool port_io_sim_line_read(uint8_t* bytes, size_t count) {
    while (count > 0) {
        ssize_t n = read(port_fd, bytes, count);
        if (n > 0) {
            bytes += n;
            count -= size_t(n);
            continue;
        }
        if (n < 0 && (errno == EINTR || (errno == EAGAIN && line_wait(POLLIN)))) continue;
        return false;
    }
    return true;
}
