// Flash benchmark: the real qv16jtag against qv16sim, measuring erase_main and
// the write of 32 KB of main flash with its verification. Each step is run as
// its own script on a fresh simulator; the "step alone" rows are the difference
// to the script before it (open + ident + close is the baseline). The write is
// one wmem of 0x4000 words, verified by PSA as every flash write is.
//
// Usage: library_flash_bench [build-dir]   (default: the folder above this program;
// QV16JTAG and QV16SIM override the programs). Prints one table on stdout:
// cpu s is the host CPU time of qv16jtag and its qv16sim together (rusage),
// tool cpu is qv16jtag's own (scheduler account), sim cpu the rest; target s is
// the simulator's virtual time.
#include "bench/bench_support.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

struct RunFigures {
    bool                          ok     = false;
    double                        wall_s = 0, cpu_s = 0, tool_cpu_s = 0, sim_cpu_s = 0;
    std::map<std::string, double> stats;   // qv16sim --stats
};

struct Step {
    const char* name;
    const char* commands;   // between "open sim / ident" and "close"
};

// clang-format off
static const Step steps[] = {
    {"open+ident (baseline)", ""},
    {"erase_main",            "erase_main\n"},
    {"write 32 KB + verify",  "erase_main\nwmem 8000 a55a 4000\n"},
};
// clang-format on

static bool writeFile(const std::string& path, const std::string& text) {
    FILE* f = fopen(path.c_str(), "w");
    if (!f) return false;
    fputs(text.c_str(), f);
    return fclose(f) == 0;
}

static void countFailures(const std::string& path, bool* failed) {
    FILE* f = fopen(path.c_str(), "r");
    char  line[4096];
    while (f && fgets(line, sizeof line, f))
        if (strstr(line, "[JTAG CMD FAIL]")) *failed = true;
    if (f) fclose(f);
}

// CPU time of the tool's own (single) thread, in ns, from the scheduler's
// account while the child is still a zombie; -1 where that is not available.
static double toolCpuSeconds(pid_t pid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/schedstat", int(pid));
    FILE*              f   = fopen(path, "r");
    unsigned long long ns  = 0;
    int                got = f ? fscanf(f, "%llu", &ns) : 0;
    if (f) fclose(f);
    return got == 1 ? double(ns) / 1e9 : -1;
}

static RunFigures runScript(const std::string& jtag, const std::string& sim, const std::string& work,
                            const Step& step) {
    RunFigures  r;
    std::string script = work + "/bench.jtag", stats = work + "/stats.txt", err = work + "/stderr.txt";
    std::string text = std::string("open sim\nident\n") + step.commands + "close\n";
    unlink(stats.c_str());
    if (!writeFile(script, text)) return r;
    std::string options = "QV16SIM_OPTIONS=--stats " + stats, simVar = "QV16SIM=" + sim, tmp = "TMP=" + work;
    auto        start = std::chrono::steady_clock::now();
    pid_t       pid   = fork();
    if (pid == 0) {
        int out   = open((work + "/stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int errfd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int in    = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(out, 1);
        dup2(errfd, 2);
        char* argv[] = {const_cast<char*>(jtag.c_str()), const_cast<char*>("-f"), const_cast<char*>(script.c_str()),
                        nullptr};
        char* envp[] = {const_cast<char*>(options.c_str()), const_cast<char*>(simVar.c_str()),
                        const_cast<char*>(tmp.c_str()), const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
        execve(argv[0], argv, envp);
        _exit(127);
    }
    if (pid < 0) return r;
    siginfo_t info = {};
    waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT);
    r.wall_s             = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.tool_cpu_s         = toolCpuSeconds(pid);
    int           status = 0;
    struct rusage usage  = {};
    wait4(pid, &status, 0, &usage);
    r.cpu_s = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
              double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    r.sim_cpu_s = r.tool_cpu_s < 0 ? -1 : r.cpu_s - r.tool_cpu_s;
    bool failed = false;
    countFailures(err, &failed);
    countFailures(work + "/stdout.txt", &failed);
    r.stats = bench_read_stats(stats);
    r.ok    = WIFEXITED(status) && WEXITSTATUS(status) == 0 && !failed && !r.stats.empty();
    return r;
}

// Counts are the same in every run (virtual time); host times vary, so each
// step runs REPEATS times and the run with the median wall time is shown.
constexpr int REPEATS = 5;

static RunFigures medianRun(const std::string& jtag, const std::string& sim, const std::string& work,
                            const Step& step) {
    RunFigures runs[REPEATS];
    for (RunFigures& r : runs) {
        r = runScript(jtag, sim, work, step);
        if (!r.ok) return r;
    }
    std::sort(runs, runs + REPEATS, [](const RunFigures& a, const RunFigures& b) { return a.wall_s < b.wall_s; });
    return runs[REPEATS / 2];
}

static void printRow(const char* label, const RunFigures& r, const RunFigures* base) {
    auto d    = [&](double v, double b) { return base ? v - b : v; };
    auto stat = [&](const char* key) {
        double v = r.stats.count(key) ? r.stats.at(key) : 0;
        double b = base && base->stats.count(key) ? base->stats.at(key) : 0;
        return d(v, b);
    };
    printf("%-24s %10.0f %12.0f %12.0f %8.0f %10.3f %10.3f %10.3f %10.3f %10.3f\n", label, stat("exchanges"),
           stat("bytes_in"), stat("bytes_out"), stat("funclet_runs"), d(r.cpu_s, base ? base->cpu_s : 0),
           d(r.tool_cpu_s, base ? base->tool_cpu_s : 0), d(r.sim_cpu_s, base ? base->sim_cpu_s : 0),
           d(r.wall_s, base ? base->wall_s : 0), stat("virtual_time_us") / 1e6);
}

int main(int argc, char** argv) {
    std::string build  = argc > 1 ? argv[1] : bench_build_dir();
    std::string jtag   = getenv("QV16JTAG") ? getenv("QV16JTAG") : build + "/qv16jtag";
    std::string sim    = getenv("QV16SIM") ? getenv("QV16SIM") : build + "/qv16sim";
    char        work[] = "/tmp/qv16bench.XXXXXX";
    if (!mkdtemp(work)) {
        perror("mkdtemp");
        return 1;
    }
    printf("flash benchmark: %s against %s\n", jtag.c_str(), sim.c_str());
    printf("%-24s %10s %12s %12s %8s %10s %10s %10s %10s %10s\n", "step", "exchanges", "bytes->sim", "bytes<-sim",
           "funclets", "cpu s", "tool cpu", "sim cpu", "wall s", "target s");
    RunFigures previous;
    for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
        RunFigures r = medianRun(jtag, sim, work, steps[i]);
        if (!r.ok) {
            printf("%-24s FAILED (see %s)\n", steps[i].name, work);
            return 1;
        }
        printRow(steps[i].name, r, nullptr);
        if (i > 0) {
            std::string label = std::string("  step alone");
            printRow(label.c_str(), r, &previous);
        }
        previous = r;
    }
    printf("(bytes->sim and bytes<-sim as qv16sim counts them; target s is virtual time)\n");
    for (const char* name : {"bench.jtag", "stats.txt", "stdout.txt", "stderr.txt", "korjtaginterface.log"})
        unlink((std::string(work) + "/" + name).c_str());
    rmdir(work);
    return 0;
}
