// The simulated line on Windows, a named pipe: created for one host, its name
// handed to the host, then a loop that feeds every byte received to the
// firmware (or the cable) and writes the replies back, each held back by the
// configured latency, until the host has closed its side. One overlapped read
// is always pending, so that input keeps flowing while replies go out. Ctrl-C,
// Ctrl-Break, closing the console and shutting down end a run.
#include <windows.h>
#include <sddl.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "sim/line.h"

constexpr DWORD PIPE_BUFFER_BYTES = 65536;
// Protected DACL: full access for the owner only, so no other user's program
// can open the line between its creation and the host's open.
static const char OWNER_ONLY_SDDL[] = "D:P(A;;GA;;;OW)";

// ---- ending a run ---------------------------------------------------------------------

static volatile sig_atomic_t stop_requested = 0;
static HANDLE                stop_event     = nullptr;   // set with stop_requested, ends a wait

static BOOL WINAPI on_console_event(DWORD) {
    stop_requested = 1;
    if (stop_event) SetEvent(stop_event);
    return TRUE;
}

void server_catch_stop(SimServer* s) {
    if (!stop_event) stop_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(on_console_event, TRUE);
    s->stop = &stop_requested;
}

// ---- the named pipe -------------------------------------------------------------------

static void set_errno(DWORD error) {
    errno = error == ERROR_ACCESS_DENIED ? EACCES : error == ERROR_PIPE_BUSY ? EBUSY : EIO;
}

int server_open(SimServer* s) {
    s->pipe = nullptr;
    std::snprintf(s->path, sizeof s->path, "\\\\.\\pipe\\qv16sim-%lu-%llu", GetCurrentProcessId(),
                  static_cast<unsigned long long>(GetTickCount64()));
    SECURITY_ATTRIBUTES  sa{sizeof sa, nullptr, FALSE};
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (ConvertStringSecurityDescriptorToSecurityDescriptorA(OWNER_ONLY_SDDL, SDDL_REVISION_1, &sd, nullptr))
        sa.lpSecurityDescriptor = sd;
    // One instance, and only if the name is new: nobody else can have made it first.
    HANDLE      h = CreateNamedPipeA(s->path, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                     PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                     PIPE_BUFFER_BYTES, PIPE_BUFFER_BYTES, 0, &sa);
    const DWORD error = GetLastError();
    if (sd) LocalFree(sd);
    if (h == INVALID_HANDLE_VALUE) {
        set_errno(error);
        return -1;
    }
    s->pipe = h;
    return 0;
}

void server_close(SimServer* s) {
    if (s->pipe) {
        FlushFileBuffers(s->pipe);
        DisconnectNamedPipe(s->pipe);
        CloseHandle(s->pipe);
    }
    s->pipe = nullptr;
}

// ---- overlapped transfers ---------------------------------------------------------------

struct Pending {
    OVERLAPPED ov{};
    bool       busy = false;
};

enum Done { DONE_NOT_YET, DONE_OK, DONE_GONE };

// Result of a transfer that may have finished: bytes in *n.
static Done finished(HANDLE h, Pending* p, DWORD* n) {
    *n = 0;
    if (GetOverlappedResult(h, &p->ov, n, FALSE)) {
        p->busy = false;
        return DONE_OK;
    }
    if (GetLastError() == ERROR_IO_INCOMPLETE) return DONE_NOT_YET;
    p->busy = false;
    return DONE_GONE;   // broken pipe: the host closed its side (or the line failed)
}

static bool start(HANDLE h, Pending* p, bool read, void* data, DWORD count) {
    HANDLE event = p->ov.hEvent;
    p->ov        = OVERLAPPED{};
    p->ov.hEvent = event;
    ResetEvent(event);
    const BOOL ok = read ? ReadFile(h, data, count, nullptr, &p->ov) : WriteFile(h, data, count, nullptr, &p->ov);
    if (!ok && GetLastError() != ERROR_IO_PENDING) return false;
    p->busy = true;
    return true;
}

