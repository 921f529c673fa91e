// The progress meter: counts what the layers below report, and redraws one
// status line on the terminal a few times a second once the work has taken
// long enough to be worth showing.
#include "diag/progress.h"
#include "diag/diagnostics.h"
#include "platform/clock.h"
#include "platform/terminal.h"
#include <cstdio>

// One static meter carries the state: progress_begin arms it, progress_add counts into it, and
// progress_tick formats and draws it. Nothing runs in the background, so the line changes only
// when one of these calls comes in. dbg_print erases the line before its own text, and the next
// due tick draws it again.
constexpr int64_t  FIRST_SHOW_MS    = 500;   // shorter work shows no line at all
constexpr int64_t  REDRAW_MS        = 200;
constexpr unsigned SHOWN_FROM_LEVEL = 1;   // the line shows where level-1 messages do
constexpr int      LINE_SIZE        = 160;

struct Meter {
    bool         running;
    bool         on_terminal;
    bool         shown;
    const char*  label;
    ProgressKind kind;
    uint32_t     total;
    uint32_t     done;
    int64_t      start_ms;
    int64_t      next_draw_ms;
};

static Meter meter;

void progress_begin(const char* label, ProgressKind kind, uint32_t total) {
    if (meter.running) return;
    int64_t now = clock_monotonic_ms();
    // The terminal is asked once per meter; the first draw falls due FIRST_SHOW_MS from now.
    meter       = Meter{true, terminal_stderr(), false, label, kind, total, 0, now, now + FIRST_SHOW_MS};
}

void progress_total(uint32_t total) {
    if (meter.running && meter.total == 0) meter.total = total;
}

void progress_add(ProgressKind kind, uint32_t bytes) {
    if (!meter.running || kind != meter.kind) return;
    // Comparing with the remainder avoids overflow in the sum and stops at the total: 90 of 100
    // plus 20 gives 100.
    meter.done = meter.total && bytes > meter.total - meter.done ? meter.total : meter.done + bytes;
    progress_tick();
}

static void format_left(char* text, size_t size, double seconds) {
    // Rounded before the split, so 59.6 shows as "1 min 00 s", not "60 s".
    unsigned s = unsigned(seconds + 0.5);
    if (s < 60)
        snprintf(text, size, "%u s", s);
    else
        snprintf(text, size, "%u min %02u s", s / 60, s % 60);
}

static void format_line(char* line, int64_t now) {
    double seconds = double(now - meter.start_ms) / 1000.0;
    // Past this point rate is above zero, which the division for the time left needs.
    if (meter.done == 0 || seconds <= 0) {
        char taken[32];
        format_left(taken, sizeof taken, seconds);
        if (meter.total)
            snprintf(line, LINE_SIZE, "%s: 0 of %u bytes, %s", meter.label, meter.total, taken);
        else
            snprintf(line, LINE_SIZE, "%s: %s", meter.label, taken);
        return;
    }
    double rate = meter.done / seconds;   // bytes per second
    if (meter.total == 0) {
        snprintf(line, LINE_SIZE, "%s: %u bytes, %.1f kB/s", meter.label, meter.done, rate / 1000.0);
        return;
    }
    char left[32];
    // 3000 of 12000 bytes after 2 s is 1500 bytes/s, so 6 s are left.
    format_left(left, sizeof left, (meter.total - meter.done) / rate);
    snprintf(line, LINE_SIZE, "%s: %u of %u bytes, %.1f kB/s, %s left", meter.label, meter.done, meter.total,
             rate / 1000.0, left);
}

void progress_tick() {
    if (!meter.running || !meter.on_terminal || SHOWN_FROM_LEVEL >= debug_level) return;
    int64_t now = clock_monotonic_ms();
    if (now < meter.next_draw_ms) return;
    char line[LINE_SIZE];
    format_line(line, now);
    terminal_status_show(line);
    meter.shown        = true;
    // Counted from this draw, so a late tick causes no burst of redraws.
    meter.next_draw_ms = now + REDRAW_MS;
}

void progress_erase() {
    // Makes the call harmless without a meter, as dbg_print calls it for each shown message.
    if (!meter.shown) return;
    terminal_status_clear();
    meter.shown = false;
}

void progress_end() {
    progress_erase();
    meter.running = false;
}
