// Serial port on POSIX: a tty opened non-blocking and exclusively (TIOCEXCL plus
// flock, which also holds against root), raw termios, and transfers advanced by
// non-blocking read/write with poll() for waiting.
#include "platform/serial.h"
#include "platform/clock.h"
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

// Runs reads and writes on a terminal device without blocking: serial_start makes the first
// attempt at a transfer, serial_poll repeats it, and serial_wait sleeps until another attempt is
// worthwhile. Progress lives in the caller's SerialIo, so the port keeps just the descriptor, the
// saved line settings and the read time-out. serial_apply_settings builds on what
// serial_get_settings saved, so that call comes first. Failures leave their code in errno, which
// has to be fetched before another system call replaces it.
struct SerialPort {
    int      fd;
    termios  line;   // settings as read by serial_get_settings
    unsigned read_timeout_ms;
};

// Speeds the settings text may name.
struct BaudRow {
    long    baud;
    speed_t code;
};
// clang-format off
static const BaudRow BAUD_TABLE[] = {
    //  baud     termios code
    {   9600,    B9600   },
    {  19200,    B19200  },
    {  38400,    B38400  },
    {  57600,    B57600  },
    { 115200,    B115200 },
    { 230400,    B230400 },
    { 460800,    B460800 },
    { 921600,    B921600 },
};
// clang-format on

int serial_last_error() { return errno; }

const char* serial_error_text(int code) {
    switch (code) {
    case ENOENT:
    case ENXIO:
    case ENODEV: return "no such device";
    case EBUSY: return "held by another program";
    case EACCES:
    case EPERM: return "permission denied";
    case ENOTTY: return "not a serial port";
    default: return std::strerror(code);
    }
}

bool serial_error_is_missing(int code) { return code == ENOENT || code == ENXIO || code == ENODEV; }

// The character-device number of the parallel-port driver (ppdev, /dev/parportN).
constexpr unsigned PARALLEL_PORT_MAJOR = 99;

bool serial_is_device_path(const char* path) {
    struct stat st;
    if (!path || !std::strchr(path, '/') || stat(path, &st) != 0) return false;
    return S_ISCHR(st.st_mode) && major(st.st_rdev) != PARALLEL_PORT_MAJOR;
}

static int device_path(const char* name, char* path, size_t size);

// Only a group that may read and write the device, and is not root's, can be
// the advice: joining it grants the access.
int serial_permission_advice(int code, const char* name, char* out, size_t size) {
    char        path[4096];
    struct stat st;
    if ((code != EACCES && code != EPERM) || !name || device_path(name, path, sizeof path) != 0 || stat(path, &st) != 0)
        return -1;
    if (st.st_gid == 0 || (st.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP)) return -1;
    const group* g = getgrgid(st.st_gid);
    if (!g || !g->gr_name) return -1;
    std::snprintf(
        out, size,
        "permission denied: %s belongs to group %s; add the user to it (usermod -aG %s USER) and log in again", path,
        g->gr_name, g->gr_name);
    return 0;
}

// "\\.\comN" is the N-th serial line, /dev/ttyS(N-1); anything else is a path.
static int device_path(const char* name, char* path, size_t size) {
    static const char COM_PREFIX[] = "\\\\.\\com";
    size_t            n            = sizeof COM_PREFIX - 1;
    if (strncasecmp(name, COM_PREFIX, n) != 0) {
        // A result of `size` or more means the path was cut short; it is refused so that a
        // truncated name cannot open some other device.
        if (std::snprintf(path, size, "%s", name) >= int(size)) return -1;
        return 0;
    }
    const char* digits = name + n;
    // strtol would also take leading blanks or a sign, so the first character must be a digit.
    if (!std::isdigit(static_cast<unsigned char>(*digits))) return -1;
    char* end    = nullptr;
    long  number = std::strtol(digits, &end, 10);
    // Text after the number is refused too. "\\.\com3" gives 3 and so /dev/ttyS2; "\\.\com3x" and
    // "\\.\com0" fail.
    if (*end != '\0' || number < 1 || number > 256) return -1;
    std::snprintf(path, size, "/dev/ttyS%ld", number - 1);
    return 0;
}

