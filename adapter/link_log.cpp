// Link log of the USB adapter. One lock serialises each stamp and each print.
// Lines collect in a buffer of our own and go to the file in large writes:
// after every adapter exchange (link_log_flush), with every error line, when
// the buffer is full and at exit. A queued shift thus costs no system call and
// no formatted print of its own.
//
// The file is held by this run alone (another run in the same folder writes a
// file of its own, "korjtaginterface.<pid>.log"), opening is tried once per
// run, and the file stops growing at its size bound (JTAG_LINK_LOG_MAX).
#include "adapter/link_log.h"
#include "diag/diagnostics.h"
#include "platform/clock.h"
#include "platform/log_file.h"
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

static const char LOG_NAME[]        = "korjtaginterface.log";
static const char OWN_LOG_NAME[]    = "korjtaginterface.%ld.log";   // with the process id
static const char SIZE_VARIABLE[]   = "JTAG_LINK_LOG_MAX";
constexpr size_t  PENDING_SIZE      = 1 << 16;
constexpr int64_t DEFAULT_MAX_BYTES = int64_t(64) << 20;
constexpr int64_t MIN_MAX_BYTES     = int64_t(1) << 10;
constexpr int64_t MAX_MAX_BYTES     = int64_t(1) << 40;
// Room kept below the bound for the line that says the log stopped.
constexpr int64_t STOP_LINE_ROOM = 128;

enum LogState { LOG_NOT_TRIED, LOG_OPEN, LOG_UNUSABLE };

static std::mutex log_lock;
static FILE*      log_file;
static LogState   log_state = LOG_NOT_TRIED;
static bool       start_taken;
static long       start_seconds, start_microseconds;
static char       pending[PENDING_SIZE];   // text not yet handed to the file
static size_t     pending_length;
static int64_t    max_bytes = DEFAULT_MAX_BYTES;
static int64_t    log_bytes;   // taken into the file so far (pending included)
static bool       at_line_start = true;
static bool       stopped;   // the bound was reached: nothing more is written
static char       log_path[PATH_MAX];   // the file open now, for the warning below
static bool       write_failed;         // warned once: a write did not reach the file

// ---- the size bound ------------------------------------------------------------

// A size in bytes, with K, M or G for 1024, 1024^2, 1024^3 bytes; -1 if the
// text is no such size or lies outside MIN_MAX_BYTES .. MAX_MAX_BYTES.
int64_t link_log_parse_size(const char* text) {
    if (!text) return -1;
    int64_t     value = 0;
    const char* p     = text;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        if (value > MAX_MAX_BYTES) return -1;
    }
    if (p == text) return -1;
    static const char UNITS[] = "kmg";
    const char*       unit    = *p ? std::strchr(UNITS, *p | 0x20) : nullptr;
    if (unit) {
        for (const char* u = UNITS; u <= unit; ++u) {
            value <<= 10;
            if (value > MAX_MAX_BYTES) return -1;
        }
        ++p;
    }
    if (*p != '\0' || value < MIN_MAX_BYTES) return -1;
    return value;
}

static void read_size_bound() {
    const char* text = std::getenv(SIZE_VARIABLE);
    max_bytes        = DEFAULT_MAX_BYTES;
    if (!text) return;
    int64_t value = link_log_parse_size(text);
    if (value > 0) {
        max_bytes = value;
        return;
    }
    char shown[80];
    dbg_print(1, "WARNING: %s=%s is no size from 1K to 1024G; the link log is bounded at %lld bytes\n", SIZE_VARIABLE,
              dbg_printable(text, shown, sizeof shown), (long long)max_bytes);
}

// A full disk must not empty the log without a word: one warning per run.
static void check_written(bool written) {
    if (written || write_failed) return;
    write_failed = true;
    char shown[PATH_MAX];
    dbg_print(1, "WARNING: Failed to write link log file \"%s\" !\n", dbg_printable(log_path, shown, sizeof shown));
}

static void write_pending() {
    if (log_file && pending_length > 0)
        check_written(std::fwrite(pending, 1, pending_length, log_file) == pending_length);
    pending_length = 0;
}

static void flush_locked() {
    write_pending();
    if (log_file) check_written(std::fflush(log_file) == 0);
}

static void flush_at_exit() {
    std::lock_guard<std::mutex> hold(log_lock);
    flush_locked();
}

