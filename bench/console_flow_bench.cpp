// Per-step figures of the production flow with a 32 KB image: ident, erase_main,
// prog_file, verify_file and read_file, run by the real qv16jtag against qv16sim
// on the USB adapter (`sim`) and on the parallel cable (`sim-pp`), with an
// estimate of each step's time on real hardware.
//
// Each step is a script of its own (open, ident, the step, close) on a flash image
// kept between the runs, so every step finds the flash the step before left. A
// step's figures are its run less the run of open + ident + close (ident's own
// run less open + close). The whole sequence starts from erased flash and is
// repeated; the run with the median wall time is shown.
//
// The USB path runs at JTAG_FREQUENCY, 1 MHz and 8 MHz, each twice: once plain,
// whose figures and formula estimate the table shows, and once with the
// simulator's hardware-time model (--usb-model 1000,1000000: 1 ms per exchange,
// 1 MB/s), whose virtual time is the "model s" column. Two USB-only steps
// program 2,046 16-byte records of the image in order and in descending order.
// The headline lines give prog_file + verify_file of the 32 KB image in kB/s,
// beside the floor of the chip and the adapter and the ratio to it. The board
// cycle is one script of the whole production flow (open, ident, erase_main,
// prog_file, verify_file, close) at 1 MHz by the model, with its parts (the
// supply settle waits, the chip's own time, the exchanges' round trips, the
// line bytes), its floor (the settles and the programming floor) and the
// ratio, once at the default settle and once with JTAG_SUPPLY_SETTLE_MS=50. Exchanges
// are counted twice: by the simulator, and from the tool's own link log (its
// batches and text commands), which the machine's load cannot move.
//
// Usage: console_flow_bench [usb-repeats [parallel-repeats]]   (3 and 1)
// QV16JTAG and QV16SIM name the programs (default: the folder above this one),
// JTAG_FREQUENCY the adapter's TCK in Hz (100000). Work files go to
// <build>/bench/flow. The table goes to standard output, progress to standard error;
// the exit status is 1 when any cell could not be measured.
#include "bench/bench_support.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Real-hardware figures behind the estimate.
constexpr double USB_ROUND_TRIP_S = 1e-3;             // one exchange with the USB adapter
constexpr double WIRE_BYTES_PER_S = 1e6;              // adapter line, and one port access per µs on the cable
constexpr double CABLE_TCK_HZ     = 50000;            // the cable driver's 10 µs half periods
constexpr double DEFAULT_TCK_HZ   = 100000;           // JTAG_FREQUENCY when unset
constexpr double FAST_TCK_HZ      = 1000000;          // the second frequency of the USB path
constexpr double FASTEST_TCK_HZ   = 8000000;          // and the third
constexpr char   USB_MODEL[]      = "1000,1000000";   // --usb-model: the formula's round trip and rate
constexpr int    RUN_TIMEOUT_S    = 150;              // a run that takes longer is killed and counts as failed

// The floor of prog_file + verify_file: what the chip and the adapter need at
// the least for the image's words, with no other shift, byte or exchange.
constexpr double FLOOR_TCK_PER_WORD   = 21;      // one 16-bit DR shift from Run-Test/Idle
constexpr double FLOOR_PROGRAM_S      = 40e-6;   // the flash programs one word
constexpr double FLOOR_BYTES_PER_WORD = 16;      // 12 out and 4 back on the line
constexpr double FLOOR_SIGNATURE_S    = 0.035;   // one 16-bit signature pass over 32 KB on the chip
constexpr int    FLOOR_SIGNATURES     = 2;       // prog_file's verification and verify_file's

// Main flash 0x8000-0xFFFF as 16-byte records; the image word at 0x8000 is
// `jmp $` and the reset vector points at it, so a released CPU idles there
// instead of running the random words.
constexpr uint32_t IMAGE_START  = 0x8000;
constexpr uint32_t IMAGE_BYTES  = 0x8000;
constexpr uint16_t JMP_SELF     = 0x3FFF;
constexpr uint32_t RESET_VECTOR = 0xFFFE;
constexpr int      RECORD_BYTES = 16;
// The record files: 2,046 records of the image, from 0x8010 to 0xFFEF.
constexpr uint32_t RECORDS_START = 0x8010;
constexpr int      RECORDS       = 2046;

