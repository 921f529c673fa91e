// What the line servers of every system share (line_posix.cpp on a
// pseudo-terminal, line_win32.cpp on a named pipe): the replies waiting to go
// out with their latency marks and packet pieces, the feeding of received
// bytes to the firmware or the cable, where a batch ends, and the work that
// waits for time rather than for the line.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "sim/sim.h"

constexpr size_t LINE_READ_CHUNK   = 65536;
constexpr size_t LINE_BACKLOG_MAX  = 4u << 20;   // unsent reply bytes before input is held back
constexpr int    LINE_WALL_TICK_MS = 10;         // the parallel line's chip follows wall time this often

struct LineMark {
    size_t   end;          // output bytes up to here ...
    uint64_t release_ns;   // ... may go out from this time on
};

struct LineOutput {
    std::vector<uint8_t> bytes;
    size_t               sent       = 0;
    size_t               releasable = 0;
    std::deque<LineMark> marks;
    uint64_t             next_piece_ns = 0;   // with a packet gap: no piece before this time
};

// Monotonic time in nanoseconds.
uint64_t line_mono_ns();

// State of one run of a server's loop.
struct Line {
    LineOutput           o;
    std::vector<uint8_t> buf        = std::vector<uint8_t>(LINE_READ_CHUNK);
    uint64_t             start      = line_mono_ns();
    uint64_t             last_input = start;
    bool                 seen_open  = false;
};

// True once a hang-up fault has struck the firmware or the cable.
bool line_target_hung_up(const SimServer* s);
// Hands received bytes to the firmware or the cable; their replies join the
// output, releasable at once or after the latency.
void line_feed(SimServer* s, const uint8_t* data, size_t n, LineOutput* o, uint64_t wall_ns);
// Makes the replies whose latency has passed releasable.
void line_release_due(LineOutput* o, uint64_t now);
// USB line: whether replies may go out now, given whether input waits on the
// line (see line.cpp); ends the batch under way when they may.
bool line_settled(SimServer* s, const LineOutput* o, bool input_waits);
// The next piece that may go out at `now`: its size (0: none now).
size_t line_next_piece(const SimServer* s, const LineOutput* o, uint64_t now);
// `n` bytes of the output went out as one piece.
void line_piece_sent(SimServer* s, LineOutput* o, size_t n);
// Drops the bytes already sent from the front once there are many.
void line_compact(LineOutput* o);
// Microseconds from `now` until something is due, at most `limit_us` (-1: no
// limit); -1 for nothing due. The caller decides with the same `now` whether a
// piece may go at once.
int64_t line_next_timeout_us(const SimServer* s, const Line* l, uint64_t now, int64_t limit_us);
// Work that waits for time, not for the line.
void line_timed_work(SimServer* s, const Line* l);
