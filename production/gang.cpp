// Gang runs: one qv16jtag per port, all at once, each in a station folder of
// its own, started and waited for through platform/process.h. The library
// keeps process-wide state, so a station is a process, never a thread.
#include "production/production.h"
#include "diag/diagnostics.h"
#include "platform/clock.h"
#include "platform/interrupt.h"
#include "platform/process.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

constexpr int GANG_WAIT_STEP_MS     = 50;   // how soon a Ctrl-C is passed on
constexpr int GANG_USAGE_STATUS     = 2;
constexpr int EXIT_STATUS_NO_SCRIPT = 2;   // a station's own status when its script did not open

struct Station {
    int            number;   // 1, 2, ...
    std::string    port;
    fs::path       folder;
    std::string    name;           // its JTAG_STATION
    fs::path       records;        // the result records it appends to
    std::uintmax_t records_from;   // where its records begin in a shared file
    int64_t        start_ms;
    int            id;   // process id of platform/process.h; -1 when it did not start
};

// "a,b,c" into its names; false for an empty name.
static bool split_ports(const char* list, std::vector<std::string>* ports) {
    std::string name;
    for (const char* p = list;; ++p) {
        if (*p == ',' || *p == '\0') {
            if (name.empty()) return false;
            ports->push_back(name);
            name.clear();
            if (*p == '\0') return true;
        } else {
            name.push_back(*p);
        }
    }
}

// gang-YYYYMMDD-HHMMSS below the current folder, made new: -2, -3, ... when
// a run of that second has it already. Empty when none can be made.
static fs::path make_run_folder() {
    std::time_t now = std::time(nullptr);
    char        stamp[32];
    std::strftime(stamp, sizeof stamp, "gang-%Y%m%d-%H%M%S", std::localtime(&now));
    for (int n = 1; n < 1000; ++n) {
        std::string     name = n == 1 ? std::string(stamp) : std::string(stamp) + "-" + std::to_string(n);
        std::error_code ec;
        if (fs::create_directory(name, ec)) return fs::path(name);
        if (ec) break;
    }
    return fs::path();
}

// A file beside the script as each station gets it: copied, or written from
// `text` where its serial_file lines were pointed at the original counter.
struct StationFile {
    fs::path    source;
    bool        rewritten;
    std::string text;
};

