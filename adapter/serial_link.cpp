// Serial link to the USB adapter, on the platform's serial port.
//
// Text command: the host writes the command line ended by "\r"; the adapter
// echoes the line plus one more byte, then sends lines ended by "\n" (a "\r"
// before it is dropped) until a line "OK" or "FAILED". Example, frequency
// 100000: host writes "jtag_select_frequency 100000\r" (29 bytes), reads 30
// bytes of echo, then e.g. "OK\r\n".
// Raw exchange: the bytes of a batch are written in slices of 4096 while the
// whole expected reply is read back; the adapter may answer before the batch
// has been written completely.
#include "adapter/serial_link.h"
#include "adapter/link_log.h"
#include "platform/clock.h"
#include <cctype>
#include <cstdio>
#include <cstring>

static const char  LINE_SETTINGS[]      = "115200,n,8,1";
constexpr unsigned READ_TIMEOUT_MS      = 300;    // a read with no byte completes empty
constexpr int      WRITE_SLICE          = 4096;   // raw exchange
constexpr int      MAX_SINGLE_WRITE     = 32768;
constexpr unsigned EXCHANGE_WAIT_MS     = 10000;
constexpr unsigned SINGLE_READ_WAIT_MS  = 1000;
constexpr unsigned SINGLE_WRITE_WAIT_MS = 500;
constexpr int      DRAIN_BYTES          = 1024;
constexpr int      TEXT_BUFFER_SIZE     = 1024;    // command, echo and each reply line
constexpr int64_t  SILENCE_LIMIT_MS     = 10000;   // raw exchange: give up after this long without progress
constexpr int64_t  TEXT_REPLY_LIMIT_MS  = 10000;   // text command: give up when no OK/FAILED by then

static char text_buffer[TEXT_BUFFER_SIZE];
static char open_error[PORT_ADDRESS_SIZE + 64];

// A port counts as lost once its line failed (a read or write error: the
// adapter hung up or was unplugged) or a raw exchange did not complete (its
// adapter let it run into SILENCE_LIMIT_MS, or took nothing in): every later
// command on it fails at once. Waiting out the bound again on each exchange
// would stall a production flow for ten minutes and more, and a reply that
// still came late would be taken for that of a later exchange. A text command
// that only timed out does not count: the line itself is still there.
// Opening the port anew ends it.
static const SerialPort* lost_port;

int avr_PortLost(const SerialPort* port) { return port && port == lost_port ? 1 : 0; }

// ---- port names -----------------------------------------------------------------

static const char* const SERIAL_PREFIXES[] = {"tty", "com", "/dev/tty", "\\\\.\\com", "/dev/pts/", "/dev/serial/"};

static void lower_copy(const char* address, char* out) {
    size_t i = 0;
    for (; address[i] && i < PORT_ADDRESS_SIZE - 1; ++i)
        out[i] = char(std::tolower(static_cast<unsigned char>(address[i])));
    out[i] = '\0';
}

int is_serial_port_name(const char* address) {
    if (!address) return 0;
    char lower[PORT_ADDRESS_SIZE];
    lower_copy(address, lower);
    size_t length = std::strlen(lower);
    for (const char* prefix : SERIAL_PREFIXES) {
        size_t n = std::strlen(prefix);
        if (length < n) return 0;
        if (std::strncmp(lower, prefix, n) == 0) return 1;
    }
    return 0;
}

// prefix + rest, cut to what the address buffer holds.
static void join_address(char* address, const char* prefix, const char* rest) {
    size_t n = std::strlen(prefix);
    size_t m = std::strlen(rest);
    if (m > PORT_ADDRESS_SIZE - 1 - n) m = PORT_ADDRESS_SIZE - 1 - n;
    std::memmove(address + n, rest, m);   // rest may be the address itself
    std::memcpy(address, prefix, n);
    address[n + m] = '\0';
}

void normalize_serial_port_name(char* address) {
    char lower[PORT_ADDRESS_SIZE];
    lower_copy(address, lower);
    if (std::strncmp(lower, "com", 3) == 0)
        join_address(address, "\\\\.\\", lower);
    else if (std::strncmp(lower, "tty", 3) == 0)
        join_address(address, "/dev/", address);
}

// ---- opening ----------------------------------------------------------------------

static SerialPort* log_failed_open(SerialPort* port, const char* format, const char* address) {
    link_log_stamp();
    link_log_print(LINK_LOG_ERROR, format, address, LINE_SETTINGS);
    serial_close(port);
    return nullptr;
}

// The reason goes into open_error before the link log can touch the error code.
static SerialPort* fail_open(SerialPort* port, const char* format, const char* address, const char* reason) {
    std::snprintf(open_error, sizeof open_error, "%s: %s", address, reason);
    return log_failed_open(port, format, address);
}