// Counts `n` bytes ending in `last` as taken into the file.
static void account(size_t n, char last) {
    log_bytes += int64_t(n);
    at_line_start = last == '\n';
}

static void append_unbounded(const char* text, size_t n) {
    if (n == 0) return;
    if (pending_length + n > PENDING_SIZE) write_pending();
    if (n > PENDING_SIZE)
        check_written(std::fwrite(text, 1, n, log_file) == n);
    else {
        std::memcpy(pending + pending_length, text, n);
        pending_length += n;
    }
    account(n, text[n - 1]);
}

static int32_t elapsed_ms();

// The last line of a log that reached its bound, once; the file then stays as it is.
static void stop_log() {
    char line[STOP_LINE_ROOM];
    int  n = std::snprintf(line, sizeof line, "%s[%08ld]: Link log stopped at its bound of %lld bytes (%s).\n",
                          at_line_start ? "" : "\n", long(elapsed_ms()), (long long)max_bytes, SIZE_VARIABLE);
    if (n > 0) append_unbounded(line, size_t(n) < sizeof line ? size_t(n) : sizeof line - 1);
    stopped = true;
    flush_locked();
}

// True when `n` more bytes keep the file within its bound; else the log stops.
static bool room_for(size_t n) {
    if (stopped) return false;
    if (log_bytes + int64_t(n) <= max_bytes - STOP_LINE_ROOM) return true;
    stop_log();
    return false;
}

static void append(const char* text, size_t n) {
    if (room_for(n)) append_unbounded(text, n);
}

// ---- opening -----------------------------------------------------------------------

static bool format_path(char* path, size_t size, const char* folder, const char* name) {
    char file[64];
    std::snprintf(file, sizeof file, name, log_file_process_id());
    if (std::snprintf(path, size, "%s/%s", folder, file) < int(size)) return true;
    errno = ENAMETOOLONG;
    return false;
}

static void warn_unusable(const char* path, int status, int error) {
    char reason[160];
    if (status == LOG_FILE_FOREIGN)
        std::snprintf(reason, sizeof reason, "belongs to another user");
    else if (status == LOG_FILE_NOT_REGULAR)
        std::snprintf(reason, sizeof reason, "is not a regular file");
    else
        std::snprintf(reason, sizeof reason, "cannot be written (%s)", std::strerror(error));
    char shown[PATH_MAX];
    dbg_print(1, "WARNING: link log %s %s; the run goes on without a link log\n",
              dbg_printable(path, shown, sizeof shown), reason);
}

// Opens the held file at `path`; null after the warning when it cannot be had.
// *held tells that another run holds it (then nothing is said here).
static FILE* open_held(const char* path, bool* held) {
    int   status = LOG_FILE_FAILED;
    FILE* f      = log_file_open_held(path, &status);
    *held        = status == LOG_FILE_HELD;
    if (!f && !*held) warn_unusable(path, status, errno);
    return f;
}

// The file of this run: korjtaginterface.log, or beside it one named with the
// process id when another run holds that. Its path goes into log_path.
static FILE* open_run_file(const char* folder) {
    char* path = log_path;
    char  own[PATH_MAX];
    bool  held = false;
    if (!format_path(path, sizeof log_path, folder, LOG_NAME)) {
        warn_unusable(path, LOG_FILE_FAILED, errno);
        return nullptr;
    }
    FILE* f = open_held(path, &held);
    if (!held) return f;
    if (!format_path(own, sizeof own, folder, OWN_LOG_NAME)) {
        warn_unusable(own, LOG_FILE_FAILED, errno);
        return nullptr;
    }
    f = open_held(own, &held);
    if (held) warn_unusable(own, LOG_FILE_HELD, EBUSY);
    if (f) {
        char shown[PATH_MAX], shown_own[PATH_MAX];
        dbg_print(1, "WARNING: link log %s is held by another run; this run writes %s\n",
                  dbg_printable(path, shown, sizeof shown), dbg_printable(own, shown_own, sizeof shown_own));
        std::snprintf(log_path, sizeof log_path, "%s", own);
    }
    return f;
}