struct Step {
    const char* name;
    const char* commands;   // between "open PORT" and "close"
    int         base;       // index of the run subtracted, -1 for none
    bool        check_readback;
    bool        usb_only;   // too slow on the cable to be worth its minutes
};

// The record steps program what the flash already holds: programming only
// clears bits, so the same bytes again verify as well.
// clang-format off
static const Step STEPS[] = {
    // name          commands                                      base  read-back  usb only
    {"open+close",   "",                                            -1,  false,     false},
    {"ident",        "ident\n",                                      0,  false,     false},
    {"erase_main",   "ident\nerase_main\n",                          1,  false,     false},
    {"prog_file",    "ident\nprog_file image.hex\n",                 1,  false,     false},
    {"verify_file",  "ident\nverify_file image.hex\n",               1,  false,     false},
    {"read_file",    "ident\nread_file 8000 4000 readback.hex\n",    1,  true,      false},
    {"prog_2046",    "ident\nprog_file records.hex\n",               1,  false,     true},
    {"prog_2046d",   "ident\nprog_file records_desc.hex\n",          1,  false,     true},
    {"board",        "ident\nerase_main\nprog_file image.hex\nverify_file image.hex\n",
                                                                   -1,  false,     true},
};
// clang-format on
constexpr int STEP_COUNT = int(sizeof STEPS / sizeof STEPS[0]);
constexpr int STEP_PROG = 3, STEP_VERIFY = 4, STEP_RECORDS = 6, STEP_RECORDS_DESC = 7, STEP_BOARD = 8;
constexpr int SHORT_SETTLE_MS = 50;   // the board cycle's second run: JTAG_SUPPLY_SETTLE_MS

struct Path {
    const char* label;
    const char* port;
    const char* tag;   // names the path's work files
    double      tck_hz;
    bool        model;   // qv16sim runs with the hardware-time model
    bool        usb;
    int         repeats;
    int         settle_ms = 0;   // JTAG_SUPPLY_SETTLE_MS; 0 leaves it unset
};

struct Figures {
    bool                          ok      = false;
    bool                          skipped = false;   // a USB-only step on the cable
    std::string                   why;               // what went wrong when !ok
    double                        wall_s = 0, tool_cpu_s = 0, sim_cpu_s = 0;
    std::map<std::string, double> stats;            // qv16sim --stats
    double                        tool_exchanges = -1;   // from the link log, -1 without one
};

struct Setup {
    std::string jtag, sim, work;
    double      tck_hz;   // JTAG_FREQUENCY, the first frequency of the USB path
};

// ---- files -------------------------------------------------------------------------

static bool writeFile(const std::string& path, const std::string& text) {
    FILE* f = fopen(path.c_str(), "w");
    if (!f) return false;
    fputs(text.c_str(), f);
    return fclose(f) == 0;
}

static std::vector<std::string> readLines(const std::string& path) {
    std::vector<std::string> lines;
    FILE*                    f = fopen(path.c_str(), "r");
    char                     line[1024];
    while (f && fgets(line, sizeof line, f)) {
        line[strcspn(line, "\r\n")] = '\0';
        lines.push_back(line);
    }
    if (f) fclose(f);
    return lines;
}

// ---- the image -----------------------------------------------------------------------

// The same pseudo-random bytes every time (xorshift32 from a fixed seed).
static std::vector<uint8_t> imageBytes() {
    std::vector<uint8_t> image(IMAGE_BYTES);
    uint32_t             x = 0x2545F491;
    for (uint8_t& b : image) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = uint8_t(x >> 11);
    }
    image[0]                              = uint8_t(JMP_SELF);
    image[1]                              = uint8_t(JMP_SELF >> 8);
    image[RESET_VECTOR - IMAGE_START]     = uint8_t(IMAGE_START);
    image[RESET_VECTOR - IMAGE_START + 1] = uint8_t(IMAGE_START >> 8);
    return image;
}

static std::string hexRecord(uint32_t addr, const uint8_t* data, int n, int type) {
    char text[80];
    int  sum = n + int(addr >> 8 & 0xFF) + int(addr & 0xFF) + type;
    int  len = snprintf(text, sizeof text, ":%02X%04X%02X", n, unsigned(addr & 0xFFFF), type);
    for (int i = 0; i < n; i++) {
        len += snprintf(text + len, sizeof text - size_t(len), "%02X", data[i]);
        sum += data[i];
    }
    snprintf(text + len, sizeof text - size_t(len), "%02X\n", unsigned(-sum & 0xFF));
    return text;
}

