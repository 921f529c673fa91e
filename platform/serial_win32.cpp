// Serial port on Windows: CreateFile on "\\.\COMn" with share mode 0 and
// FILE_FLAG_OVERLAPPED, the line set by GetCommState/SetCommState, and every
// transfer an overlapped ReadFile/WriteFile that is polled with
// GetOverlappedResult, waited for on its event and ended with CancelIoEx.
// A named pipe ("\\.\pipe\...", the bundled simulator's line) is opened the
// same way; it has no line settings and no driver time-outs.
//
// Read time-out: the driver is given ReadIntervalTimeout = 1 ms (a read ends
// soon after the first bytes have come), ReadTotalTimeoutMultiplier = 0 and
// ReadTotalTimeoutConstant = the time-out (a read without any byte ends empty
// then). This is right on Windows and also works under wine, which never
// completes an overlapped read set up the other documented way
// (ReadIntervalTimeout = ReadTotalTimeoutMultiplier = MAXDWORD). Besides, each
// read carries its own deadline: a read still pending then is cancelled and
// completes with what it got, so that a driver (or a pipe, which has no
// time-outs) that holds a read forever cannot stall the link.
//
// Exclusive open: share mode 0 keeps a second open out on Windows; wine lets
// it succeed, so a named mutex per port name keeps a second qv16jtag out on
// both.
#include "platform/serial.h"
#include "platform/clock.h"
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <windows.h>

constexpr DWORD READ_INTERVAL_MS = 1;

struct Transfer {
    OVERLAPPED      ov;
    const SerialIo* owner;   // the transfer this OVERLAPPED belongs to while in flight
};

struct SerialPort {
    HANDLE   handle;
    HANDLE   guard;   // the named mutex held while the port is open
    bool     is_pipe;
    DCB      line;   // as read by serial_get_settings
    unsigned read_timeout_ms;
    Transfer transfer[2];   // indexed by SerialDirection: one read and one write at a time
};

static DWORD last_error = 0;

int serial_last_error() { return int(last_error); }

const char* serial_error_text(int code) {
    switch (DWORD(code)) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH: return "no such device";
    case ERROR_ACCESS_DENIED:   // what Windows answers for a COM port in use
    case ERROR_SHARING_VIOLATION:
    case ERROR_PIPE_BUSY: return "held by another program";
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_HANDLE: return "not a serial port";
    }
    static char text[64];
    std::snprintf(text, sizeof text, "Windows error %d", code);
    return text;
}

bool serial_error_is_missing(int code) {
    return DWORD(code) == ERROR_FILE_NOT_FOUND || DWORD(code) == ERROR_PATH_NOT_FOUND ||
           DWORD(code) == ERROR_INVALID_NAME || DWORD(code) == ERROR_BAD_NETPATH;
}

// A denied COM port is one in use (see serial_error_text): no group to join.
int serial_permission_advice(int, const char*, char*, size_t) { return -1; }

bool serial_is_device_path(const char*) { return false; }

static int fail(DWORD error) {
    last_error = error;
    return -1;
}

static bool is_pipe_name(const char* name) { return _strnicmp(name, "\\\\.\\pipe\\", 9) == 0; }

// "\\.\comN" with N from 1 to 256, or a pipe name; anything else is refused
// as not found (a path such as /dev/ttyUSB0 means nothing here).
static bool usable_name(const char* name) {
    if (is_pipe_name(name)) return true;
    if (_strnicmp(name, "\\\\.\\com", 7) != 0) return true;   // left to CreateFile to judge
    const char* digits = name + 7;
    if (!std::isdigit(static_cast<unsigned char>(*digits)) || *digits == '0') return false;
    char* end    = nullptr;
    long  number = std::strtol(digits, &end, 10);
    return *end == '\0' && number >= 1 && number <= 256;
}

// A mutex named after the port (lower case, backslashes made '.'), held while open.
static HANDLE take_guard(const char* name) {
    char mutex_name[MAX_PATH];
    int  n = std::snprintf(mutex_name, sizeof mutex_name, "Local\\qv16jtag.port.");
    for (const char* p = name; *p && n < int(sizeof mutex_name) - 1; ++p)
        mutex_name[n++] = *p == '\\' ? '.' : char(std::tolower(static_cast<unsigned char>(*p)));
    mutex_name[n] = '\0';
    HANDLE m      = CreateMutexA(nullptr, FALSE, mutex_name);
    if (!m) return nullptr;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(m);
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return m;
}