static void cancel(HANDLE h, Pending* p) {
    if (!p->busy) return;
    CancelIoEx(h, &p->ov);
    DWORD n;
    GetOverlappedResult(h, &p->ov, &n, TRUE);
    p->busy = false;
}

// Waits for the host to open the line. true once connected.
static bool wait_for_host(SimServer* s, Pending* connect) {
    HANDLE event       = connect->ov.hEvent;
    connect->ov        = OVERLAPPED{};
    connect->ov.hEvent = event;
    if (ConnectNamedPipe(s->pipe, &connect->ov) || GetLastError() == ERROR_PIPE_CONNECTED) return true;
    if (GetLastError() != ERROR_IO_PENDING) return false;
    connect->busy         = true;
    HANDLE      events[2] = {event, stop_event};
    const DWORD count     = stop_event ? 2 : 1;
    for (;;) {
        if (s->stop && *s->stop) {
            cancel(s->pipe, connect);
            return false;
        }
        const DWORD r = WaitForMultipleObjects(count, events, FALSE, INFINITE);
        if (r == WAIT_OBJECT_0) {
            DWORD n;
            return finished(s->pipe, connect, &n) == DONE_OK;
        }
        if (r != WAIT_OBJECT_0 + 1) return false;
    }
}

static DWORD input_waiting(HANDLE h) {
    DWORD avail = 0;
    return PeekNamedPipe(h, nullptr, 0, nullptr, &avail, nullptr) ? avail : 0;
}

// ---- the loop ------------------------------------------------------------------------

struct PipeLine {
    Line    l;
    Pending read, write;
    DWORD   write_count = 0;   // bytes of the write in flight
};

enum Step { STEP_GO_ON, STEP_CLOSED, STEP_HUNG_UP, STEP_ERROR };

// Input came: to the firmware or the cable. A hang-up fault takes effect now,
// when the host uses the line again after it has had every reply.
static Step take_input(SimServer* s, PipeLine* p, DWORD n) {
    if (line_target_hung_up(s) && p->l.o.sent == p->l.o.bytes.size()) return STEP_HUNG_UP;
    s->stats.bytes_in += n;
    p->l.last_input = line_mono_ns();
    line_feed(s, p->l.buf.data(), n, &p->l.o, p->l.last_input - p->l.start);
    return STEP_GO_ON;
}

// Keeps one read pending while there is room for replies (or a hang-up
// waits). A read that completes at once found input waiting: it is fed, and
// the next one started, before any reply goes out.
static Step keep_reading(SimServer* s, PipeLine* p) {
    for (;;) {
        LineOutput* o       = &p->l.o;
        const bool  hung_up = line_target_hung_up(s) && o->sent == o->bytes.size();
        if (p->read.busy || !(hung_up || o->bytes.size() - o->sent < LINE_BACKLOG_MAX)) return STEP_GO_ON;
        if (!start(s->pipe, &p->read, true, p->l.buf.data(), DWORD(p->l.buf.size())))
            return GetLastError() == ERROR_BROKEN_PIPE ? STEP_CLOSED : STEP_ERROR;
        DWORD      n;
        const Done d = finished(s->pipe, &p->read, &n);
        if (d == DONE_NOT_YET) return STEP_GO_ON;
        if (d == DONE_GONE) return STEP_CLOSED;
        if (n > 0) {
            const Step step = take_input(s, p, n);
            if (step != STEP_GO_ON) return step;
        }
    }
}