static bool read_whole(const fs::path& path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    text->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// What a run writes beside its script by names of its own: a station's output,
// the result records a gang's station writes; and the link log in both its
// forms (korjtaginterface.log, korjtaginterface.PID.log), by its prefix.
// clang-format off
static const char* const RUN_OUTPUTS[] = {
    "qv16jtag.out",
    "results.jsonl",
};
// clang-format on

static bool run_output(const fs::path& file, const std::vector<fs::path>& written) {
    std::string name = file.filename().string();
    for (const char* output : RUN_OUTPUTS)
        if (name == output) return true;
    if (name.rfind("korjtaginterface.", 0) == 0 && file.extension() == ".log") return true;
    std::error_code ec;
    for (const fs::path& w : written)
        if (fs::equivalent(file, w, ec)) return true;
    return false;
}

// The files beside the script, but the counter files the scripts name (those
// stay where they are, shared by every station) and what an earlier run wrote
// there (read-back files, logs, records, the counters' locks), which would
// pass for the station's own. 0, or -1 (reported).
static int station_files(const fs::path& script_dir, std::vector<StationFile>* files) {
    std::error_code          ec;
    std::vector<std::string> counters, written_names;
    for (const fs::directory_entry& e : fs::directory_iterator(script_dir, ec)) {
        if (!e.is_regular_file(ec)) continue;
        StationFile f{e.path(), false, {}};
        if (!read_whole(f.source, &f.text)) {
            dbg_print(1, "ERROR: gang: cannot read %s !\n", f.source.string().c_str());
            return -1;
        }
        gang_written_files(f.text, &written_names);
        int changed = gang_shared_counters(&f.text, script_dir.string(), &counters);
        if (changed < 0) {
            dbg_print(1,
                      "ERROR: gang: %s: a serial_file line with the counter's full path is longer than 255 "
                      "characters; name the counter file by a shorter full path !\n",
                      f.source.string().c_str());
            return -1;
        }
        f.rewritten = changed > 0;
        if (!f.rewritten) f.text.clear();
        files->push_back(std::move(f));
    }
    if (ec) {
        dbg_print(1, "ERROR: gang: cannot list %s (%s) !\n", script_dir.string().c_str(), ec.message().c_str());
        return -1;
    }
    std::vector<fs::path> written(counters.begin(), counters.end());
    for (const std::string& name : written_names) written.push_back(script_dir / name);
    if (const char* records = std::getenv("JTAG_RESULT_LOG"); records && *records) written.push_back(records);
    std::erase_if(*files, [&](const StationFile& f) { return run_output(f.source, written); });
    return 0;
}

// The station's folder with its copy of the files. 0, or -1 (reported).
static int make_station_folder(const Station* s, const std::vector<StationFile>& files) {
    std::error_code ec;
    fs::create_directory(s->folder, ec);
    if (ec) {
        dbg_print(1, "ERROR: gang: cannot make %s (%s) !\n", s->folder.string().c_str(), ec.message().c_str());
        return -1;
    }
    for (const StationFile& f : files) {
        fs::path to = s->folder / f.source.filename();
        if (f.rewritten) {
            std::ofstream out(to, std::ios::binary);
            out << f.text;
            if (!out.flush()) ec = std::make_error_code(std::errc::io_error);
        } else {
            fs::copy_file(f.source, to, fs::copy_options::overwrite_existing, ec);
        }
        if (ec) {
            dbg_print(1, "ERROR: gang: cannot copy %s into %s (%s) !\n", f.source.string().c_str(),
                      s->folder.string().c_str(), ec.message().c_str());
            return -1;
        }
    }
    return 0;
}

static std::uintmax_t file_size_or_zero(const fs::path& path) {
    std::error_code ec;
    std::uintmax_t  size = fs::file_size(path, ec);
    return ec ? 0 : size;
}

// An environment path made absolute, since the stations run in other folders.
static std::string absolute_text(const char* path) {
    std::error_code ec;
    fs::path        abs = fs::absolute(path, ec);
    return ec ? std::string(path) : abs.string();
}

static int start_station(Station* s, const std::string& program, const std::string& script_name) {
    const char*              sim = std::getenv("QV16SIM");
    std::vector<std::string> env = {
        "JTAG_PORT_ADDR=" + s->port,
        "JTAG_STATION=" + s->name,
        "JTAG_EXIT_STATUS=1",
        "TMP=" + s->folder.string(),
        "JTAG_RESULT_LOG=" + s->records.string(),
    };
    if (sim && *sim && fs::path(sim).has_parent_path()) env.push_back("QV16SIM=" + absolute_text(sim));
    std::vector<const char*> envp;
    for (const std::string& e : env) envp.push_back(e.c_str());
    envp.push_back(nullptr);
    const char* args[] = {"-f", script_name.c_str(), nullptr};
    std::string output = (s->folder / "qv16jtag.out").string();
    std::string folder = s->folder.string();
    ProcessSpec job    = {program.c_str(), args, folder.c_str(), output.c_str(), envp.data()};
    s->start_ms        = clock_monotonic_ms();
    s->id              = process_start(&job);
    if (s->id < 0) dbg_print(1, "ERROR: gang: station %d: %s !\n", s->number, process_error());
    return s->id;
}

// The serial of the station's last board record, or "-".
static std::string station_serial(const Station* s) {
    std::ifstream in(s->records, std::ios::binary);
    if (!in) return "-";
    in.seekg(std::streamoff(s->records_from));
    std::string line, serial = "-";
    char        found[128];
    while (std::getline(in, line))
        if (gang_board_serial(line.c_str(), s->name.c_str(), found, sizeof found)) serial = *found ? found : "-";
    return serial;
}

static const char* status_note(int status) {
    if (status == 0 || status == 1) return "";
    if (status == EXIT_STATUS_NO_SCRIPT) return "  (the script did not open)";
    if (status == INTERRUPT_EXIT_STATUS) return "  (interrupted)";
    if (status == TERMINATE_EXIT_STATUS || status == HANGUP_EXIT_STATUS) return "  (terminated)";
    return "  (ended abnormally)";
}

static void report_station(const Station* s, int status, int port_width) {
    double seconds = double(clock_monotonic_ms() - s->start_ms) / 1000.0;
    dbg_print(0, "station %-2d  %-*s  %s  %6.1f s  serial %s%s\n", s->number, port_width, s->port.c_str(),
              status == 0 ? "PASS" : "FAIL", seconds, station_serial(s).c_str(), status_note(status));
}

static int gang_usage(const char* why) {
    dbg_print(1, "qv16jtag: --gang: %s. Try 'qv16jtag --help'.\n", why);
    return GANG_USAGE_STATUS;
}

// The whole run: its stations and their tally.
struct Gang {
    std::vector<Station> stations;
    int                  port_width = 0;
    int                  running = 0, passed = 0, failed = 0;
    int                  request  = INTERRUPT_NONE;   // the last request to stop passed on to the stations
    int64_t              start_ms = 0;
};

// The ports, the script and the environment: 0, or the exit status of a run that cannot start.
static int check_arguments(const char* ports_text, const char* script, std::vector<std::string>* ports) {
    if (!ports_text || !split_ports(ports_text, ports)) return gang_usage("an empty port name in the list");
    if (int(ports->size()) > PROCESS_MAX) return gang_usage("more ports than can run at once (64)");
    std::error_code ec;
    if (!script || !fs::is_regular_file(script, ec)) {
        dbg_print(1, "ERROR: Cannot open script file \"%s\" !\n", script ? script : "");
        return GANG_USAGE_STATUS;
    }
    if (const char* serial = std::getenv("JTAG_SERIAL"); serial && *serial)
        return gang_usage("JTAG_SERIAL is the number of one board, and a gang programs several; unset it");
    return 0;
}

// One station per port, in run/station-N, named N (NAME-N when JTAG_STATION
// is NAME, so that each station's records are its own) and with its records file.
static void plan_stations(Gang* g, const std::vector<std::string>& ports, const fs::path& run) {
    const char* station_env = std::getenv("JTAG_STATION");
    const char* shared      = std::getenv("JTAG_RESULT_LOG");
    bool        names_given = station_env && *station_env;
    bool        shared_log  = shared && *shared;
    std::string shared_abs  = shared_log ? absolute_text(shared) : std::string();
    g->stations.resize(ports.size());
    for (size_t i = 0; i < ports.size(); ++i) {
        Station* s      = &g->stations[i];
        s->number       = int(i) + 1;
        s->port         = ports[i];
        s->folder       = run / ("station-" + std::to_string(s->number));
        s->name         = names_given ? std::string(station_env) + "-" + std::to_string(s->number)
                                      : std::to_string(s->number);
        s->records      = shared_log ? fs::path(shared_abs) : s->folder / "results.jsonl";
        s->records_from = shared_log ? file_size_or_zero(s->records) : 0;
        s->id           = -1;
        if (int(s->port.size()) > g->port_width) g->port_width = int(s->port.size());
    }
}

static void start_stations(Gang* g, const std::vector<StationFile>& files, const std::string& program,
                           const std::string& script_name) {
    g->start_ms = clock_monotonic_ms();
    for (Station& s : g->stations) {
        if (make_station_folder(&s, files) == 0 && start_station(&s, program, script_name) >= 0)
            ++g->running;
        else
            ++g->failed;
    }
    for (const Station& s : g->stations)
        if (s.id < 0)
            dbg_print(0, "station %-2d  %-*s  FAIL  (not started)\n", s.number, g->port_width, s.port.c_str());
}

// Reports each station as it ends; a Ctrl-C on the way is passed on to all.
static void wait_stations(Gang* g) {
    while (g->running > 0) {
        int status = 0;
        int id     = process_wait_any(GANG_WAIT_STEP_MS, &status);
        if (int request = interrupt_take_request(); request != INTERRUPT_NONE) {
            g->request = request;
            for (const Station& s : g->stations) process_interrupt(s.id, request);
        }
        if (id < 0) continue;
        for (const Station& s : g->stations) {
            if (s.id != id) continue;
            report_station(&s, status, g->port_width);
            status == 0 ? ++g->passed : ++g->failed;
        }
        --g->running;
    }
}

int gang_run(const char* ports_text, const char* script) {
    std::vector<std::string> ports;
    if (int status = check_arguments(ports_text, script, &ports); status != 0) return status;
    char self[4096];
    if (process_self_path(self, sizeof self) != 0) {
        dbg_print(1, "ERROR: gang: the path of this program is unknown !\n");
        return 1;
    }
    std::error_code          ec;
    fs::path                 script_path = fs::absolute(script, ec);
    std::vector<StationFile> files;
    if (station_files(script_path.parent_path(), &files) != 0) return 1;
    fs::path run = make_run_folder();
    if (run.empty()) {
        dbg_print(1, "ERROR: gang: cannot make a run folder here !\n");
        return 1;
    }
    Gang g;
    plan_stations(&g, ports, fs::absolute(run, ec));
    dbg_print(0, "gang: %d station%s in %s\n", int(ports.size()), ports.size() == 1 ? "" : "s", run.string().c_str());
    start_stations(&g, files, self, script_path.filename().string());
    wait_stations(&g);
    double seconds = double(clock_monotonic_ms() - g.start_ms) / 1000.0;
    dbg_print(0, "gang: %d PASS, %d FAIL in %.1f s\n", g.passed, g.failed, seconds);
    if (g.request != INTERRUPT_NONE) return interrupt_exit_status(g.request);
    return g.failed == 0 ? 0 : 1;
}