// Tried once per run: a folder that cannot take the log is reported once and
// the run goes on without a link log.
static void open_locked() {
    if (log_state != LOG_NOT_TRIED) return;
    log_state = LOG_UNUSABLE;
    read_size_bound();
    const char* folder = std::getenv("TMP");
    if (!folder || !*folder) folder = log_file_temp_folder();
    log_file = open_run_file(folder);
    if (!log_file) return;
    log_state             = LOG_OPEN;
    static bool exit_hook = false;
    if (!exit_hook) exit_hook = std::atexit(flush_at_exit) == 0;
}

void link_log_open() {
    std::lock_guard<std::mutex> hold(log_lock);
    open_locked();
}

void link_time_now(long* seconds, long* microseconds) {
    int64_t us    = clock_system_time_us();
    *seconds      = long(us / 1000000);
    *microseconds = long(us % 1000000);
}

// Milliseconds since the first stamp of the run; the first stamp takes the start.
static int32_t elapsed_ms() {
    if (!start_taken) {
        link_time_now(&start_seconds, &start_microseconds);
        start_taken = true;
    }
    long now_seconds, now_microseconds;
    link_time_now(&now_seconds, &now_microseconds);
    int64_t elapsed_us = int64_t(now_seconds - start_seconds) * 1000000 - start_microseconds + now_microseconds;
    return int32_t(elapsed_us / 1000);
}

// "[%08ld]: ". Most stamps of a batch fall into the same millisecond, so the
// last text is kept.
constexpr size_t STAMP_SIZE = 12;   // "[%08ld]: " below 100000000 ms

static void write_stamp(int32_t ms) {
    static int32_t last_ms = -1;
    static char    last_text[STAMP_SIZE];
    if (ms != last_ms) {
        if (ms < 0 || ms > 99999999) {
            char text[24];
            int  n = std::snprintf(text, sizeof text, "[%08ld]: ", long(ms));
            append(text, size_t(n));
            return;
        }
        last_ms = ms;
        std::memcpy(last_text, "[00000000]: ", STAMP_SIZE);
        for (int i = 8; i >= 1; --i, ms /= 10) last_text[i] = char('0' + ms % 10);
    }
    append(last_text, sizeof last_text);
}

void link_log_stamp() {
    std::lock_guard<std::mutex> hold(log_lock);
    open_locked();
    int32_t ms = elapsed_ms();
    if (log_file) write_stamp(ms);
}

// Formats into the buffer's free tail; a text that does not fit there is
// formatted again after the buffer went to the file (or, longer than the
// whole buffer, straight into the file).
static void print_locked(int level, const char* format, va_list args) {
    size_t  room = PENDING_SIZE - pending_length;
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(pending + pending_length, room, format, args);
    if (n > 0 && room_for(size_t(n))) {
        char last = format[std::strlen(format) - 1];
        if (size_t(n) < room) {
            last = pending[pending_length + size_t(n) - 1];
            pending_length += size_t(n);
        } else {
            write_pending();
            if (size_t(n) < PENDING_SIZE) {
                std::vsnprintf(pending, PENDING_SIZE, format, again);
                pending_length = size_t(n);
                last           = pending[n - 1];
            } else {
                check_written(std::vfprintf(log_file, format, again) >= 0);
            }
        }
        account(size_t(n), last);
    }
    va_end(again);
    if (level <= LINK_LOG_ERROR) flush_locked();
}

void link_log_print(int level, const char* format, ...) {
    if (level > LINK_LOG_THRESHOLD) return;
    std::lock_guard<std::mutex> hold(log_lock);
    open_locked();
    if (!log_file) return;
    va_list args;
    va_start(args, format);
    print_locked(level, format, args);
    va_end(args);
}

void link_log_line(int level, const char* text, size_t length) {
    if (level > LINK_LOG_THRESHOLD) return;
    std::lock_guard<std::mutex> hold(log_lock);
    open_locked();
    int32_t ms = elapsed_ms();
    if (!log_file) return;
    if (!room_for(STAMP_SIZE + length)) return;
    write_stamp(ms);
    append(text, length);
    if (level <= LINK_LOG_ERROR) flush_locked();
}

void link_log_dump(int, const uint8_t*, char) {
    // The dump's level is above the threshold: nothing is formatted or written.
    static_assert(LINK_LOG_DUMP > LINK_LOG_THRESHOLD);
}

void link_log_flush() {
    std::lock_guard<std::mutex> hold(log_lock);
    flush_locked();
}