static void close_events(SerialPort* port) {
    for (Transfer& t : port->transfer)
        if (t.ov.hEvent) CloseHandle(t.ov.hEvent);
}

SerialPort* serial_open(const char* name) {
    if (!name || !usable_name(name)) {
        fail(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    HANDLE guard = take_guard(name);
    if (!guard) {
        fail(GetLastError());
        return nullptr;
    }
    HANDLE h =
        CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        fail(GetLastError());
        CloseHandle(guard);
        return nullptr;
    }
    SerialPort* port = new SerialPort{};
    port->handle     = h;
    port->guard      = guard;
    port->is_pipe    = is_pipe_name(name);
    for (Transfer& t : port->transfer) {
        t.ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (!t.ov.hEvent) {
            fail(GetLastError());
            serial_close(port);
            return nullptr;
        }
    }
    return port;
}

void serial_close(SerialPort* port) {
    if (!port) return;
    CancelIo(port->handle);
    for (Transfer& t : port->transfer) {
        DWORD n;
        if (t.owner) GetOverlappedResult(port->handle, &t.ov, &n, TRUE);   // the kernel lets go of the buffer
    }
    CloseHandle(port->handle);
    close_events(port);
    CloseHandle(port->guard);
    delete port;
}

int serial_get_settings(SerialPort* port) {
    if (!port) return fail(ERROR_INVALID_HANDLE);
    if (port->is_pipe) return 0;
    port->line           = DCB{};
    port->line.DCBlength = sizeof port->line;
    return GetCommState(port->handle, &port->line) ? 0 : fail(GetLastError());
}

int serial_apply_settings(SerialPort* port, const SerialSettings* s) {
    if (!port || !s) return fail(ERROR_INVALID_PARAMETER);
    if (port->is_pipe) return 0;
    DCB d             = port->line;
    d.DCBlength       = sizeof d;
    d.BaudRate        = DWORD(s->baud);
    d.ByteSize        = BYTE(s->data_bits);
    d.Parity          = s->parity == 'e' ? EVENPARITY : s->parity == 'o' ? ODDPARITY : NOPARITY;
    d.StopBits        = s->stop_bits == 2 ? TWOSTOPBITS : ONESTOPBIT;
    d.fBinary         = TRUE;
    d.fParity         = s->parity != 'n';
    d.fOutxCtsFlow    = FALSE;   // no flow control of any kind
    d.fOutxDsrFlow    = FALSE;
    d.fDsrSensitivity = FALSE;
    d.fDtrControl     = DTR_CONTROL_ENABLE;
    d.fRtsControl     = RTS_CONTROL_ENABLE;
    d.fOutX           = FALSE;
    d.fInX            = FALSE;
    d.fErrorChar      = FALSE;
    d.fNull           = FALSE;
    d.fAbortOnError   = FALSE;
    return SetCommState(port->handle, &d) ? 0 : fail(GetLastError());
}

int serial_set_read_timeout(SerialPort* port, unsigned ms) {
    if (!port) return fail(ERROR_INVALID_HANDLE);
    port->read_timeout_ms = ms;
    if (port->is_pipe) return 0;
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout         = READ_INTERVAL_MS;
    t.ReadTotalTimeoutMultiplier  = 0;
    t.ReadTotalTimeoutConstant    = ms;
    t.WriteTotalTimeoutMultiplier = 0;   // writes are bounded by the link, which cancels them
    t.WriteTotalTimeoutConstant   = 0;
    return SetCommTimeouts(port->handle, &t) ? 0 : fail(GetLastError());
}

// ---- asynchronous transfers -------------------------------------------------

static Transfer* transfer_of(SerialPort* port, const SerialIo* io) { return &port->transfer[io->direction]; }

// Collects the result of a finished overlapped transfer into io. 1, or -1 failed.
static int collect(SerialPort* port, SerialIo* io, bool wait) {
    Transfer* t     = transfer_of(port, io);
    DWORD     n     = 0;
    BOOL      ok    = GetOverlappedResult(port->handle, &t->ov, &n, wait);
    DWORD     error = ok ? 0 : GetLastError();
    if (!ok && error == ERROR_IO_INCOMPLETE) return 0;
    t->owner = nullptr;
    io->done += n;
    // A read ended by the driver's time-out succeeds with what it got on
    // Windows; wine reports ERROR_TIMEOUT for it instead. Both are a completion.
    if (!ok && error != ERROR_OPERATION_ABORTED && error != ERROR_TIMEOUT) {
        io->in_flight = false;
        return fail(error);
    }
    io->complete = true;
    return 1;
}

// Cancels the transfer's overlapped operation and waits for the kernel to let go of it.
static void cancel_and_collect(SerialPort* port, SerialIo* io) {
    Transfer* t = transfer_of(port, io);
    if (!t->owner) return;
    CancelIoEx(port->handle, &t->ov);
    DWORD n = 0;
    GetOverlappedResult(port->handle, &t->ov, &n, TRUE);
    io->done += n;
    t->owner = nullptr;
}

int serial_start(SerialPort* port, SerialIo* io, SerialDirection direction, void* data, size_t count) {
    *io = SerialIo{direction, static_cast<uint8_t*>(data), count, 0, 0, false, false};
    if (!port) return fail(ERROR_INVALID_HANDLE);
    io->deadline_ms = clock_monotonic_ms() + port->read_timeout_ms;
    if (count == 0) {
        io->in_flight = true;
        io->complete  = true;
        return 0;
    }
    Transfer* t = transfer_of(port, io);
    if (t->owner) cancel_and_collect(port, const_cast<SerialIo*>(t->owner));
    HANDLE event = t->ov.hEvent;
    t->ov        = OVERLAPPED{};
    t->ov.hEvent = event;
    ResetEvent(event);
    DWORD chunk = count > 0x7FFFFFFF ? 0x7FFFFFFF : DWORD(count);
    BOOL  ok    = direction == SERIAL_READ ? ReadFile(port->handle, io->data, chunk, nullptr, &t->ov)
                                           : WriteFile(port->handle, io->data, chunk, nullptr, &t->ov);
    if (!ok && GetLastError() != ERROR_IO_PENDING) return fail(GetLastError());
    t->owner      = io;
    io->in_flight = true;
    return collect(port, io, false) < 0 ? -1 : 0;
}

int serial_poll(SerialPort* port, SerialIo* io) {
    if (!io->in_flight || io->complete) return 1;
    int r = collect(port, io, false);
    if (r != 0) return r;
    if (io->direction == SERIAL_READ && clock_monotonic_ms() >= io->deadline_ms + 1) {
        // The driver's own time-out should have ended it by now; end it here.
        cancel_and_collect(port, io);
        io->complete = true;
        return 1;
    }
    return 0;
}

static bool pending(const SerialIo* io) { return io && io->in_flight && !io->complete; }
static bool ready(const SerialIo* io) { return io && io->in_flight && io->complete; }

int serial_wait(SerialPort* port, const SerialIo* a, const SerialIo* b, unsigned timeout_ms) {
    if (!port) return fail(ERROR_INVALID_HANDLE);
    if (ready(a) || ready(b) || (!pending(a) && !pending(b))) return 1;
    HANDLE  events[2];
    DWORD   count         = 0;
    int64_t read_deadline = INT64_MAX;
    for (const SerialIo* io : {a, b}) {
        if (!pending(io)) continue;
        events[count++] = transfer_of(port, io)->ov.hEvent;
        if (io->direction == SERIAL_READ && io->deadline_ms + 1 < read_deadline) read_deadline = io->deadline_ms + 1;
    }
    const int64_t now   = clock_monotonic_ms();
    const int64_t end   = now + timeout_ms;
    const int64_t until = read_deadline < end ? read_deadline : end;
    DWORD         r     = WaitForMultipleObjects(count, events, FALSE, until > now ? DWORD(until - now) : 0);
    if (r < WAIT_OBJECT_0 + count) return 1;
    if (r == WAIT_TIMEOUT) return until == read_deadline ? 1 : 0;   // a read's deadline: its poll ends it
    return fail(GetLastError());
}

void serial_cancel(SerialPort* port, SerialIo* io) {
    if (port && io->in_flight && !io->complete) cancel_and_collect(port, io);
    io->in_flight = false;
}