static bool writeImage(const std::string& path, const std::vector<uint8_t>& image) {
    std::string text;
    for (uint32_t off = 0; off < image.size(); off += RECORD_BYTES)
        text += hexRecord(IMAGE_START + off, &image[off], RECORD_BYTES, 0);
    text += hexRecord(0, nullptr, 0, 1);
    return writeFile(path, text);
}

// RECORDS records of the image from RECORDS_START, in order or from the last down.
static bool writeRecords(const std::string& path, const std::vector<uint8_t>& image, bool descending) {
    std::string text;
    for (int k = 0; k < RECORDS; k++) {
        uint32_t addr = RECORDS_START + uint32_t(descending ? RECORDS - 1 - k : k) * RECORD_BYTES;
        text += hexRecord(addr, &image[addr - IMAGE_START], RECORD_BYTES, 0);
    }
    text += hexRecord(0, nullptr, 0, 1);
    return writeFile(path, text);
}

// True when the data records of an Intel HEX file hold exactly `image` at IMAGE_START.
static bool hexHoldsImage(const std::string& path, const std::vector<uint8_t>& image) {
    std::vector<int> seen(image.size(), -1);
    for (const std::string& line : readLines(path)) {
        unsigned n = 0, addr = 0, type = 0;
        if (line.size() < 11 || sscanf(line.c_str(), ":%2x%4x%2x", &n, &addr, &type) != 3 || type != 0) continue;
        for (unsigned i = 0; i < n && 9 + 2 * i + 2 <= line.size(); i++) {
            unsigned byte = 0, at = addr + i - IMAGE_START;
            if (addr + i < IMAGE_START || at >= image.size() || sscanf(line.c_str() + 9 + 2 * i, "%2x", &byte) != 1)
                return false;
            seen[at] = int(byte);
        }
    }
    for (size_t i = 0; i < image.size(); i++)
        if (seen[i] != image[i]) return false;
    return true;
}

// ---- one run of the tool ------------------------------------------------------------

// Exchanges of a run as the tool made them, from its link log: each batch sent
// and each text command. -1 when there is no log.
static double linkLogExchanges(const std::string& path) {
    static const char* const MARKS[] = {"atm_jtag_queue_exec entered", "atm_jtag_set_type entered",
                                        "atm_jtag_init entered", "atm_jtag_reset_tap entered",
                                        "atm_jtag_select_frequency entered"};
    FILE* f = fopen(path.c_str(), "r");
    if (!f) return -1;
    double n = 0;
    char   line[512];
    while (fgets(line, sizeof line, f))
        for (const char* mark : MARKS)
            if (strstr(line, mark)) n++;
    fclose(f);
    return n;
}

// CPU time of the tool's own (single) thread from the scheduler's account while
// the child is still a zombie; -1 where that is not available.
static double toolCpuSeconds(pid_t pid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/schedstat", int(pid));
    FILE*              f   = fopen(path, "r");
    unsigned long long ns  = 0;
    int                got = f ? fscanf(f, "%llu", &ns) : 0;
    if (f) fclose(f);
    return got == 1 ? double(ns) / 1e9 : -1;
}

[[noreturn]] static void execTool(const Setup& s, const std::string& name, const std::string& options, double tck_hz,
                                  int settle_ms) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);   // the tool starts with the usual mask
    if (chdir(s.work.c_str()) != 0) _exit(126);
    int in  = open("/dev/null", O_RDONLY);
    int out = open((name + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open((name + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::string opt = "QV16SIM_OPTIONS=" + options, sim = "QV16SIM=" + s.sim, tmp = "TMP=" + s.work,
                freq = "JTAG_FREQUENCY=" + std::to_string(long(tck_hz)), script = name + ".jtag",
                settle = "JTAG_SUPPLY_SETTLE_MS=" + std::to_string(settle_ms);
    char* argv[] = {const_cast<char*>(s.jtag.c_str()), const_cast<char*>("-f"), script.data(), nullptr};
    char* envp[] = {opt.data(),
                    sim.data(),
                    tmp.data(),
                    freq.data(),
                    const_cast<char*>("NO_COLOR=1"),
                    const_cast<char*>("PATH=/usr/bin:/bin"),
                    settle_ms > 0 ? settle.data() : nullptr,
                    nullptr};
    execve(argv[0], argv, envp);
    _exit(127);
}

// Waits for the child's end without reaping it; false after RUN_TIMEOUT_S.
static bool awaitExit(pid_t pid, const sigset_t* chld) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(RUN_TIMEOUT_S);
    for (;;) {
        siginfo_t info = {};
        if (waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT | WNOHANG) == 0 && info.si_pid == pid) return true;
        auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::seconds(0)) return false;
        timespec ts = {1, 0};   // SIGCHLD wakes it at once; the second is only a re-check
        sigtimedwait(chld, nullptr, &ts);
    }
}

