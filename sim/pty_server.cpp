// The pseudo-terminal that carries the simulated line: opened in raw mode, its
// slave path handed to the host, then a loop that feeds every byte received to
// the firmware (or the cable) and writes the replies back, each held back by
// the configured latency, until the host has closed its side.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>

#include "sim/sim.h"

constexpr size_t   READ_CHUNK      = 65536;
constexpr size_t   BACKLOG_MAX     = 4u << 20;   // unsent reply bytes before input is held back
constexpr int      HANGUP_RETRY_MS = 10;         // while the slave has not been opened yet
constexpr int      WALL_TICK_MS    = 10;         // the parallel line's chip follows wall time this often

static uint64_t mono_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

int server_open(SimServer* s)
{
    s->master = -1;
    const int fd = posix_openpt(O_RDWR | O_NOCTTY);
    if (fd < 0)
        return -1;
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
    s->master = fd;
    return 0;
}

void server_close(SimServer* s)
{
    if (s->master >= 0)
        close(s->master);
    s->master = -1;
}

// ---- the loop ------------------------------------------------------------------------

struct Mark {
    size_t   end;          // output bytes up to here ...
    uint64_t release_ns;   // ... may go out from this time on
};

struct Output {
    std::vector<uint8_t> bytes;
    size_t               sent = 0;
    size_t               releasable = 0;
    std::deque<Mark>     marks;
    uint64_t             next_piece_ns = 0;   // with a packet gap: no piece before this time
};

static bool target_hung_up(const SimServer* s)
{
    return s->firmware ? s->firmware->hangup : s->cable->hangup;
}

// The hardware-time model: the bytes just carried and the exchanges just ended.
static void model_time(SimServer* s, uint64_t bytes)
{
    if (!s->firmware || !usb_model_on(s->usb_model))
        return;
    usb_model_bytes(s->usb_model, s->firmware->chip, bytes);
    usb_model_exchanges(s->usb_model, s->firmware->chip, s->firmware->stats.exchanges);
    s->stats.usb_model_ns = s->usb_model->added_ns;
}

static void drained(SimServer* s)
{
    firmware_drained(s->firmware);
    model_time(s, 0);
}

static void feed(SimServer* s, const uint8_t* data, size_t n, Output* o, uint64_t wall_ns)
{
    const size_t before = o->bytes.size();
    if (s->firmware) {
        model_time(s, n);   // the bytes arrive before their commands run
        firmware_input(s->firmware, data, n, &o->bytes);
        model_time(s, o->bytes.size() - before);
    } else {
        cable_input(s->cable, data, n, &o->bytes, wall_ns);
    }
    if (o->bytes.size() == before)
        return;
    if (s->latency_us == 0)
        o->releasable = o->bytes.size();
    else
        o->marks.push_back(Mark{o->bytes.size(), mono_ns() + uint64_t(s->latency_us) * 1000});
}

static void release_due(Output* o, uint64_t now)
{
    while (!o->marks.empty() && o->marks.front().release_ns <= now) {
        o->releasable = o->marks.front().end;
        o->marks.pop_front();
    }
}

static void compact(Output* o)
{
    if (o->sent < (1u << 20) && o->sent < o->bytes.size())
        return;
    o->bytes.erase(o->bytes.begin(), o->bytes.begin() + long(o->sent));
    for (Mark& m : o->marks)
        m.end -= o->sent;
    o->releasable -= o->sent;
    o->sent = 0;
}

static int wait_ready(SimServer* s, pollfd* p, nfds_t n, int64_t timeout_us)
{
    timespec  ts{time_t(timeout_us / 1000000), long(timeout_us % 1000000) * 1000};
    timespec* tp = timeout_us < 0 ? nullptr : &ts;
    return ppoll(p, n, tp, s->wait_mask);
}

static bool input_waiting(int fd)
{
    pollfd q{fd, POLLIN, 0};
    return poll(&q, 1, 0) > 0 && (q.revents & POLLIN);
}

static bool write_output(SimServer* s, Output* o);

// Reads what is there, with the replies written out between the reads (on the
// USB line once nothing more waits, see write_output); false when the other
// side has gone (EIO) or on an error.
static bool read_input(SimServer* s, Output* o, uint8_t* buf, uint64_t start_ns, uint64_t* last_input)
{
    for (;;) {
        const ssize_t n = read(s->master, buf, READ_CHUNK);
        if (n < 0)
            return errno == EAGAIN || errno == EINTR;
        if (n == 0)
            return false;
        s->stats.bytes_in += uint64_t(n);
        *last_input = mono_ns();
        feed(s, buf, size_t(n), o, *last_input - start_ns);
        if (!write_output(s, o))
            return false;
        if (!input_waiting(s->master))
            return true;
        if (target_hung_up(s) || o->bytes.size() - o->sent >= BACKLOG_MAX)
            return true;
    }
}

// Where a batch ends on the USB line. The host sends nothing of its next batch
// before it has read every reply of the one before, so while a reply is still
// unsent every byte that arrives belongs to the batch under way. Replies
// therefore go out only once no input waits (or the backlog is full), and a
// batch whose words are all answered ends right then, before its last replies
// are written: what arrives after them is the next batch, however the bytes
// were cut into reads and however fast either side ran. (The poll that looks
// for input also sees bytes the system still holds from a write of the host.)
static bool line_settled(SimServer* s, const Output* o)
{
    if (o->bytes.size() - o->sent < BACKLOG_MAX && input_waiting(s->master))
        return false;
    if (o->marks.empty())   // every reply produced may go out now
        drained(s);
    return true;
}

