// Link log of the USB adapter. One lock serialises each stamp and each print.
// Lines collect in a buffer of our own and go to the file in large writes:
// after every adapter exchange (link_log_flush), with every error line, when
// the buffer is full and at exit. A queued shift thus costs no system call and
// no formatted print of its own.
#include "adapter/link_log.h"
#include "platform/clock.h"
#include "platform/log_file.h"
#include "platform/message_box.h"
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

static const char LOG_NAME[] = "korjtaginterface.log";
constexpr size_t PENDING_SIZE = 1 << 16;

static std::mutex log_lock;
static FILE*      log_file;
static bool       start_taken;
static long       start_seconds, start_microseconds;
static char       pending[PENDING_SIZE];   // text not yet handed to the file
static size_t     pending_length;

static void write_pending() {
    if (log_file && pending_length > 0) std::fwrite(pending, 1, pending_length, log_file);
    pending_length = 0;
}

static void flush_locked() {
    write_pending();
    if (log_file) std::fflush(log_file);
}

static void flush_at_exit() {
    std::lock_guard<std::mutex> hold(log_lock);
    flush_locked();
}

static void append(const char* text, size_t n) {
    if (pending_length + n > PENDING_SIZE) write_pending();
    if (n > PENDING_SIZE) {
        std::fwrite(text, 1, n, log_file);
        return;
    }
    std::memcpy(pending + pending_length, text, n);
    pending_length += n;
}

static void open_locked() {
    if (log_file) return;
    const char* folder = std::getenv("TMP");
    if (!folder || !*folder) folder = log_file_temp_folder();
    char path[PATH_MAX];
    if (std::snprintf(path, sizeof path, "%s/%s", folder, LOG_NAME) >= int(sizeof path)) {
        errno = ENAMETOOLONG;
    } else {
        log_file = log_file_create(path);
        if (log_file) {
            static bool exit_hook = false;
            if (!exit_hook) exit_hook = std::atexit(flush_at_exit) == 0;
            return;
        }
    }
    const char* reason = std::strerror(errno);
    message_box_error(reason, reason);
}

void link_log_open() {
    std::lock_guard<std::mutex> hold(log_lock);
    open_locked();
}

void link_time_now(long* seconds, long* microseconds) {
    int64_t us = clock_system_time_us();
    *seconds = long(us / 1000000);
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
static void write_stamp(int32_t ms) {
    static int32_t last_ms = -1;
    static char    last_text[12];
    if (ms != last_ms) {
        if (ms < 0 || ms > 99999999) {
            char text[24];
            int n = std::snprintf(text, sizeof text, "[%08ld]: ", long(ms));
            append(text, size_t(n));
            return;
        }
        last_ms = ms;
        std::memcpy(last_text, "[00000000]: ", 12);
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

static void print_locked(int level, const char* format, va_list args) {
    size_t room = PENDING_SIZE - pending_length;
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(pending + pending_length, room, format, args);
    if (n >= 0 && size_t(n) >= room) {
        write_pending();
        if (size_t(n) < PENDING_SIZE)
            n = std::vsnprintf(pending, PENDING_SIZE, format, again);
        else
            n = (std::vfprintf(log_file, format, again), 0);
    }
    va_end(again);
    if (n > 0) pending_length += size_t(n);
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
    if (!log_file) {
        open_locked();   // as the print after a stamp would: one report each
        return;
    }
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