// Ends a tool that has run too long, and the simulator it started (which
// may never have seen its line open, and so would not end by itself).
static void killTool(pid_t pid) {
    std::string children = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
    FILE*       f        = fopen(children.c_str(), "r");
    int         child    = 0;
    while (f && fscanf(f, "%d", &child) == 1) kill(pid_t(child), SIGKILL);
    if (f) fclose(f);
    kill(pid, SIGKILL);
}

// Why a finished run does not count, or "" when it does: the tool's exit
// status, then the PASS/FAIL log (one PASS per command, in order), then the
// statistics. `commands` are the script's lines from pfl_on to close.
static std::string runVerdict(int status, const std::string& pfl, const std::vector<std::string>& commands,
                              const Figures& r) {
    if (!WIFEXITED(status)) return "qv16jtag ended by a signal";
    if (WEXITSTATUS(status) != 0) return "qv16jtag exit status " + std::to_string(WEXITSTATUS(status));
    std::vector<std::string> verdicts = readLines(pfl);
    for (size_t i = 0; i < commands.size(); i++)
        if (i >= verdicts.size() || verdicts[i] != "PASS")
            return "\"" + commands[i] + "\" " + (i < verdicts.size() ? verdicts[i] : "has no verdict");
    if (r.stats.empty()) return "qv16sim wrote no statistics";
    return "";
}

static std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at));
    return lines;
}

static Figures runOnce(const Setup& s, const Path& path, const Step& step, const std::vector<uint8_t>& image) {
    Figures                  r;
    std::string              name = std::string(path.tag) + "-" + step.name, at = s.work + "/" + name;
    std::string              verdicts = "pfl_on\nopen " + std::string(path.port) + "\n" + step.commands + "close\n";
    std::string              script   = "pfl_file " + name + ".pfl\n" + verdicts + "pfl_off\nquit\n";
    std::vector<std::string> commands = splitLines(verdicts);
    unlink((at + ".stats").c_str());
    unlink((at + ".pfl").c_str());
    unlink((s.work + "/korjtaginterface.log").c_str());
    unlink((s.work + "/readback.hex").c_str());
    if (!writeFile(at + ".jtag", script)) {
        r.why = "cannot write " + at + ".jtag";
        return r;
    }
    std::string options = "--stats " + name + ".stats --flash " + path.tag + "-flash.bin";
    if (path.model) options += std::string(" --usb-model ") + USB_MODEL;
    sigset_t chld;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    sigprocmask(SIG_BLOCK, &chld, nullptr);
    auto  start = std::chrono::steady_clock::now();
    pid_t pid   = fork();
    if (pid == 0) execTool(s, name, options, path.tck_hz, path.settle_ms);
    if (pid < 0) {
        r.why = std::string("fork: ") + strerror(errno);
        return r;
    }
    bool ended = awaitExit(pid, &chld);
    r.wall_s   = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!ended) killTool(pid);
    r.tool_cpu_s         = toolCpuSeconds(pid);
    int           status = 0;
    struct rusage usage  = {};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {}
    double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    r.sim_cpu_s = r.tool_cpu_s < 0 ? -1 : cpu - r.tool_cpu_s;
    r.stats          = bench_read_stats(at + ".stats");
    r.tool_exchanges = linkLogExchanges(s.work + "/korjtaginterface.log");
    r.why       = ended ? runVerdict(status, at + ".pfl", commands, r)
                        : "no end after " + std::to_string(RUN_TIMEOUT_S) + " s, killed";
    if (r.why.empty() && step.check_readback && !hexHoldsImage(s.work + "/readback.hex", image))
        r.why = "readback.hex differs from image.hex";
    r.ok = r.why.empty();
    return r;
}

// Why a cell shows n/a, printed under the table.
static std::vector<std::string> na_notes;

