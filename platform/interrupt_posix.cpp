// Ctrl-C on POSIX: a SIGINT handler that sets a flag. System calls restart
// after it (SA_RESTART), so no stream or link sees a stray EINTR; the prompt
// waits with ppoll, which SIGINT always ends. A Ctrl-C that comes while the
// first one is still pending, or once the tool is stopping, ends the process.
#include "platform/interrupt.h"
#include "platform/interrupt_posix.h"
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <unistd.h>

static volatile sig_atomic_t pending     = 0;
static volatile sig_atomic_t exit_armed  = 0;
static volatile sig_atomic_t exit_status = INTERRUPT_EXIT_STATUS;

static void on_sigint(int) {
    if (exit_armed || pending) _exit(exit_armed ? exit_status : INTERRUPT_EXIT_STATUS);
    pending = 1;
}

void interrupt_install() {
    struct sigaction sa = {};
    sa.sa_handler       = on_sigint;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
}

bool interrupt_pending() { return pending != 0; }

bool interrupt_take() {
    bool was = pending != 0;
    pending  = 0;
    return was;
}

void interrupt_exit_on_next(int status) {
    exit_status = status;
    exit_armed  = 1;
}

int interrupt_wait_readable(int fd) {
    sigset_t sigint, before, open_mask;
    sigemptyset(&sigint);
    sigaddset(&sigint, SIGINT);
    sigprocmask(SIG_BLOCK, &sigint, &before);
    open_mask = before;
    sigdelset(&open_mask, SIGINT);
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
