// Leveled diagnostics and the cmdline log: every text the program prints,
// apart from the prompt, goes through dbg_print. The bottom of the tool's
// layers: every layer above prints through here; it rests on the platform only.
#pragma once
#include <cstddef>
#include <cstdint>

// Message levels; a message is shown when its level is below debug_level.
//   0 command output, 1 errors (the command line's too), warnings and listings,
//   2 the identification dump and the notes of open, ident and the funclets,
//   3 call and progress traces, 4 parameter traces and INFO, 5 every data shift.
// So debug level 2 (-q) shows every error and all output, and no trace.
extern unsigned debug_level;

// Prints the formatted text to standard error (and the cmdline log when open)
// if level < debug_level. Adds nothing: the format carries its own "\n".
void dbg_print(unsigned level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Hands every message at level 2 or below to `observer` as it is printed,
// shown or not (the result records take a command's first error line from
// them); the text is the whole formatted message. Null: none.
void dbg_set_observer(void (*observer)(unsigned level, const char* text));

// Prints as dbg_print does, and marks the message as the hint of the command
// that runs: the one line that names the cause of its failure and the next
// step ("ERROR: no JTAG port open: run open first !").
void dbg_hint(unsigned level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Hands every hint to `observer` as it is printed, shown or not (the result
// records take a command's first hint for its error). Null: none.
void dbg_set_hint_observer(void (*observer)(const char* text));

// While a sink is set, every message shown is also handed to it, whole: the
// debugger server sends a monitor command's output to the
// debugger this way. Null ends the capture.
typedef void (*DbgCapture)(const char* text, void* context);
void dbg_set_capture(DbgCapture sink, void* context);

// True when a message of this level would be shown: a read of the target whose
// only use is such a message is made only then.
bool dbg_shown(unsigned level);

// `text` made safe to show inside a message: bytes outside printable ASCII
// become \xNN, and a text longer than `size` allows ends in "...". Returns `out`.
const char* dbg_printable(const char* text, char* out, size_t size);

// The cmdline log: a copy of what dbg_print shows. The name is up to 255
// characters (longer names are cut); an open log keeps writing to its file
// until it is closed.
void set_cmdline_log_name(const char* name);
// log_on: opens the named file for appending (a warning when there is no name
// or it does not open); nothing when the log is open already. A path that is
// neither a regular file nor a character device (a FIFO, a folder) is not
// opened at all: a second warning says what it is.
void open_cmdline_log();
// The warning that a log's path is neither a regular file nor a character
// device, naming what it is.
void warn_not_regular(const char* path);
// log_off: closes the cmdline log if open; the name stays.
void close_cmdline_log();