// Every step of one path (or only step `only`), `repeats` times from erased
// flash; per step the run with the median wall time, or the first failure.
static std::vector<Figures> runPath(const Setup& s, const Path& path, const std::vector<uint8_t>& image,
                                    int only = -1) {
    std::vector<std::vector<Figures>> runs(STEP_COUNT);
    for (int rep = 0; rep < path.repeats; rep++) {
        unlink((s.work + "/" + path.tag + "-flash.bin").c_str());
        for (int i = 0; i < STEP_COUNT; i++) {
            if ((STEPS[i].usb_only && !path.usb) || (only >= 0 && i != only)) {
                Figures none;
                none.skipped = true;   // its row shows "-"
                runs[size_t(i)].push_back(none);
                continue;
            }
            fprintf(stderr, "console_flow_bench: %s %s (%d of %d)\n", path.label, STEPS[i].name, rep + 1, path.repeats);
            runs[size_t(i)].push_back(runOnce(s, path, STEPS[i], image));
        }
    }
    std::vector<Figures> chosen;
    for (int i = 0; i < STEP_COUNT; i++) {
        std::vector<Figures>& r      = runs[size_t(i)];
        auto                  failed = std::find_if(r.begin(), r.end(), [](const Figures& f) { return !f.ok; });
        if (failed != r.end()) {
            if (!failed->skipped)
                na_notes.push_back(std::string(path.label) + " " + std::to_string(long(path.tck_hz)) + " Hz " +
                                   STEPS[i].name + ": " + failed->why + "; see " + s.work + "/" + path.tag + "-" +
                                   STEPS[i].name + ".err");
            chosen.push_back(*failed);
            continue;
        }
        std::sort(r.begin(), r.end(), [](const Figures& a, const Figures& b) { return a.wall_s < b.wall_s; });
        chosen.push_back(r[r.size() / 2]);
    }
    return chosen;
}

// ---- the table ------------------------------------------------------------------------

// One step's figures: its run less its base run; `model` is the virtual time of
// the same step with the hardware-time model, and its exchanges.
struct Row {
    bool   ok = false, skipped = false, model_ok = false;
    double exchanges = 0, bytes_in = 0, bytes_out = 0, funclets = 0, tck = 0;
    double tool_cpu = 0, sim_cpu = 0, wall = 0, target = 0, own = 0, estimate = 0;
    double model = 0, model_exchanges = 0;
    double tool_exchanges = -1;
};

static double stat(const Figures& f, const char* key) {
    auto it = f.stats.find(key);
    return it == f.stats.end() ? 0 : it->second;
}

static Row stepRow(const std::vector<Figures>& runs, int i) {
    Row            row;
    const Figures& r = runs[size_t(i)];
    const Figures  none;
    const Figures& b = STEPS[i].base < 0 ? none : runs[size_t(STEPS[i].base)];
    row.skipped      = r.skipped;
    if (!r.ok || (STEPS[i].base >= 0 && !b.ok)) return row;
    auto d        = [&](const char* key) { return stat(r, key) - stat(b, key); };
    row.ok        = true;
    row.exchanges = d("exchanges");
    row.tool_exchanges =
        r.tool_exchanges < 0 || (STEPS[i].base >= 0 && b.tool_exchanges < 0) ? -1 : r.tool_exchanges - b.tool_exchanges;
    row.bytes_in  = d("bytes_in");
    row.bytes_out = d("bytes_out");
    row.funclets  = d("funclet_runs");
    row.tck       = d("tck_clocks");
    row.target    = d("virtual_time_us") / 1e6;
    row.wall      = r.wall_s - b.wall_s;
    row.tool_cpu  = r.tool_cpu_s < 0 || b.tool_cpu_s < 0 ? -1 : r.tool_cpu_s - b.tool_cpu_s;
    row.sim_cpu   = r.sim_cpu_s < 0 || b.sim_cpu_s < 0 ? -1 : r.sim_cpu_s - b.sim_cpu_s;
    return row;
}

static void addModel(Row* row, const std::vector<Figures>& model_runs, int i) {
    Row m                = stepRow(model_runs, i);
    row->model_ok        = m.ok;
    row->model           = m.target;
    row->model_exchanges = m.exchanges;
}