// A COM name (\\.\comN) as the user writes it: COMN.
static bool com_name(const char* address, char* out, size_t size) {
    char lower[PORT_ADDRESS_SIZE];
    lower_copy(address, lower);
    if (std::strncmp(lower, "\\\\.\\com", 7) != 0) return false;
    std::snprintf(out, size, "COM%s", address + 7);
    return true;
}

// Why the device did not open, said so that the user knows what to do: a COM
// port that does not exist by the name the user gave, a device whose group
// grants the access, else the device and the system's reason.
static SerialPort* fail_device_open(const char* address) {
    int  code = serial_last_error();
    char com[PORT_ADDRESS_SIZE];
    if (serial_error_is_missing(code) && com_name(address, com, sizeof com))
        std::snprintf(open_error, sizeof open_error, "%s does not exist", com);
    else if (serial_permission_advice(code, address, open_error, sizeof open_error) != 0)
        std::snprintf(open_error, sizeof open_error, "%s: %s", address, serial_error_text(code));
    return log_failed_open(nullptr, "CreateFile failed on %s.\n", address);
}

SerialPort* avr_OpenPort(const char* address) {
    open_error[0]    = '\0';
    SerialPort* port = serial_open(address);
    if (!port) return fail_device_open(address);
    if (port == lost_port) lost_port = nullptr;
    if (serial_get_settings(port) != 0)
        return fail_open(port, "GetCommState failed on %s.\n", address, "not a serial port");
    SerialSettings settings;
    char           refused[64];
    std::snprintf(refused, sizeof refused, "does not take the line settings %s", LINE_SETTINGS);
    if (serial_build_settings(LINE_SETTINGS, &settings) != 0)
        return fail_open(port, "BuildCommDCB failed on %s with %s.\n", address, refused);
    if (serial_apply_settings(port, &settings) != 0)
        return fail_open(port, "SetCommState failed on %s.\n", address, refused);
    if (serial_set_read_timeout(port, READ_TIMEOUT_MS) != 0) {
        link_log_stamp();
        link_log_print(LINK_LOG_ERROR, "SetCommTimeouts failed.\n");
    }
    link_log_print(LINK_LOG_DUMP, "Open succeeded on %s.\n", address);
    avr_Drain(port);
    return port;
}

const char* avr_OpenPortError() { return open_error; }

// ---- single and exact-length transfers ----------------------------------------------

static void log_error(const char* format, int code) {
    link_log_stamp();
    link_log_print(LINK_LOG_ERROR, format, code);
}

// Lets a started transfer finish within `wait_ms`, cancelling it after that.
// 0 (complete or cancelled, io->done bytes), -1 failed.
static int settle(SerialPort* port, SerialIo* io, unsigned wait_ms) {
    const int64_t end = clock_monotonic_ms() + wait_ms;
    for (;;) {
        int r = serial_poll(port, io);
        if (r < 0) return -1;
        if (r == 1) return 0;
        int64_t left = end - clock_monotonic_ms();
        if (left <= 0 || serial_wait(port, io, nullptr, unsigned(left)) <= 0) {
            serial_cancel(port, io);
            return 0;
        }
    }
}

int avr_ReadChunk(SerialPort* port, uint8_t* data, int count) {
    if (count <= 0) return 0;
    SerialIo io;
    if (serial_start(port, &io, SERIAL_READ, data, size_t(count)) != 0) {
        log_error("Send/Read failed: %d\n", serial_last_error());
        lost_port = port;
        return -1;
    }
    if (settle(port, &io, SINGLE_READ_WAIT_MS) != 0) {
        log_error("GetOverlappedResult/Read failed: %d\n", serial_last_error());
        lost_port = port;
        return -1;
    }
    link_log_dump(int(io.done), data, '<');
    return int(io.done);
}

int avr_WriteChunk(SerialPort* port, const uint8_t* data, int count) {
    if (count <= 0) return 0;
    if (count > MAX_SINGLE_WRITE) count = MAX_SINGLE_WRITE;
    SerialIo io;
    if (serial_start(port, &io, SERIAL_WRITE, const_cast<uint8_t*>(data), size_t(count)) != 0) {
        int code = serial_last_error();
        link_log_dump(count, data, 'W');
        log_error("Send/Write failed: %d\n", code);
        lost_port = port;
        return -1;
    }
    if (settle(port, &io, SINGLE_WRITE_WAIT_MS) != 0) {
        int code = serial_last_error();
        link_log_dump(count, data, 'W');
        log_error("GetOverlappedResult/Write failed: %d\n", code);
        lost_port = port;
        return -1;
    }
    link_log_dump(int(io.done), data, '>');
    return int(io.done);
}

