// Result records: one JSON object per line, appended to the file named by
// JTAG_RESULT_LOG, one per command and one for the board at the end of a run.
// Several stations may append to the one file at once: each record is one
// whole-line append under the file's lock (platform/shared_file.h). Every
// record names its run by an identity drawn at the run's start, so that the
// records of runs on many PCs and gangs can be told apart in one file.
#include "production/production.h"
#include "production/board.h"
#include "production/pieces.h"
#include "adapter/gen_jtag.h"
#include "cpu/devices.h"
#include "diag/diagnostics.h"
#include "platform/clock.h"
#include "platform/shared_file.h"
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

static bool        records_on;
static std::string records_path;
static std::string station;
static AppendFile* records_file;
static bool        records_warned;    // once per run: the file could not be written
static bool        records_stopped;   // a request to stop ended a wait for the file's lock
static char        run_id[33];
static std::string last_port;   // the last port the run had open, for the board record

// The board: its counts and the run's start.
static int     board_passes, board_fails;
static int64_t board_start_ms;
static bool    board_written;

// The first error line of the command running now, and the line being printed.
static bool        error_caught;
static char        error_line[ERROR_LINE_SIZE];
static std::string printing;
static unsigned    printing_level;

// ---- the first error line ---------------------------------------------------------

static void line_printed(unsigned level, const char* line) {
    if (error_caught || !is_error_line(level, line)) return;
    snprintf(error_line, sizeof error_line, "%s", line);
    error_caught = true;
}

// A command's first hint (dbg_hint) is its error, in place of its first error
// line: it says what went wrong and what to do.
static bool hint_caught;

static void hint_printed(const char* text) {
    if (hint_caught) return;
    size_t n = strcspn(text, "\n");
    snprintf(error_line, sizeof error_line, "%.*s", int(n), text);
    error_caught = hint_caught = true;
}

// Messages arrive in pieces; a line takes the level of its first piece.
static void observe_message(unsigned level, const char* text) {
    for (const char* p = text; *p;) {
        const char* end = strchr(p, '\n');
        if (printing.empty()) printing_level = level;
        if (!end) {
            printing.append(p);
            return;
        }
        printing.append(p, size_t(end - p));
        line_printed(printing_level, printing.c_str());
        printing.clear();
        p = end + 1;
    }
}

// ---- writing ----------------------------------------------------------------------

// Appends under the file's lock, waited for as long as another run holds it:
// a wait of more than a second says so. 0, or -1 (errno).
static int append_locked(const std::string& line) {
    int r = append_file_write(records_file, line.data(), line.size(), LOCK_NOTICE_MS);
    if (r != 0 && errno == ETIMEDOUT) {
        dbg_print(1, "waiting for the lock of result log file \"%s\", which another run holds ...\n",
                  records_path.c_str());
        r = append_file_write(records_file, line.data(), line.size(), LOCK_WAIT_ENDLESS);
    }
    return r;
}

// Opened at the first record and kept for the run, so that a FIFO's reader
// sees one writer from the first record to the board's; one that did not
// open is tried again at the next record. A request to stop that ends a wait
// for the lock leaves that record unwritten, and the run's later ones too:
// they would wait again, and the run must end now.
static void append_record(std::string* line) {
    if (records_stopped) return;
    line->push_back('\n');
    if (!records_file) records_file = append_file_open(records_path.c_str());
    if (records_file && append_locked(*line) == 0) return;
    if (records_file && errno == EINTR) {
        records_stopped = true;
        dbg_print(1, "WARNING: stopped waiting for result log file \"%s\"; the run's further records are not written !\n",
                  records_path.c_str());
        return;
    }
    if (records_warned) return;
    records_warned = true;
    dbg_print(1, "WARNING: Failed to write result log file \"%s\" !\n", records_path.c_str());
}

static void key(std::string* out, const char* name) {
    if (out->size() > 1) out->push_back(',');
    json_string(out, name);
    out->push_back(':');
}

static void key_text(std::string* out, const char* name, const char* text) {
    key(out, name);
    json_string_or_null(out, text);
}

static void key_number(std::string* out, const char* name, long long value) {
    key(out, name);
    out->append(std::to_string(value));
}