// USB: round trips, line bytes, TCK clocks at the set frequency and the waits the
// target was given (virtual time less the TCK clocks).
static void estimateUsb(Row* row, double tck_hz) {
    row->own      = std::max(0.0, row->target - row->tck / tck_hz);
    row->estimate = row->exchanges * USB_ROUND_TRIP_S + (row->bytes_in + row->bytes_out) / WIRE_BYTES_PER_S +
                    row->tck / tck_hz + row->own;
}

// Parallel cable: no round trips; every register write ('D' or 'C' and a byte on
// the line) and status read (one exchange) is one port access; TCK at the
// driver's paced rate; the target's own time as the USB run of the same step
// measured it, since the cable's host sleeps through the same waits in wall time.
static void estimateCable(Row* row, const Row& usb) {
    if (!usb.ok) {
        row->own = row->estimate = -1;
        return;
    }
    double accesses = row->exchanges + (row->bytes_in - row->exchanges) / 2;
    row->own        = usb.own;
    row->estimate   = accesses / WIRE_BYTES_PER_S + row->tck / CABLE_TCK_HZ + row->own;
}

static std::string cell(double v, int width, int decimals, bool ok, bool skipped = false) {
    char text[32];
    if (skipped)
        snprintf(text, sizeof text, "%*s", width, "-");
    else if (!ok || v < 0)
        snprintf(text, sizeof text, "%*s", width, "n/a");
    else
        snprintf(text, sizeof text, "%*.*f", width, decimals, v);
    return text;
}

static void printHeader() {
    printf("%-8s %7s %-11s %9s %9s %10s %10s %8s %10s %8s %8s %8s %8s %8s %9s %9s %10s\n", "path", "tck kHz",
           "step", "exchanges", "tool exch", "bytes->sim", "bytes<-sim", "funclets", "tck", "tool cpu", "sim cpu",
           "wall s", "target s", "own s", "est. s", "model s", "model exch");
}

static void printRow(const char* path, double tck_hz, const char* step, const Row& r, bool has_model) {
    bool ok = r.ok, sk = r.skipped;
    printf("%-8s %7.0f %-11s %s %s %s %s %s %s %s %s %s %s %s %s %s %s\n", path, tck_hz / 1000, step,
           cell(r.exchanges, 9, 0, ok, sk).c_str(), cell(r.tool_exchanges, 9, 0, ok, sk || !has_model).c_str(),
           cell(r.bytes_in, 10, 0, ok, sk).c_str(),
           cell(r.bytes_out, 10, 0, ok, sk).c_str(), cell(r.funclets, 8, 0, ok, sk).c_str(),
           cell(r.tck, 10, 0, ok, sk).c_str(), cell(r.tool_cpu, 8, 3, ok, sk).c_str(),
           cell(r.sim_cpu, 8, 3, ok, sk).c_str(), cell(r.wall, 8, 3, ok, sk).c_str(),
           cell(r.target, 8, 3, ok, sk).c_str(), cell(r.own, 8, 3, ok, sk).c_str(),
           cell(r.estimate, 9, 3, ok, sk).c_str(), cell(r.model, 9, 3, r.model_ok, sk || !has_model).c_str(),
           cell(r.model_exchanges, 10, 0, r.model_ok, sk || !has_model).c_str());
}

static bool prepare(Setup* s, std::vector<uint8_t>* image) {
    std::string build = bench_build_dir();
    s->jtag           = getenv("QV16JTAG") && *getenv("QV16JTAG") ? getenv("QV16JTAG") : build + "/qv16jtag";
    s->sim            = getenv("QV16SIM") && *getenv("QV16SIM") ? getenv("QV16SIM") : build + "/qv16sim";
    s->work           = build + "/bench/flow";
    const char* freq  = getenv("JTAG_FREQUENCY");
    s->tck_hz         = freq && atol(freq) > 0 ? double(atol(freq)) : DEFAULT_TCK_HZ;
    mkdir(s->work.c_str(), 0755);
    *image = imageBytes();
    if (s->work.find_first_of(" \t") != std::string::npos) {
        fprintf(stderr, "console_flow_bench: the work folder %s holds a blank\n", s->work.c_str());
        return false;
    }
    if (!writeImage(s->work + "/image.hex", *image) || !writeRecords(s->work + "/records.hex", *image, false) ||
        !writeRecords(s->work + "/records_desc.hex", *image, true)) {
        fprintf(stderr, "console_flow_bench: cannot write the program files in %s\n", s->work.c_str());
        return false;
    }
    return true;
}