static int lock_exclusively(int fd) {
    // ENOTTY is let through so that a device that is no terminal still opens; serial_get_settings
    // then reports it as such.
    if (ioctl(fd, TIOCEXCL) != 0 && errno != ENOTTY) return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Renamed so that serial_error_text answers "held by another program".
        if (errno == EWOULDBLOCK) errno = EBUSY;
        return -1;
    }
    return 0;
}

SerialPort* serial_open(const char* name) {
    char path[4096];
    if (!name || device_path(name, path, sizeof path) != 0) {
        errno = ENOENT;
        return nullptr;
    }
    int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    if (lock_exclusively(fd) != 0) {
        // close() may change errno, so the cause of the failure is kept across it.
        int err = errno;
        close(fd);
        errno = err;
        return nullptr;
    }
    SerialPort* port      = new SerialPort{};
    port->fd              = fd;
    port->read_timeout_ms = 0;
    return port;
}

void serial_close(SerialPort* port) {
    if (!port) return;
    // The exclusive mark belongs to the terminal, not to this descriptor, so it is taken off while
    // the descriptor is still open.
    ioctl(port->fd, TIOCNXCL);
    close(port->fd);   // also releases the flock
    delete port;
}

int serial_get_settings(SerialPort* port) {
    if (!port) {
        errno = EBADF;
        return -1;
    }
    return tcgetattr(port->fd, &port->line) == 0 ? 0 : -1;
}

static speed_t speed_code(long baud) {
    for (const BaudRow& row : BAUD_TABLE)
        if (row.baud == baud) return row.code;
    // B0 doubles as "not in the table"; no row uses it, so the caller can test for it.
    return B0;
}

int serial_apply_settings(SerialPort* port, const SerialSettings* s) {
    if (!port || !s || speed_code(s->baud) == B0) {
        errno = EINVAL;
        return -1;
    }
    static const tcflag_t SIZE_BITS[] = {CS5, CS6, CS7, CS8};
    termios               t           = port->line;
    // Comes before the c_cflag changes because cfmakeraw itself sets 8 data bits and no parity,
    // which would undo them.
    cfmakeraw(&t);
    cfsetispeed(&t, speed_code(s->baud));
    cfsetospeed(&t, speed_code(s->baud));
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    // data_bits must be 5 to 8, as serial_build_settings ensures: 8 picks index 3, CS8. CLOCAL
    // ignores the modem control lines and CREAD turns the receiver on.
    t.c_cflag |= SIZE_BITS[s->data_bits - 5] | CLOCAL | CREAD;
    if (s->parity != 'n') t.c_cflag |= PARENB;
    // Odd parity needs both flags; PARENB alone means even.
    if (s->parity == 'o') t.c_cflag |= PARODD;
    if (s->stop_bits == 2) t.c_cflag |= CSTOPB;
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    t.c_cc[VMIN]  = 1;   // with O_NONBLOCK: no data reads as EAGAIN, never as 0
    t.c_cc[VTIME] = 0;
    return tcsetattr(port->fd, TCSANOW, &t) == 0 ? 0 : -1;
}

// Takes effect with the next serial_start, which works out the deadline; a read already in flight
// keeps its own.
int serial_set_read_timeout(SerialPort* port, unsigned ms) {
    if (!port) {
        errno = EBADF;
        return -1;
    }
    port->read_timeout_ms = ms;
    return 0;
}

// ---- asynchronous transfers -------------------------------------------------

