// The parts of the line server that are the same on every system: replies held
// back by the latency and sent in packet pieces, feeding the firmware or the
// cable, where a batch ends, and timed work.
#include "sim/line.h"

#include <chrono>

uint64_t line_mono_ns() {
    return uint64_t(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

bool line_target_hung_up(const SimServer* s) { return s->firmware ? s->firmware->hangup : s->cable->hangup; }

// The hardware-time model: the bytes just carried and the exchanges just ended.
static void model_time(SimServer* s, uint64_t bytes) {
    if (!s->firmware || !usb_model_on(s->usb_model)) return;
    usb_model_bytes(s->usb_model, s->firmware->chip, bytes);
    usb_model_exchanges(s->usb_model, s->firmware->chip, s->firmware->stats.exchanges);
    s->stats.usb_model_ns = s->usb_model->added_ns;
}

static void drained(SimServer* s) {
    firmware_drained(s->firmware);
    model_time(s, 0);
}

void line_feed(SimServer* s, const uint8_t* data, size_t n, LineOutput* o, uint64_t wall_ns) {
    const size_t before = o->bytes.size();
    if (s->firmware) {
        model_time(s, n);   // the bytes arrive before their commands run
        firmware_input(s->firmware, data, n, &o->bytes);
        model_time(s, o->bytes.size() - before);
    } else {
        cable_input(s->cable, data, n, &o->bytes, wall_ns);
    }
    if (o->bytes.size() == before) return;
    if (s->latency_us == 0)
        o->releasable = o->bytes.size();
    else
        o->marks.push_back(LineMark{o->bytes.size(), line_mono_ns() + uint64_t(s->latency_us) * 1000});
}

void line_release_due(LineOutput* o, uint64_t now) {
    while (!o->marks.empty() && o->marks.front().release_ns <= now) {
        o->releasable = o->marks.front().end;
        o->marks.pop_front();
    }
}

// Where a batch ends on the USB line. The host sends nothing of its next batch
// before it has read every reply of the one before, so while a reply is still
// unsent every byte that arrives belongs to the batch under way. Replies
// therefore go out only once no input waits (or the backlog is full), and a
// batch whose words are all answered ends right then, before its last replies
// are written: what arrives after them is the next batch, however the bytes
// were cut into reads and however fast either side ran. (The look for input
// also sees bytes the system still holds from a write of the host.)
bool line_settled(SimServer* s, const LineOutput* o, bool input_waits) {
    if (o->bytes.size() - o->sent < LINE_BACKLOG_MAX && input_waits) return false;
    if (o->marks.empty())   // every reply produced may go out now
        drained(s);
    return true;
}

static bool piece_due(const SimServer* s, const LineOutput* o, uint64_t now) {
    return s->packet_gap_us == 0 || now >= o->next_piece_ns;
}

size_t line_next_piece(const SimServer* s, const LineOutput* o, uint64_t now) {
    if (o->releasable <= o->sent || !piece_due(s, o, now)) return 0;
    const size_t left = o->releasable - o->sent;
    const size_t most = s->packet_bytes ? s->packet_bytes : SIM_PACKET_BYTES;
    return left < most ? left : most;
}

void line_piece_sent(SimServer* s, LineOutput* o, size_t n) {
    o->sent += n;
    s->stats.bytes_out += uint64_t(n);
    s->stats.reply_pieces++;
    if (s->packet_gap_us) o->next_piece_ns = line_mono_ns() + uint64_t(s->packet_gap_us) * 1000;
}

void line_compact(LineOutput* o) {
    if (o->sent < (1u << 20) && o->sent < o->bytes.size()) return;
    o->bytes.erase(o->bytes.begin(), o->bytes.begin() + long(o->sent));
    for (LineMark& m : o->marks) m.end -= o->sent;
    o->releasable -= o->sent;
    o->sent = 0;
}

int64_t line_next_timeout_us(const SimServer* s, const Line* l, uint64_t now, int64_t limit_us) {
    int64_t t       = limit_us;
    auto    at_most = [&t](int64_t us) { t = (t < 0 || us < t) ? us : t; };
    auto    until   = [now](uint64_t due_ns) { return due_ns > now ? int64_t((due_ns - now + 999) / 1000) : 0; };
    if (s->cable) at_most(LINE_WALL_TICK_MS * 1000);
    if (!l->o.marks.empty()) at_most(until(l->o.marks.front().release_ns));
    if (l->o.releasable > l->o.sent && !piece_due(s, &l->o, now)) at_most(until(l->o.next_piece_ns));
    if (s->firmware && firmware_has_partial(s->firmware))
        at_most(until(l->last_input + uint64_t(SIM_PARTIAL_QUIET_MS) * 1000000));
    return t;
}

// A command cut short is dropped after the quiet time, and a released CPU on
// the parallel line keeps running between the host's accesses rather than all
// at once at the next one.
void line_timed_work(SimServer* s, const Line* l) {
    if (s->firmware && firmware_has_partial(s->firmware) &&
        line_mono_ns() - l->last_input >= uint64_t(SIM_PARTIAL_QUIET_MS) * 1000000) {
        firmware_drop_partial(s->firmware);
        drained(s);
    }
    if (s->cable) chip_advance_to(s->cable->chip, line_mono_ns() - l->start);
}