static void log_line(const char* text) {
    link_log_stamp();
    link_log_print(LINK_LOG_ERROR, "%s", text);
}

int avr_WriteAll(SerialPort* port, const uint8_t* data, int count) {
    for (int done = 0; done < count;) {
        int n = avr_WriteChunk(port, data + done, count - done);
        if (n < 0) return -1;
        if (n == 0) {
            log_line("timeout while writing.\n");
            return -1;
        }
        done += n;
    }
    return 0;
}

int avr_ReadAll(SerialPort* port, uint8_t* data, int count) {
    for (int done = 0; done < count;) {
        int n = avr_ReadChunk(port, data + done, count - done);
        if (n < 0) return -1;
        if (n == 0) {
            log_line("timeout while reading.\n");
            return -1;
        }
        done += n;
    }
    return 0;
}

int avr_Drain(SerialPort* port) {
    static uint8_t scratch[DRAIN_BYTES];
    return avr_ReadAll(port, scratch, DRAIN_BYTES);
}

// ---- text commands ------------------------------------------------------------------

// Reads one reply line into text_buffer. A line longer than the buffer keeps
// its first part and is marked too long (it can then match nothing).
// 0 a line, -1 time-out or link error.
static int read_reply_line(SerialPort* port, bool* too_long) {
    int length = 0;
    *too_long  = false;
    for (;;) {
        uint8_t c;
        if (avr_ReadChunk(port, &c, 1) <= 0) return -1;
        if (c == '\r') continue;
        if (c == '\n') break;
        if (length < TEXT_BUFFER_SIZE - 1)
            text_buffer[length++] = char(c);
        else
            *too_long = true;
    }
    text_buffer[length] = '\0';
    return 0;
}

// The last text command ended with the adapter's "FAILED": it answered and
// refused. Any other failure of a text command is an adapter that did not answer.
static bool text_refused;

int avr_TextCommandRefused() { return text_refused ? 1 : 0; }

static int read_reply(SerialPort* port) {
    const int64_t start = clock_monotonic_ms();
    for (;;) {
        bool too_long;
        if (read_reply_line(port, &too_long) != 0) return -1;
        if (!too_long && std::strcmp(text_buffer, "OK") == 0) return 0;
        if (!too_long && std::strcmp(text_buffer, "FAILED") == 0) {
            text_refused = true;
            return -1;
        }
        int64_t waited = clock_monotonic_ms() - start;
        if (waited >= TEXT_REPLY_LIMIT_MS) {
            link_log_stamp();
            link_log_print(LINK_LOG_ERROR, "No OK or FAILED for %d ms. Giving up.\n", int(waited));
            return -1;
        }
    }
}

static int text_command(SerialPort* port, const char* format, va_list* args) {
    int length = std::vsnprintf(text_buffer, sizeof text_buffer, format, *args);
    if (length < 0 || length >= TEXT_BUFFER_SIZE - 1) return -1;
    text_buffer[length++] = '\r';
    if (avr_WriteAll(port, reinterpret_cast<const uint8_t*>(text_buffer), length) != 0) return -1;
    // The echo: the line and one byte more. It is not compared with what went out.
    if (avr_ReadAll(port, reinterpret_cast<uint8_t*>(text_buffer), length + 1) != 0) return -1;
    return read_reply(port);
}

int avr_Command(SerialPort* port, const char* format, va_list* args, const uint8_t* write_data, int write_count,
                uint8_t* reply, int reply_count) {
    if (format) text_refused = false;
    if (!port) return -1;
    if (port == lost_port) {
        log_line("Adapter lost earlier. Not sent.\n");
        return -1;
    }
    if (format) return text_command(port, format, args);
    if (avr_SendRecv(port, write_data, write_count, reply, reply_count) != 0) {
        link_log_print(LINK_LOG_ERROR, "SendRecv/Command failed.\n");
        lost_port = port;
        return -1;
    }
    return 0;
}

int avr_TextCommand(SerialPort* port, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int r = avr_Command(port, format, &args, nullptr, 0, nullptr, 0);
    va_end(args);
    return r;
}

int avr_RawExchange(SerialPort* port, const uint8_t* write_data, int write_count, uint8_t* reply, int reply_count) {
    return avr_Command(port, nullptr, nullptr, write_data, write_count, reply, reply_count);
}

// ---- concurrent write and read ------------------------------------------------------

struct Exchange {
    SerialPort*    port;
    const uint8_t* write_data;
    int            to_write, written;
    uint8_t*       reply;
    int            to_read, got;
    SerialIo       write_io, read_io;
    int            zero_reads;   // consecutive reads that timed out empty
    int64_t        last_progress_ms;
    bool           cancel_requested;
};