static bool piece_due(const SimServer* s, const Output* o, uint64_t now)
{
    return s->packet_gap_us == 0 || now >= o->next_piece_ns;
}

// Writes what may go, in pieces of at most the packet size, each piece after
// the gap since the one before; false when the other side has gone.
static bool write_output(SimServer* s, Output* o)
{
    if (s->firmware && !line_settled(s, o))
        return true;
    while (o->releasable > o->sent && piece_due(s, o, mono_ns())) {
        const size_t  left  = o->releasable - o->sent;
        const size_t  most  = s->packet_bytes ? s->packet_bytes : SIM_PACKET_BYTES;
        const size_t  piece = left < most ? left : most;
        const ssize_t n     = write(s->master, o->bytes.data() + o->sent, piece);
        if (n < 0)
            return errno == EAGAIN || errno == EINTR;
        o->sent += size_t(n);
        s->stats.bytes_out += uint64_t(n);
        s->stats.reply_pieces++;
        if (s->packet_gap_us)
            o->next_piece_ns = mono_ns() + uint64_t(s->packet_gap_us) * 1000;
    }
    compact(o);
    return true;
}

// State of one run of the loop.
struct Line {
    Output               o;
    std::vector<uint8_t> buf = std::vector<uint8_t>(READ_CHUNK);
    uint64_t             start      = mono_ns();
    uint64_t             last_input = start;
    bool                 seen_open  = false;
};

enum Step { STEP_GO_ON, STEP_CLOSED, STEP_HUNG_UP, STEP_ERROR };

// Microseconds from `now` until something is due, -1 for none. The caller
// decides with the same `now` whether a piece may go at once.
static int64_t next_timeout_us(SimServer* s, const Line* l, uint64_t now)
{
    int64_t t = l->seen_open ? -1 : HANGUP_RETRY_MS * 1000;
    auto at_most = [&t](int64_t us) { t = (t < 0 || us < t) ? us : t; };
    auto until = [now](uint64_t due_ns) { return due_ns > now ? int64_t((due_ns - now + 999) / 1000) : 0; };
    if (s->cable)
        at_most(WALL_TICK_MS * 1000);
    if (!l->o.marks.empty())
        at_most(until(l->o.marks.front().release_ns));
    if (l->o.releasable > l->o.sent && !piece_due(s, &l->o, now))
        at_most(until(l->o.next_piece_ns));
    if (s->firmware && firmware_has_partial(s->firmware))
        at_most(until(l->last_input + uint64_t(SIM_PARTIAL_QUIET_MS) * 1000000));
    return t;
}

// Work that waits for time, not for the line: a command cut short is dropped
// after the quiet time, and a released CPU on the parallel line keeps running
// between the host's accesses rather than all at once at the next one.
static void timed_work(SimServer* s, const Line* l)
{
    if (s->firmware && firmware_has_partial(s->firmware) &&
        mono_ns() - l->last_input >= uint64_t(SIM_PARTIAL_QUIET_MS) * 1000000) {
        firmware_drop_partial(s->firmware);
        drained(s);
    }
    if (s->cable)
        chip_advance_to(s->cable->chip, mono_ns() - l->start);
}

// One wait and what it brought. Where the system shows POLLHUP before the slave
// is first opened, the slave counts as open once a wait ends without it or data
// arrives (elsewhere from the start); a POLLHUP after that means the host has
// closed it. A hang-up fault waits until the host has had every reply (closing
// the master would throw away what it has not read) and takes effect when the
// host uses the line again.
static Step serve_once(SimServer* s, Line* l)
{
    const uint64_t now = mono_ns();
    release_due(&l->o, now);
    const bool hung_up = target_hung_up(s) && l->o.sent == l->o.bytes.size();
    pollfd p{s->master, 0, 0};
    if (hung_up || l->o.bytes.size() - l->o.sent < BACKLOG_MAX)
        p.events |= POLLIN;
    if (l->o.releasable > l->o.sent && piece_due(s, &l->o, now))
        p.events |= POLLOUT;
    const int r = wait_ready(s, &p, 1, next_timeout_us(s, l, now));
    if (r < 0)
        return errno == EINTR ? STEP_GO_ON : STEP_ERROR;
    if (r > 0 && hung_up && (p.revents & (POLLIN | POLLHUP | POLLERR)))
        return STEP_HUNG_UP;
    if (r > 0 && (p.revents & POLLIN)) {
        l->seen_open = true;
        if (!read_input(s, &l->o, l->buf.data(), l->start, &l->last_input))
            return STEP_CLOSED;
    } else if (r > 0 && (p.revents & (POLLHUP | POLLERR))) {
        if (l->seen_open)
            return STEP_CLOSED;
        wait_ready(s, nullptr, 0, HANGUP_RETRY_MS * 1000);
        return STEP_GO_ON;
    } else {
        l->seen_open = true;
    }
    if (!write_output(s, &l->o))
        return STEP_CLOSED;
    timed_work(s, l);
    return STEP_GO_ON;
}

int server_run(SimServer* s)
{
    Line l;
    l.seen_open = !s->hup_before_open;
    for (;;) {
        if (s->stop && *s->stop)
            return 0;
        switch (serve_once(s, &l)) {
        case STEP_GO_ON:
            break;
        case STEP_HUNG_UP:
            server_close(s);
            return 1;
        case STEP_ERROR:
            return -1;
        case STEP_CLOSED:
            if (s->firmware)
                firmware_closed(s->firmware);
            return 0;
        }
    }
}
