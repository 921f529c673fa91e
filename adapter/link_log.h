// Link log of the USB adapter: "korjtaginterface.log" in the folder named by
// TMP (the system's temporary folder when TMP is unset or empty), created at the
// first traced line of a run, truncated per run, lines stamped "[%08ld]: " with
// milliseconds since the first stamp. Nothing here changes an adapter result.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int LINK_LOG_ERROR     = 3;   // link failures
constexpr int LINK_LOG_TRACE     = 6;   // call traces
constexpr int LINK_LOG_DUMP      = 7;   // byte dumps and notes below the threshold
constexpr int LINK_LOG_THRESHOLD = 6;   // lines of a higher level are dropped

// Opens the file if it is not open; on failure shows the error as a message
// box and stays closed, so the next line tries again.
void link_log_open();
// Writes the time stamp that begins a line.
void link_log_stamp();
// Writes the text (no newline added) if level <= LINK_LOG_THRESHOLD. Error
// lines (level <= LINK_LOG_ERROR) are flushed at once, traces by link_log_flush.
void link_log_print(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// A whole line at once: the stamp, then the `length` bytes of `text` (which
// end with its newline). The same bytes as link_log_stamp plus link_log_print,
// for the hot traces.
void link_log_line(int level, const char* text, size_t length);
// Byte dump of a completed transfer ('>' written, '<' read, 'W' failed write);
// level LINK_LOG_DUMP, so it never reaches the file.
void link_log_dump(int count, const uint8_t* bytes, char direction);
// Pushes buffered lines to the file (after each exchange with the adapter).
void link_log_flush();
// The system clock in whole seconds and microseconds.
void link_time_now(long* seconds, long* microseconds);
