// The progress line of long work (programming, verifying, reading, erasing):
// bytes done of the total, the rate and the time left, on standard error while
// the work runs. Shown only when standard error is a terminal and level-1
// messages are shown; never written to a log or a pipe, and erased before any
// other message (dbg_print does that).
#pragma once
#include <cstdint>

// What a meter counts; the layers below report each kind where it happens.
enum ProgressKind {
    PROGRESS_WRITE,    // bytes written into the target (flash programmed, RAM written)
    PROGRESS_READ,     // bytes read from the target
    PROGRESS_VERIFY,   // bytes verified against their reference
    PROGRESS_ERASE,    // nothing is counted on the way: the line shows the time taken
};

// Starts the meter of one command. `label` must outlive the meter (a literal);
// `total` in bytes may be 0 when only a lower layer knows it (progress_total).
// While a meter runs, another begin is ignored: nested work counts into it.
void progress_begin(const char* label, ProgressKind kind, uint32_t total);
// Sets the total of the running meter if it has none yet.
void progress_total(uint32_t total);
// Counts `bytes` of `kind` done; a kind other than the meter's is ignored.
void progress_add(ProgressKind kind, uint32_t bytes);
// Redraws the line when it is due; cheap when no meter runs. Called between exchanges.
void progress_tick();
// Ends the meter and erases its line.
void progress_end();
// Removes the line from the terminal if it is shown; it comes back at the next redraw.
void progress_erase();
