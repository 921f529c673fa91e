// The simulated line on POSIX, a pseudo-terminal: opened in raw mode, its
// slave path handed to the host, then a loop that feeds every byte received to
// the firmware (or the cable) and writes the replies back, each held back by
// the configured latency, until the host has closed its side. SIGTERM, SIGINT
// and SIGHUP end a run. What every system shares is in line.cpp.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "sim/line.h"

constexpr int HANGUP_RETRY_MS = 10;   // while the slave has not been opened yet

// ---- ending a run by a signal -----------------------------------------------------------

static volatile sig_atomic_t stop_requested = 0;
static sigset_t              stop_wait_mask;
static const sigset_t*       wait_mask = nullptr;   // signal mask while waiting (null: unchanged)

static void on_signal(int) { stop_requested = 1; }

// The terminating signals stay blocked except while the server waits, so that
// one arriving between two waits is not lost.
void server_catch_stop(SimServer* s) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigset_t block;
    sigemptyset(&block);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        sigaction(sig, &sa, nullptr);
        sigaddset(&block, sig);
    }
    signal(SIGPIPE, SIG_IGN);
    sigprocmask(SIG_BLOCK, &block, &stop_wait_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigdelset(&stop_wait_mask, sig);
    wait_mask = &stop_wait_mask;
    s->stop   = &stop_requested;
}

// ---- the pseudo-terminal ------------------------------------------------------------------

int server_open(SimServer* s) {
    s->master    = -1;
    const int fd = posix_openpt(O_RDWR | O_NOCTTY);
    if (fd < 0) return -1;
    termios t;
    if (grantpt(fd) != 0 || unlockpt(fd) != 0 || ptsname_r(fd, s->path, sizeof s->path) != 0 ||
        tcgetattr(fd, &t) != 0) {
        const int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    // Raw from the start, so nothing the host writes before its own set-up is echoed.
    cfmakeraw(&t);
    cfsetispeed(&t, B115200);
    cfsetospeed(&t, B115200);
    tcsetattr(fd, TCSANOW, &t);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    // Nobody knows the path yet: a hang-up shown now only means "not opened yet".
    pollfd p{fd, POLLIN, 0};
    s->hup_before_open = poll(&p, 1, 0) > 0 && (p.revents & POLLHUP);
    s->master          = fd;
    return 0;
}

void server_close(SimServer* s) {
    if (s->master >= 0) close(s->master);
    s->master = -1;
}

// ---- the loop ------------------------------------------------------------------------

enum Step { STEP_GO_ON, STEP_CLOSED, STEP_HUNG_UP, STEP_ERROR };

static int wait_ready(pollfd* p, nfds_t n, int64_t timeout_us) {
    timespec  ts{time_t(timeout_us / 1000000), long(timeout_us % 1000000) * 1000};
    timespec* tp = timeout_us < 0 ? nullptr : &ts;
    return ppoll(p, n, tp, wait_mask);
}

static bool input_waiting(int fd) {
    pollfd q{fd, POLLIN, 0};
    return poll(&q, 1, 0) > 0 && (q.revents & POLLIN);
}

static bool write_output(SimServer* s, LineOutput* o);

// Reads what is there, with the replies written out between the reads (on the
// USB line once nothing more waits, see write_output); false when the other
// side has gone (EIO) or on an error.
static bool read_input(SimServer* s, LineOutput* o, uint8_t* buf, uint64_t start_ns, uint64_t* last_input) {
    for (;;) {
        const ssize_t n = read(s->master, buf, LINE_READ_CHUNK);
        if (n < 0) return errno == EAGAIN || errno == EINTR;
        if (n == 0) return false;
        s->stats.bytes_in += uint64_t(n);
        *last_input = line_mono_ns();
        line_feed(s, buf, size_t(n), o, *last_input - start_ns);
        if (!write_output(s, o)) return false;
        if (!input_waiting(s->master)) return true;
        if (line_target_hung_up(s) || o->bytes.size() - o->sent >= LINE_BACKLOG_MAX) return true;
    }
}

// Writes what may go, in pieces of at most the packet size, each piece after
// the gap since the one before (on the USB line once nothing more waits, see
// line_settled); false when the other side has gone.
static bool write_output(SimServer* s, LineOutput* o) {
    if (s->firmware && !line_settled(s, o, input_waiting(s->master))) return true;
    for (size_t piece; (piece = line_next_piece(s, o, line_mono_ns())) > 0;) {
        const ssize_t n = write(s->master, o->bytes.data() + o->sent, piece);
        if (n < 0) return errno == EAGAIN || errno == EINTR;
        line_piece_sent(s, o, size_t(n));
    }
    line_compact(o);
    return true;
}

// One wait and what it brought. Where the system shows POLLHUP before the slave
// is first opened, the slave counts as open once a wait ends without it or data
// arrives (elsewhere from the start); a POLLHUP after that means the host has
// closed it. A hang-up fault waits until the host has had every reply (closing
// the master would throw away what it has not read) and takes effect when the
// host uses the line again.
static Step serve_once(SimServer* s, Line* l) {
    const uint64_t now = line_mono_ns();
    line_release_due(&l->o, now);
    const bool hung_up = line_target_hung_up(s) && l->o.sent == l->o.bytes.size();
    pollfd     p{s->master, 0, 0};
    if (hung_up || l->o.bytes.size() - l->o.sent < LINE_BACKLOG_MAX) p.events |= POLLIN;
    if (line_next_piece(s, &l->o, now) > 0) p.events |= POLLOUT;
    const int r = wait_ready(&p, 1, line_next_timeout_us(s, l, now, l->seen_open ? -1 : HANGUP_RETRY_MS * 1000));
    if (r < 0) return errno == EINTR ? STEP_GO_ON : STEP_ERROR;
    if (r > 0 && hung_up && (p.revents & (POLLIN | POLLHUP | POLLERR))) return STEP_HUNG_UP;
    if (r > 0 && (p.revents & POLLIN)) {
        l->seen_open = true;
        if (!read_input(s, &l->o, l->buf.data(), l->start, &l->last_input)) return STEP_CLOSED;
    } else if (r > 0 && (p.revents & (POLLHUP | POLLERR))) {
        if (l->seen_open) return STEP_CLOSED;
        wait_ready(nullptr, 0, HANGUP_RETRY_MS * 1000);
        return STEP_GO_ON;
    } else {
        l->seen_open = true;
    }
    if (!write_output(s, &l->o)) return STEP_CLOSED;
    line_timed_work(s, l);
    return STEP_GO_ON;
}

int server_run(SimServer* s) {
    Line l;
    l.seen_open = !s->hup_before_open;
    for (;;) {
        if (s->stop && *s->stop) return 0;
        switch (serve_once(s, &l)) {
        case STEP_GO_ON: break;
        case STEP_HUNG_UP: server_close(s); return 1;
        case STEP_ERROR: return -1;
        case STEP_CLOSED:
            if (s->firmware) firmware_closed(s->firmware);
            return 0;
        }
    }
}
