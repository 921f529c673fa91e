// Leveled diagnostics on standard error with their copy in the cmdline log.
// Every layer prints through here.
#include "diag/diagnostics.h"
#include "diag/progress.h"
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

// A message longer than the buffer is formatted again at its full length, so
// that its line end is never cut off.
static void observe(unsigned level, const char* format, va_list ap) {
    char    text[512];
    va_list again;
    va_copy(again, ap);
    int n = vsnprintf(text, sizeof text, format, ap);
    if (n >= int(sizeof text)) {
        std::vector<char> whole(size_t(n) + 1);
        vsnprintf(whole.data(), whole.size(), format, again);
        observer(level, whole.data());
    } else if (n >= 0) {
        observer(level, text);
    }
    va_end(again);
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

void set_cmdline_log_name(const char* name) {
    snprintf(cmdline_log_name, sizeof cmdline_log_name, "%s", name ? name : "");
}

void open_cmdline_log() {
    if (cmdline_log_file) return;
    if (cmdline_log_name[0] == '\0') {
        dbg_print(1, "WARNING: Missing cmdline log file name !\n");
        return;
    }
    cmdline_log_file = fopen(cmdline_log_name, "a");
    if (!cmdline_log_file) {
        dbg_print(1, "WARNING: Failed to open cmdline log file !\n");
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