// One USB frequency: the plain runs and the model runs, as rows; the model's
// board cycle run goes to `board`.
static std::vector<Row> usbRows(const Setup& s, double tck_hz, int repeats, const std::vector<uint8_t>& image,
                                Figures* board) {
    std::string          tag       = "sim-" + std::to_string(long(tck_hz / 1000)) + "k";
    std::string          model_tag = tag + "-model";
    const Path           plain     = {"USB", "sim", tag.c_str(), tck_hz, false, true, repeats};
    const Path           model     = {"USB+model", "sim", model_tag.c_str(), tck_hz, true, true, repeats};
    std::vector<Figures> runs = runPath(s, plain, image), model_runs = runPath(s, model, image);
    *board                    = model_runs[STEP_BOARD];
    std::vector<Row>     rows;
    for (int i = 0; i < STEP_COUNT; i++) {
        Row row = stepRow(runs, i);
        if (row.ok) estimateUsb(&row, tck_hz);
        addModel(&row, model_runs, i);
        rows.push_back(row);
    }
    return rows;
}

// The floor of prog_file + verify_file of the image at `tck_hz`, in seconds.
static double floorSeconds(double tck_hz) {
    const double words = IMAGE_BYTES / 2.0;
    return words * FLOOR_TCK_PER_WORD / tck_hz + words * FLOOR_PROGRAM_S + words * FLOOR_BYTES_PER_WORD / WIRE_BYTES_PER_S +
           FLOOR_SIGNATURES * FLOOR_SIGNATURE_S;
}

// The headline of one frequency: prog_file + verify_file of the 32 KB image,
// each figure with its ratio to the floor.
static void printHeadline(double tck_hz, const std::vector<Row>& rows) {
    const Row&   p     = rows[STEP_PROG];
    const Row&   v     = rows[STEP_VERIFY];
    const double kb    = IMAGE_BYTES / 1000.0;
    const double floor = floorSeconds(tck_hz);
    printf("prog+verify 32 KB at %.0f Hz:", tck_hz);
    if (p.ok && v.ok)
        printf(" %.1f kB/s by the formula (%.3f s, %.3fx the floor), %.1f exchanges per KB, host CPU %.1f %% of the "
               "estimate;",
               kb / (p.estimate + v.estimate), p.estimate + v.estimate, (p.estimate + v.estimate) / floor,
               (p.exchanges + v.exchanges) / (IMAGE_BYTES / 1024.0),
               100 * (p.tool_cpu + v.tool_cpu) / (p.estimate + v.estimate));
    else
        printf(" n/a by the formula;");
    if (p.model_ok && v.model_ok)
        printf(" %.1f kB/s by the model (%.3f s, %.3fx the floor);", kb / (p.model + v.model), p.model + v.model,
               (p.model + v.model) / floor);
    else
        printf(" n/a by the model;");
    printf(" floor %.1f kB/s (%.3f s)", kb / floor, floor);
    if (p.ok && v.ok && p.tool_exchanges >= 0 && v.tool_exchanges >= 0)
        printf("; exchanges %.0f + %.0f by the tool, %.0f + %.0f by the simulator\n", p.tool_exchanges,
               v.tool_exchanges, p.exchanges, v.exchanges);
    else
        printf("\n");
    const Row& in_order = rows[STEP_RECORDS];
    const Row& desc     = rows[STEP_RECORDS_DESC];
    if (in_order.ok && desc.ok && in_order.exchanges > 0)
        printf("2046 records at %.0f Hz: %.0f exchanges descending, %.0f in order (%.2fx)\n", tck_hz, desc.exchanges,
               in_order.exchanges, desc.exchanges / in_order.exchanges);
    else
        printf("2046 records at %.0f Hz: n/a\n", tck_hz);
}