// The fields every record starts with; `port` is the one open now, or null.
static void record_head(std::string* out, const char* event, const char* port) {
    char time[25];
    out->assign("{");
    key_text(out, "event", event);
    key_text(out, "time", utc_time_text(clock_system_time_us(), time));
    key_text(out, "run", run_id);
    key_text(out, "station", station.c_str());
    key_text(out, "port", port);
    key_text(out, "device", current_device != 0 ? deviceName() : nullptr);
}

// The port open now (null when none), noted as the run's last.
static const char* port_now() {
    const char* port = gen_jtag_port_name();
    if (!*port) return nullptr;
    last_port = port;
    return port;
}

static void key_serial(std::string* out) {
    uint64_t serial;
    key(out, "serial");
    if (serial_of_board(&serial))
        out->append(std::to_string(serial));
    else
        out->append("null");
}

// The file's SHA-256, for a regular file only: a pipe or device read here
// would lose its data to the hash or wait for ever.
static bool file_sha256(const char* path, char hex[65]) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return false;
    FILE* f = fopen(path, "rb");
    if (!f) return false;
    Sha256 h;
    sha256_begin(&h);
    char   buffer[16384];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) sha256_add(&h, buffer, n);
    bool read = !ferror(f);
    fclose(f);
    if (read) sha256_end(&h, hex);
    return read;
}

static void key_file(std::string* out, const char* path) {
    char hex[65];
    key_text(out, "file", path);
    key_text(out, "sha256", file_sha256(path, hex) ? hex : nullptr);
}

// ---- the run ----------------------------------------------------------------------

void records_start(const char* path, const char* station_name) {
    records_on     = path && *path;
    records_path   = records_on ? path : "";
    station        = station_name && *station_name ? station_name : host_name();
    records_warned  = false;
    records_stopped = false;
    last_port.clear();
    run_identity(run_id);
    board_passes = board_fails = 0;
    board_start_ms             = clock_monotonic_ms();
    board_written              = false;
    board_reset_serial();
    dbg_set_observer(records_on ? observe_message : nullptr);
    dbg_set_hint_observer(records_on ? hint_printed : nullptr);
}

bool records_enabled() { return records_on; }

void records_command_begin(CommandMark* mark) {
    mark->start_ms     = clock_monotonic_ms();
    mark->outer_caught = error_caught;
    mark->outer_hint   = hint_caught;
    memcpy(mark->outer_error, error_line, sizeof error_line);
    error_caught = hint_caught = false;
}

void records_command_end(const CommandMark* mark, const CommandRecord* record) {
    int64_t ms = clock_monotonic_ms() - mark->start_ms;
    if (records_on && !board_written) {
        if (record->result == 0)
            board_passes++;
        else
            board_fails++;
        std::string out;
        record_head(&out, "command", port_now());
        key_text(&out, "script", record->script);
        key(&out, "line");
        out.append(record->script ? std::to_string(record->line) : "null");
        key_text(&out, "command", record->command);
        key_text(&out, "verdict", record->result == 0 ? "PASS" : "FAIL");
        key_number(&out, "ms", ms);
        key_text(&out, "error", error_caught ? error_line : nullptr);
        if (record->file) key_file(&out, record->file);
        key_serial(&out);
        uint64_t voided;
        if (board_take_void_serial(&voided)) key_number(&out, "void_serial", (long long)voided);
        out.push_back('}');
        append_record(&out);
    }
    // A command of a script that `source` runs has its own error line; the
    // source line keeps its own.
    error_caught = mark->outer_caught;
    hint_caught  = mark->outer_hint;
    memcpy(error_line, mark->outer_error, sizeof error_line);
}

void records_board_end(bool stopped) {
    if (!records_on || board_written) return;
    board_written = true;
    std::string out;
    port_now();
    record_head(&out, "board", last_port.empty() ? nullptr : last_port.c_str());
    key_text(&out, "verdict", board_fails == 0 && !stopped ? "PASS" : "FAIL");
    key_number(&out, "pass", board_passes);
    key_number(&out, "fail", board_fails);
    key_number(&out, "ms", clock_monotonic_ms() - board_start_ms);
    key_serial(&out);
    out.push_back('}');
    append_record(&out);
    append_file_close(records_file);
    records_file = nullptr;
}

bool records_serial_taken(uint64_t serial) {
    if (!records_on || board_written) return true;
    std::string out;
    record_head(&out, "serial", port_now());
    key_number(&out, "serial", (long long)serial);
    out.push_back('}');
    append_record(&out);
    return !records_stopped;
}