static bool write_left(const Exchange* x) { return x->written < x->to_write; }
static bool read_left(const Exchange* x) { return x->got < x->to_read; }

static int write_turn(Exchange* x) {
    if (!write_left(x)) return 0;
    if (!x->write_io.in_flight) {
        int n = x->to_write - x->written < WRITE_SLICE ? x->to_write - x->written : WRITE_SLICE;
        if (serial_start(x->port, &x->write_io, SERIAL_WRITE, const_cast<uint8_t*>(x->write_data + x->written),
                         size_t(n)) != 0) {
            log_error("Send/Write failed: %d\n", serial_last_error());
            return -1;
        }
        return 0;
    }
    int r = serial_poll(x->port, &x->write_io);
    if (r < 0) {
        log_error("GetOverlappedResult/Write failed: %d\n", serial_last_error());
        return -1;
    }
    if (r == 1) {
        link_log_dump(int(x->write_io.done), x->write_data + x->written, '>');
        x->written += int(x->write_io.done);
        x->write_io.in_flight = false;
        x->last_progress_ms   = clock_monotonic_ms();
    }
    return 0;
}

// A read that came back empty: the adapter said nothing for one port time-out.
static int zero_read(Exchange* x) {
    x->read_io.in_flight = false;
    ++x->zero_reads;
    log_error("Zero read after timeout. Retry %d.\n", x->zero_reads);
    int64_t silent = clock_monotonic_ms() - x->last_progress_ms;
    if (silent < SILENCE_LIMIT_MS) return 0;
    log_error("No reply for %d ms. Giving up.\n", int(silent));
    lost_port = x->port;
    return -1;
}

static int read_turn(Exchange* x) {
    if (!read_left(x)) return 0;
    if (!x->read_io.in_flight) {
        if (serial_start(x->port, &x->read_io, SERIAL_READ, x->reply + x->got, size_t(x->to_read - x->got)) != 0) {
            log_error("Send/Read failed: %d\n", serial_last_error());
            return -1;
        }
        return 0;
    }
    int r = serial_poll(x->port, &x->read_io);
    if (r < 0) {
        log_error("GetOverlappedResult/Read failed: %d\n", serial_last_error());
        return -1;
    }
    if (r == 0) return 0;
    if (x->read_io.done == 0) return zero_read(x);
    link_log_dump(int(x->read_io.done), x->reply + x->got, '<');
    x->got += int(x->read_io.done);
    x->read_io.in_flight = false;
    x->zero_reads        = 0;
    x->last_progress_ms  = clock_monotonic_ms();
    return 0;
}

// Cancels what is in flight; the bytes a cancelled write had already put out count as written.
static void cancel_all(Exchange* x) {
    if (x->write_io.in_flight) {
        serial_cancel(x->port, &x->write_io);
        x->written += int(x->write_io.done);
    }
    if (x->read_io.in_flight) {
        serial_cancel(x->port, &x->read_io);
        x->got += int(x->read_io.done);
    }
}

// A side with bytes left but nothing in flight starts its next transfer at
// once; waiting for the other side first would stall it.
static bool side_idle(const Exchange* x) {
    return (write_left(x) && !x->write_io.in_flight) || (read_left(x) && !x->read_io.in_flight);
}

int avr_SendRecv(SerialPort* port, const uint8_t* write_data, int write_count, uint8_t* reply, int reply_count) {
    Exchange x{};
    x.port             = port;
    x.write_data       = write_data;
    x.to_write         = write_data ? write_count : 0;
    x.reply            = reply;
    x.to_read          = reply ? reply_count : 0;
    x.last_progress_ms = clock_monotonic_ms();
    for (;;) {
        if (!write_left(&x) && !read_left(&x)) return 0;
        if (write_turn(&x) != 0 || read_turn(&x) != 0) {
            cancel_all(&x);
            return -1;
        }
        if (x.cancel_requested) {
            cancel_all(&x);
            link_log_stamp();
            link_log_print(LINK_LOG_ERROR, "Cancelled. Written %d of %d, read %d of %d\n", x.written, x.to_write, x.got,
                           x.to_read);
            return -1;
        }
        if (side_idle(&x)) continue;
        int w = serial_wait(port, &x.write_io, &x.read_io, EXCHANGE_WAIT_MS);
        if (w < 0) {
            cancel_all(&x);
            log_line("WaitForSingleObject/ReadWrite failed.\n");
            return -1;
        }
        if (w == 0) {
            log_line("Timeout. Cancel.\n");
            x.cancel_requested = true;
        }
    }
}
