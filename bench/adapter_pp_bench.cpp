// Speed of the parallel cable over the bundled simulator: JTAG clocks per
// second of 16-bit DR scans in 4-wire and 2-wire form (paced by the driver's
// 10 µs half periods, and unpaced to show the cost of the line alone), and the
// wall time of examples/production.jtag run by qv16jtag over `sim-pp`.
// Usage: adapter_pp_bench [scans]   (QV16SIM, QV16JTAG, QV16_SOURCE_DIR as in ctest;
// without them qv16sim and qv16jtag are looked for in the folder above this program)
#include "adapter/gen_jtag.h"
#include "bench/bench_support.h"
#include "platform/clock.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

constexpr int DR_SCAN_CLOCKS = 21;   // 3 entry, 16 shift, 2 exit

std::string setting(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

double seconds(int64_t ticks) { return double(ticks) / double(clock_counter_rate()); }

// Clocks per second of `scans` DR scans; paced: with the calibrated delays.
bool clock_rate(const char* port_type, bool paced, int scans, double* rate) {
    if (port_type)
        setenv("JTAG_PORT_TYPE", port_type, 1);
    else
        unsetenv("JTAG_PORT_TYPE");
    if (gen_jtag_port_init("sim-pp") != 0 || gen_jtag_init() != 0) return false;
    if (gen_jtag_instr(0xFF) != JTAG_ID) return false;   // the line works before it is timed
    if (!paced) ticks_per_us = 0;
    int64_t start = clock_counter();
    for (int n = 0; n < scans; ++n) gen_jtag_shift_DR(16, uint32_t(n));
    double s = seconds(clock_counter() - start);
    gen_jtag_close();
    *rate = double(scans) * DR_SCAN_CLOCKS / s;
    return true;
}

// The production flow over the simulated cable in a scratch folder; its wall
// time, or a negative value when the run failed or any step FAILed.
double production_flow(const std::string& jtag, const std::string& sim, const std::string& source,
                       const char* port_type) {
    char folder[] = "/tmp/qv16ppbench.XXXXXX";
    if (!mkdtemp(folder)) return -1;
    std::string dir(folder);
    std::string command = "cp '" + source + "'/examples/* '" + dir + "/' && cd '" + dir +
                          "' && env JTAG_PORT_ADDR=sim-pp JTAG_PORT_TYPE=" + port_type + " QV16SIM='" + sim +
                          "' TMP='" + dir + "' '" + jtag + "' -f production.jtag < /dev/null > out.txt 2>&1 && " +
                          "test -s production.pfl && ! grep -q FAIL production.pfl";
    int64_t start  = clock_counter();
    int     status = std::system(command.c_str());
    double  s      = seconds(clock_counter() - start);
    if (status != 0)
        std::fprintf(stderr, "production flow failed; see %s/out.txt\n", folder);
    else
        std::system(("rm -rf '" + dir + "'").c_str());
    return status == 0 ? s : -1;
}

}   // namespace

int main(int argc, char** argv) {
    int scans = argc > 1 ? std::atoi(argv[1]) : 2000;
    if (scans <= 0) scans = 2000;
    std::string build = bench_build_dir();
    std::string sim   = setting("QV16SIM", build + "/qv16sim");
    std::string jtag  = setting("QV16JTAG", build + "/qv16jtag");
    std::string source =
        setting("QV16_SOURCE_DIR", std::string(__FILE__).substr(0, std::string(__FILE__).rfind("/bench/")));
    setenv("QV16SIM", sim.c_str(), 1);
    unsetenv("JTAG_PORT_ADDR");

    std::printf("parallel cable over qv16sim, %d DR scans of 16 bits per run\n", scans);
    // clang-format off
    struct Run { const char* name; const char* type; bool paced; } runs[] = {
        // name                 JTAG_PORT_TYPE  paced
        {"4-wire",              nullptr,        true},
        {"4-wire, unpaced",     nullptr,        false},
        {"2-wire",              "2W",           true},
        {"2-wire, unpaced",     "2W",           false},
    };
    // clang-format on
    int failed = 0;
    for (const Run& r : runs) {
        double rate = 0;
        if (!clock_rate(r.type, r.paced, scans, &rate)) {
            std::printf("  %-18s  FAILED (no working cable)\n", r.name);
            failed = 1;
            continue;
        }
        std::printf("  %-18s  %9.0f JTAG clocks/s  (%.1f us per clock)\n", r.name, rate, 1e6 / rate);
    }
    unsetenv("JTAG_PORT_TYPE");
    for (const char* type : {"4W", "2W"}) {
        double flow = production_flow(jtag, sim, source, type);
        if (flow < 0) {
            std::printf("  production flow %s  FAILED\n", type);
            failed = 1;
            continue;
        }
        std::printf("  production flow %s  %6.2f s  (examples/production.jtag)\n", type, flow);
    }
    return failed;
}
