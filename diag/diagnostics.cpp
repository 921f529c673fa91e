// Leveled diagnostics on standard error with their copy in the cmdline log.
// Every layer prints through here.
#include "diag/diagnostics.h"
#include "diag/progress.h"
#include "platform/output_file.h"
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

unsigned debug_level = 3;

constexpr size_t LOG_NAME_SIZE = 256;   // up to 255 characters and a terminator

static char  cmdline_log_name[LOG_NAME_SIZE];
static FILE* cmdline_log_file;
static char  cmdline_log_open_name[LOG_NAME_SIZE];   // the file open now (log_file may name the next)
static bool  cmdline_log_write_failed;               // warned once per opened file

// Writes the text to the open log; false when any of it did not reach the file.
static bool write_cmdline_log(const char* format, va_list ap) {
    bool written = vfprintf(cmdline_log_file, format, ap) >= 0;
    // Kept current so that nothing is lost if the program is stopped.
    return fflush(cmdline_log_file) == 0 && written;
}

static void (*observer)(unsigned level, const char* text);

void dbg_set_observer(void (*to)(unsigned level, const char* text)) { observer = to; }

// The message formatted whole, in `text` or, when longer than that, formatted
// again at its full length into `whole`, so that its line end is never cut
// off. Null when the format fails.
static const char* format_whole(char (&text)[512], std::vector<char>& whole, const char* format, va_list ap) {
    va_list again;
    va_copy(again, ap);
    int n = vsnprintf(text, sizeof text, format, ap);
    if (n >= int(sizeof text)) {
        whole.resize(size_t(n) + 1);
        vsnprintf(whole.data(), whole.size(), format, again);
    }
    va_end(again);
    if (n < 0) return nullptr;
    return n >= int(sizeof text) ? whole.data() : text;
}

static void observe(unsigned level, const char* format, va_list ap) {
    char              text[512];
    std::vector<char> whole;
    if (const char* message = format_whole(text, whole, format, ap)) observer(level, message);
}

static DbgCapture capture_sink;
static void*      capture_context;

void dbg_set_capture(DbgCapture sink, void* context) {
    capture_sink    = sink;
    capture_context = context;
}

static void pass_to_capture(const char* format, va_list ap) {
    char              text[512];
    std::vector<char> whole;
    const char*       message = format_whole(text, whole, format, ap);
    if (!message) return;
    DbgCapture sink = capture_sink;
    capture_sink    = nullptr;   // a message the sink itself prints is not captured again
    sink(message, capture_context);
    capture_sink = sink;
}

void dbg_print(unsigned level, const char* format, ...) {
    va_list ap;
    if (observer && level <= 2) {
        va_start(ap, format);
        observe(level, format, ap);
        va_end(ap);
    }
    if (level >= debug_level) return;
    va_start(ap, format);
    if (capture_sink) {
        va_list copy;
        va_copy(copy, ap);
        pass_to_capture(format, copy);
        va_end(copy);
    }
    bool log_failed = false;
    if (cmdline_log_file) {
        va_list copy;
        va_copy(copy, ap);
        log_failed = !write_cmdline_log(format, copy);
        va_end(copy);
    }
    progress_erase();
    vfprintf(stderr, format, ap);
    va_end(ap);
    // A full disk must not swallow the log without a word: one warning per file.
    if (log_failed && !cmdline_log_write_failed) {
        cmdline_log_write_failed = true;
        dbg_print(1, "WARNING: Failed to write cmdline log file \"%s\" !\n", cmdline_log_open_name);
    }
}

static void (*hint_observer)(const char* text);

void dbg_set_hint_observer(void (*to)(const char* text)) { hint_observer = to; }

void dbg_hint(unsigned level, const char* format, ...) {
    char              text[512];
    std::vector<char> whole;
    va_list           ap;
    va_start(ap, format);
    const char* message = format_whole(text, whole, format, ap);
    va_end(ap);
    if (!message) return;
    if (hint_observer) hint_observer(message);
    dbg_print(level, "%s", message);
}

bool dbg_shown(unsigned level) { return level < debug_level; }

const char* dbg_printable(const char* text, char* out, size_t size) {
    size_t n = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        if (n + 8 > size) {   // room for one escape or the "..." and the terminator
            std::memcpy(out + n, "...", 3);
            n += 3;
            break;
        }
        if (*p >= 0x20 && *p < 0x7F)
            out[n++] = char(*p);
        else
            n += size_t(std::snprintf(out + n, size - n, "\\x%02x", *p));
    }
    out[n] = '\0';
    return out;
}

void warn_not_regular(const char* path) {
    char shown[LOG_NAME_SIZE * 4];
    dbg_print(1, "WARNING: \"%s\" is %s, not a regular file or a character device !\n",
              dbg_printable(path, shown, sizeof shown), output_kind_text(path));
}

void set_cmdline_log_name(const char* name) {
    snprintf(cmdline_log_name, sizeof cmdline_log_name, "%s", name ? name : "");
}

void open_cmdline_log() {
    if (cmdline_log_file) return;
    if (cmdline_log_name[0] == '\0') {
        dbg_print(1, "WARNING: Missing cmdline log file name !\n");
        return;
    }
    int status       = OUTPUT_FAILED;
    cmdline_log_file = output_open_log(cmdline_log_name, false, &status);
    if (!cmdline_log_file) {
        dbg_print(1, "WARNING: Failed to open cmdline log file !\n");
        if (status == OUTPUT_NOT_REGULAR) warn_not_regular(cmdline_log_name);
        return;
    }
    snprintf(cmdline_log_open_name, sizeof cmdline_log_open_name, "%s", cmdline_log_name);
    cmdline_log_write_failed = false;
}

void close_cmdline_log() {
    if (!cmdline_log_file) return;
    fclose(cmdline_log_file);
    cmdline_log_file = nullptr;
}