// One non-blocking step: 1 complete, 0 would block, -1 failed.
static int step_read(SerialPort* port, SerialIo* io) {
    ssize_t n = read(port->fd, io->data + io->done, io->count - io->done);
    if (n > 0) {
        io->done += size_t(n);
        return 1;
    }
    if (n == 0) {
        errno = EIO;
        return -1;
    }   // end of file: the line hung up
    // Past the deadline an empty read counts as complete with done still 0, which is how the
    // caller recognises a time-out.
    if (errno == EAGAIN || errno == EINTR) { return clock_monotonic_ms() >= io->deadline_ms ? 1 : 0; }
    return -1;
}

static int step_write(SerialPort* port, SerialIo* io) {
    while (io->done < io->count) {
        ssize_t n = write(port->fd, io->data + io->done, io->count - io->done);
        if (n > 0) {
            io->done += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // done keeps the bytes already accepted, so the next step resumes there: after 60 of 100
        // bytes it offers the last 40.
        if (n < 0 && errno == EAGAIN) return 0;
        if (n == 0) errno = EIO;
        return -1;
    }
    return 1;
}

static int step(SerialPort* port, SerialIo* io) {
    if (io->count == 0) return 1;
    return io->direction == SERIAL_READ ? step_read(port, io) : step_write(port, io);
}

int serial_start(SerialPort* port, SerialIo* io, SerialDirection direction, void* data, size_t count) {
    *io = SerialIo{direction, static_cast<uint8_t*>(data), count, 0, 0, false, false};
    if (!port) {
        errno = EBADF;
        return -1;
    }
    io->deadline_ms = clock_monotonic_ms() + port->read_timeout_ms;
    int r           = step(port, io);
    // in_flight is still false here, so a transfer that failed to start is not taken for a pending
    // one.
    if (r < 0) return -1;
    io->in_flight = true;
    io->complete  = r == 1;
    return 0;
}

int serial_poll(SerialPort* port, SerialIo* io) {
    if (!io->in_flight || io->complete) return 1;
    int r = step(port, io);
    if (r < 0) {
        io->in_flight = false;
        return -1;
    }
    io->complete = r == 1;
    return r;
}

static bool pending(const SerialIo* io) { return io && io->in_flight && !io->complete; }
static bool ready(const SerialIo* io) { return io && io->in_flight && io->complete; }

int serial_wait(SerialPort* port, const SerialIo* a, const SerialIo* b, unsigned timeout_ms) {
    if (!port) {
        errno = EBADF;
        return -1;
    }
    // With nothing left to wait for it returns at once, since poll() would otherwise sleep out the
    // whole time-out.
    if (ready(a) || ready(b) || (!pending(a) && !pending(b))) return 1;
    const int64_t end           = clock_monotonic_ms() + timeout_ms;
    int64_t       read_deadline = INT64_MAX;   // the earliest read time-out: it completes that read
    pollfd        pfd{port->fd, 0, 0};
    for (const SerialIo* io : {a, b}) {
        if (!pending(io)) continue;
        pfd.events |= io->direction == SERIAL_READ ? POLLIN : POLLOUT;
        if (io->direction == SERIAL_READ && io->deadline_ms < read_deadline) read_deadline = io->deadline_ms;
    }
    for (;;) {
        int64_t now = clock_monotonic_ms();
        // Checked before `end`, so a read deadline reached at the same moment counts as signalled.
        // With a time-out of 500 ms and a read due in 200, this returns 1 after about 200 and the
        // next serial_poll completes the read empty.
        if (now >= read_deadline) return 1;
        if (now >= end) return 0;
        int64_t until = read_deadline < end ? read_deadline : end;
        // Both checks above have passed, so the difference is positive and cannot become poll()'s
        // endless negative time-out. After EINTR the loop works it out afresh, so signals do not
        // lengthen the wait.
        int     r     = poll(&pfd, 1, int(until - now));
        if (r > 0) return 1;   // readable, writable, hung up or in error: the next poll tells
        if (r < 0 && errno != EINTR) return -1;
    }
}

void serial_cancel(SerialPort*, SerialIo* io) {
    // Nothing is queued in the kernel on our behalf: a transfer in flight is
    // only a position in our buffer, so cancelling just stops advancing it.
    io->in_flight = false;
}
