// Link log of the USB adapter: "korjtaginterface.log" in the folder named by
// TMP (the system's temporary folder when TMP is unset or empty), created at the
// first traced line of a run, truncated per run, lines stamped "[%08ld]: " with
// milliseconds since the first stamp. Nothing here changes an adapter result.
// A run holds its file for itself: a run that finds it held by another writes
// "korjtaginterface.<pid>.log" beside it and says so once (level 1). A folder
// that cannot take the log is reported once and the run goes on without one.
// The file stops at JTAG_LINK_LOG_MAX bytes (64M when unset) with a last line
// that says so.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int LINK_LOG_ERROR     = 3;   // link failures
constexpr int LINK_LOG_TRACE     = 6;   // call traces
constexpr int LINK_LOG_DUMP      = 7;   // byte dumps and notes below the threshold
constexpr int LINK_LOG_THRESHOLD = 6;   // lines of a higher level are dropped

// Opens the file at the first call of the run; a failure is reported once (a
// warning at level 1 naming the path) and the log stays closed for the run.
void link_log_open();
// The value of JTAG_LINK_LOG_MAX: bytes, with K, M or G for 1024, 1024^2,
// 1024^3; -1 when the text is no such size from 1K to 1024G.
int64_t link_log_parse_size(const char* text);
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