// The board cycle at `tck_hz` from its model run: the virtual time and its
// parts (the settle waits the simulator counted, the round trips and line
// bytes the model added, the chip's own time: the rest), beside its floor,
// the settles plus the programming floor of prog_file + verify_file.
static void printBoard(double tck_hz, int settle_ms, const Figures& f) {
    printf("board cycle at %.0f Hz (open, ident, erase_main, prog_file, verify_file, close)", tck_hz);
    if (settle_ms > 0) printf(" with JTAG_SUPPLY_SETTLE_MS=%d", settle_ms);
    if (!f.ok) {
        printf(": n/a\n");
        return;
    }
    const double total    = stat(f, "virtual_time_us") / 1e6;
    const double settle   = stat(f, "settle_waits_us") / 1e6;
    const double line     = stat(f, "usb_model_us") / 1e6;
    const double exchange = stat(f, "exchanges") * USB_ROUND_TRIP_S;
    const double bytes    = stat(f, "bytes_in") + stat(f, "bytes_out");
    const double floor    = settle + floorSeconds(tck_hz);
    printf(": %.3f s by the model; settle waits %.3f s, chip time %.3f s, exchanges %.3f s (%.0f), line bytes "
           "%.3f s (%.0f); floor %.3f s (settles %.3f s + programming floor %.3f s), %.3fx the floor\n",
           total, settle, total - settle - line, exchange, stat(f, "exchanges"), line - exchange, bytes, floor, settle,
           floorSeconds(tck_hz), total / floor);
}

}   // namespace

int main(int argc, char** argv) {
    Setup                s;
    std::vector<uint8_t> image;
    if (!prepare(&s, &image)) return 1;
    int                 usb_repeats = argc > 1 && atoi(argv[1]) > 0 ? atoi(argv[1]) : 3;
    int                 pp_repeats  = argc > 2 && atoi(argv[2]) > 0 ? atoi(argv[2]) : 1;
    std::vector<double> frequencies = {s.tck_hz};
    for (double hz : {FAST_TCK_HZ, FASTEST_TCK_HZ})
        if (s.tck_hz != hz) frequencies.push_back(hz);
    std::vector<std::vector<Row>> usb;
    std::vector<Figures>          boards(frequencies.size());
    for (size_t f = 0; f < frequencies.size(); f++) usb.push_back(usbRows(s, frequencies[f], usb_repeats, image, &boards[f]));
    // The board cycle at 1 MHz once more, with the short settle.
    const std::string short_tag   = "sim-1000k-model-settle" + std::to_string(SHORT_SETTLE_MS);
    const Path        short_path  = {"USB+model", "sim", short_tag.c_str(), FAST_TCK_HZ, true, true, usb_repeats,
                                     SHORT_SETTLE_MS};
    const Figures     short_board = runPath(s, short_path, image, STEP_BOARD)[STEP_BOARD];
    const Path           cable_path = {"parallel", "sim-pp", "sim-pp", CABLE_TCK_HZ, false, false, pp_repeats};
    std::vector<Figures> cable      = runPath(s, cable_path, image);

    printf("production steps with a 32 KB image (%s), cable TCK %.0f Hz\n", (s.work + "/image.hex").c_str(),
           CABLE_TCK_HZ);
    printHeader();
    int failed = 0;
    for (size_t f = 0; f < frequencies.size(); f++)
        for (int i = 0; i < STEP_COUNT; i++) {
            const Row& row = usb[f][size_t(i)];
            printRow("USB", frequencies[f], STEPS[i].name, row, true);
            failed |= !row.ok || !row.model_ok;
        }
    for (int i = 0; i < STEP_COUNT; i++) {
        Row row = stepRow(cable, i);
        if (row.ok) estimateCable(&row, usb[0][size_t(i)]);
        printRow("parallel", CABLE_TCK_HZ, STEPS[i].name, row, false);
        failed |= !row.ok && !row.skipped;
    }
    printf("tool exch: exchanges counted from the tool's link log (batches and text commands)\n");
    printf("est. s: USB = exchanges x %.0f ms + (bytes->sim + bytes<-sim) / 1 MB/s + tck / TCK + own s;\n"
           "        parallel = port accesses / 1 MB/s + tck / %.0f Hz + own s of the first USB row\n"
           "model s: virtual time of the same step with qv16sim --usb-model %s (model exch: its exchanges)\n",
           USB_ROUND_TRIP_S * 1e3, CABLE_TCK_HZ, USB_MODEL);
    for (size_t f = 0; f < frequencies.size(); f++) printHeadline(frequencies[f], usb[f]);
    for (size_t f = 0; f < frequencies.size(); f++)
        if (frequencies[f] == FAST_TCK_HZ) printBoard(FAST_TCK_HZ, 0, boards[f]);
    printBoard(FAST_TCK_HZ, SHORT_SETTLE_MS, short_board);
    failed |= !short_board.ok;
    for (const std::string& note : na_notes) printf("n/a: %s\n", note.c_str());
    return failed;
}