// One write of the replies that may go, a piece at a time. On the USB line
// they go once no input waits (line_settled): with a read pending, input that
// came would have completed it.
static Step keep_writing(SimServer* s, PipeLine* p, uint64_t now) {
    LineOutput* o = &p->l.o;
    if (p->write.busy) return STEP_GO_ON;
    const bool input_waits = !p->read.busy && input_waiting(s->pipe) > 0;
    if (s->firmware && !line_settled(s, o, input_waits)) return STEP_GO_ON;
    const size_t piece = line_next_piece(s, o, now);
    if (piece == 0) return STEP_GO_ON;
    p->write_count = DWORD(piece);
    if (!start(s->pipe, &p->write, false, o->bytes.data() + o->sent, p->write_count))
        return GetLastError() == ERROR_NO_DATA || GetLastError() == ERROR_BROKEN_PIPE ? STEP_CLOSED : STEP_ERROR;
    return STEP_GO_ON;
}

static Step collect_transfers(SimServer* s, PipeLine* p) {
    DWORD n;
    if (p->write.busy) {
        const Done d = finished(s->pipe, &p->write, &n);
        if (d == DONE_GONE) return STEP_CLOSED;
        if (d == DONE_OK) {
            line_piece_sent(s, &p->l.o, n);
            line_compact(&p->l.o);
        }
    }
    if (p->read.busy) {
        const Done d = finished(s->pipe, &p->read, &n);
        if (d == DONE_GONE) return STEP_CLOSED;
        if (d == DONE_OK && n > 0) return take_input(s, p, n);
    }
    return STEP_GO_ON;
}

// Milliseconds for WaitForMultipleObjects from microseconds, rounded up.
static DWORD wait_ms(int64_t us) { return us < 0 ? INFINITE : DWORD((us + 999) / 1000); }

static Step serve_once(SimServer* s, PipeLine* p) {
    Step step = keep_reading(s, p);
    // One `now` for what may go at once and for the wait: judged at two times,
    // a piece not yet due at the first could be due at the second and then get
    // no wake-up at all.
    const uint64_t now = line_mono_ns();
    line_release_due(&p->l.o, now);
    if (step == STEP_GO_ON) step = keep_writing(s, p, now);
    if (step != STEP_GO_ON) return step;
    HANDLE events[3];
    DWORD  count = 0;
    if (p->read.busy) events[count++] = p->read.ov.hEvent;
    if (p->write.busy) events[count++] = p->write.ov.hEvent;
    if (stop_event) events[count++] = stop_event;
    const DWORD timeout = wait_ms(line_next_timeout_us(s, &p->l, now, -1));
    const DWORD r       = count ? WaitForMultipleObjects(count, events, FALSE, timeout)
                                : (Sleep(timeout == INFINITE ? 0 : timeout), WAIT_TIMEOUT);
    if (r == WAIT_FAILED) return STEP_ERROR;
    step = collect_transfers(s, p);
    if (step != STEP_GO_ON) return step;
    line_timed_work(s, &p->l);
    return STEP_GO_ON;
}

static void end_transfers(SimServer* s, PipeLine* p) {
    cancel(s->pipe, &p->read);
    cancel(s->pipe, &p->write);
    CloseHandle(p->read.ov.hEvent);
    CloseHandle(p->write.ov.hEvent);
}

int server_run(SimServer* s) {
    PipeLine p;
    p.read.ov.hEvent  = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    p.write.ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!p.read.ov.hEvent || !p.write.ov.hEvent) {
        end_transfers(s, &p);
        return -1;
    }
    if (!wait_for_host(s, &p.read)) {
        end_transfers(s, &p);
        return s->stop && *s->stop ? 0 : -1;
    }
    p.l.start = p.l.last_input = line_mono_ns();
    for (;;) {
        if (s->stop && *s->stop) {
            end_transfers(s, &p);
            return 0;
        }
        switch (serve_once(s, &p)) {
        case STEP_GO_ON: break;
        case STEP_HUNG_UP:
            end_transfers(s, &p);
            server_close(s);
            return 1;
        case STEP_ERROR: end_transfers(s, &p); return -1;
        case STEP_CLOSED:
            end_transfers(s, &p);
            if (s->firmware) firmware_closed(s->firmware);
            return 0;
        }
    }
}
