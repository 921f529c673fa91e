// Requests to stop on POSIX: SIGINT (Ctrl-C), SIGTERM and SIGHUP handlers that
// note which came. System calls restart after them (SA_RESTART), so no stream
// or link sees a stray EINTR; the prompt waits with ppoll, which these signals
// always end. A request that comes while the first one is still pending, or
// once the tool is stopping, ends the process. SIGPIPE is ignored: a closed
// pipe on standard error must not end a run that is programming a board.
#include "platform/interrupt.h"
#include "platform/interrupt_posix.h"
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <unistd.h>

static volatile sig_atomic_t pending     = INTERRUPT_NONE;
static volatile sig_atomic_t exit_armed  = 0;
static volatile sig_atomic_t exit_status = 0;

// clang-format off
static const struct { int signal; int request; } REQUESTS[] = {
    // signal   request
    {SIGINT,    INTERRUPT_USER},
    {SIGTERM,   INTERRUPT_TERMINATE},
    {SIGHUP,    INTERRUPT_HANGUP},
};
// clang-format on

static int request_of(int signal) {
    for (const auto& row : REQUESTS)
        if (row.signal == signal) return row.request;
    return INTERRUPT_USER;
}

static void on_signal(int signal) {
    int request = request_of(signal);
    if (exit_armed) _exit(exit_status ? exit_status : interrupt_exit_status(request));
    if (pending) _exit(interrupt_exit_status(pending));
    pending = request;
}

void interrupt_install() {
    struct sigaction sa = {};
    sa.sa_handler       = on_signal;
    sigemptyset(&sa.sa_mask);
    for (const auto& row : REQUESTS) sigaddset(&sa.sa_mask, row.signal);   // one handler at a time
    sa.sa_flags = SA_RESTART;
    for (const auto& row : REQUESTS) sigaction(row.signal, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

bool interrupt_pending() { return pending != INTERRUPT_NONE; }

int interrupt_pending_request() { return pending; }

int interrupt_take_request() {
    int was = pending;
    pending = INTERRUPT_NONE;
    return was;
}

bool interrupt_take() { return interrupt_take_request() != INTERRUPT_NONE; }

void interrupt_exit_on_next(int status) {
    exit_status = status;
    exit_armed  = 1;
    // One that came after the first was taken, before this: a second request too.
    if (pending) _exit(status ? status : interrupt_exit_status(pending));
}

int interrupt_wait_readable(int fd) {
    sigset_t requests, before, open_mask;
    sigemptyset(&requests);
    for (const auto& row : REQUESTS) sigaddset(&requests, row.signal);
    sigprocmask(SIG_BLOCK, &requests, &before);
    open_mask = before;
    for (const auto& row : REQUESTS) sigdelset(&open_mask, row.signal);
    int result;
    for (;;) {
        if (pending) {
            result = 0;
            break;
        }
        pollfd p{fd, POLLIN, 0};
        int    r = ppoll(&p, 1, nullptr, &open_mask);
        if (r > 0) {
            result = 1;
            break;
        }
        if (r < 0 && errno != EINTR) {
            result = -1;
            break;
        }
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return result;
}
