// Host CPU time per queued DR shift through the whole adapter layer
// (gen_jtag_queue_init, gen_jtag_shift_DR, gen_jtag_queue_exec) against the
// bundled simulator over its pseudo-terminal. The time is this thread's CPU
// time (user and system), so the simulator's own work in its process is apart.
// Usage: adapter_queue_bench [shifts-per-batch [batches]]   (QV16SIM as in
// ctest; without it qv16sim is looked for in the folder above this program)
#include "adapter/gen_jtag.h"
#include "bench/bench_support.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

int64_t thread_cpu_ns() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t wall_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}   // namespace

int main(int argc, char** argv) {
    const int per_batch = argc > 1 ? std::atoi(argv[1]) : 60000;
    const int batches   = argc > 2 ? std::atoi(argv[2]) : 20;
    if (per_batch <= 0 || per_batch > 65536 || batches <= 0) {
        std::fprintf(stderr, "usage: adapter_queue_bench [shifts-per-batch (1..65536) [batches]]\n");
        return 2;
    }
    if (!std::getenv("QV16SIM")) setenv("QV16SIM", (bench_build_dir() + "/qv16sim").c_str(), 1);
    char        tmp_template[] = "/tmp/qv16-queue-bench.XXXXXX";
    const char* tmp            = mkdtemp(tmp_template);
    if (!tmp) return 1;
    setenv("TMP", tmp, 1);   // the link log of the run

    int status = 0;
    if (gen_jtag_port_init("sim") != 0 || gen_jtag_init() != 0 || gen_jtag_instr(0xFF) != JTAG_ID) {
        std::fprintf(stderr, "adapter_queue_bench: the simulator did not come up (QV16SIM=%s)\n",
                     std::getenv("QV16SIM"));
        status = 1;
    }
    std::vector<uint32_t> results(static_cast<size_t>(per_batch));
    std::vector<int64_t>  batch_ns;   // CPU time of each whole batch
    int64_t               queue_ns = 0, exec_ns = 0, wall = 0;
    for (int b = 0; status == 0 && b < batches; ++b) {
        int64_t w0 = wall_ns(), t0 = thread_cpu_ns();
        gen_jtag_queue_init();
        for (int i = 0; i < per_batch; ++i) gen_jtag_shift_DR(16, uint32_t(i));
        int64_t t1 = thread_cpu_ns();
        int     r  = gen_jtag_queue_exec(results.data());
        int64_t t2 = thread_cpu_ns();
        wall += wall_ns() - w0;
        queue_ns += t1 - t0;
        exec_ns += t2 - t1;
        batch_ns.push_back(t2 - t0);
        // Through BYPASS the capture is the value shifted right by one bit.
        if (r != 0 || results[1] != 0 || results[size_t(per_batch) - 1] != uint32_t(per_batch - 1) >> 1) {
            std::fprintf(stderr, "adapter_queue_bench: batch %d failed (%d)\n", b, r);
            status = 1;
        }
    }
    gen_jtag_close();
    if (status == 0) {
        double shifts = double(per_batch) * batches;
        std::printf("adapter_queue: %d batches of %d queued 16-bit DR shifts over qv16sim\n", batches, per_batch);
        std::sort(batch_ns.begin(), batch_ns.end());
        std::printf("  host CPU per queued DR shift: %.0f ns mean (queueing %.0f ns, exchange %.0f ns), "
                    "%.0f ns median batch\n",
                    double(queue_ns + exec_ns) / shifts, double(queue_ns) / shifts, double(exec_ns) / shifts,
                    double(batch_ns[batch_ns.size() / 2]) / per_batch);
        std::printf("  wall time per shift, simulator included: %.0f ns\n", double(wall) / shifts);
    }
    std::error_code ignored;
    std::filesystem::remove_all(tmp, ignored);
    return status;
}
