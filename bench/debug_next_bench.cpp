// What a debugger's line steps cost: the real qv16jtag serves `gdb_server` on
// qv16sim's USB adapter with the hardware-time model (1 ms per exchange,
// 1 MB/s), and a small client of the remote protocol makes 100 runs to a
// temporary breakpoint one instruction ahead in a loop, as LLDB's `next` and
// `step` make them (Z0, c, the stop, z0). The figures are that run less the
// same session without the steps: exchanges, flash erases, flash routine runs
// and the model's time, per step.
//
// The program is a loop in main flash, written as a TI-TXT file:
//   8000: mov #0x2000, r1      8004: mov &0x1c02, r12     8008: inc r12
//   800a: mov r12, &0x1c02     800e: inc r13              8010: jmp 8004
//
// Usage: debug_next_bench   QV16JTAG and QV16SIM name the programs (default:
// the folder above this one). Work files go to <build>/bench/debugger. Exit
// status 1 when a run failed.
#include "bench/bench_support.h"

#include <arpa/inet.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

constexpr int      STEPS          = 100;
constexpr int      SOCKET_LIMIT_S = 120;   // a reply that takes longer fails the run
constexpr uint16_t LOOP[]         = {0x8004, 0x8008, 0x800a, 0x800e, 0x8010};
constexpr int      LOOP_LENGTH    = int(sizeof LOOP / sizeof LOOP[0]);

const char PROGRAM[] = "@8000\n"
                       "31 40 00 20 1C 42 02 1C 1C 53 82 4C 02 1C 1D 53\n"
                       "F9 3F\n"
                       "@FFFE\n"
                       "00 80\n"
                       "q\n";

const char SCRIPT[] =
    "open sim\nident\nerase_mpage 8000\nerase_mpage fe00\nprog_file loop.txt\ngdb_server 0\nclose\nquit\n";

struct Client {
    int         fd = -1;
    std::string buffer;
};

bool send_packet(Client* c, const std::string& data) {
    unsigned sum = 0;
    for (unsigned char ch : data) sum += ch;
    char tail[4];
    snprintf(tail, sizeof tail, "#%02x", sum & 0xFF);
    std::string framed = "$" + data + tail;
    return send(c->fd, framed.data(), framed.size(), 0) == ssize_t(framed.size());
}

// The next packet's data; empty with *ok false when the connection fails.
std::string packet(Client* c, bool* ok) {
    for (;;) {
        size_t start = c->buffer.find('$'), end = c->buffer.find('#', start == std::string::npos ? 0 : start);
        if (start != std::string::npos && end != std::string::npos && end + 2 < c->buffer.size()) {
            std::string data = c->buffer.substr(start + 1, end - start - 1);
            c->buffer.erase(0, end + 3);
            *ok = true;
            return data;
        }
        char    bytes[4096];
        ssize_t n = recv(c->fd, bytes, sizeof bytes, 0);
        if (n <= 0) {
            *ok = false;
            return "";
        }
        c->buffer.append(bytes, size_t(n));
    }
}

bool ask(Client* c, const std::string& data, const char* expected) {
    bool ok = send_packet(c, data);
    if (!ok) return false;
    std::string answer = packet(c, &ok);
    while (ok && data.rfind("qRcmd", 0) == 0 && answer != "OK" && answer[0] == 'O') answer = packet(c, &ok);
    if (ok && expected && answer != expected) {
        fprintf(stderr, "debug_next_bench: %s answered %s\n", data.c_str(), answer.c_str());
        return false;
    }
    return ok;
}

bool connect_to(Client* c, int port) {
    c->fd = socket(AF_INET, SOCK_STREAM, 0);
    if (c->fd < 0) return false;
    timeval limit = {SOCKET_LIMIT_S, 0};
    setsockopt(c->fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address     = {};
    address.sin_family      = AF_INET;
    address.sin_port        = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return connect(c->fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

// The session: reset, then `steps` runs to the next instruction of the loop.
bool talk(int port, int steps) {
    Client c;
    bool   ok = connect_to(&c, port) && ask(&c, "QStartNoAckMode", nullptr);
    ok        = ok && ask(&c, "qRcmd," + std::string("7265736574"), nullptr);   // "reset"
    for (int k = 0; ok && k < steps; k++) {
        char address[8];
        snprintf(address, sizeof address, "%x", LOOP[(k + 1) % LOOP_LENGTH]);
        ok = ask(&c, std::string("Z0,") + address + ",2", "OK") && ask(&c, "c", "T05thread:1;") &&
             ask(&c, std::string("z0,") + address + ",2", "OK");
    }
    ok = ok && ask(&c, "k", "X09");
    if (c.fd >= 0) close(c.fd);
    return ok;
}

struct Figures {
    double exchanges, erases, funclets, model_s;
};

// One run of the script with `steps` steps; the simulator's figures.
bool run(const std::string& jtag, const std::string& sim, const std::string& work, int steps, Figures* f) {
    std::string stats   = work + "/sim.stats";
    std::string command = "cd '" + work + "' && TMP='" + work + "' QV16SIM='" + sim + "' QV16SIM_OPTIONS='--stats " +
                          stats + " --usb-model 1000,1000000' '" + jtag + "' -f script.jtag 2>&1";
    remove(stats.c_str());
    FILE* out = popen(command.c_str(), "r");
    if (!out) return false;
    char line[512];
    int  port = 0;
    while (!port && fgets(line, sizeof line, out))
        if (const char* at = strstr(line, "gdb_server: listening on 127.0.0.1:")) port = atoi(strchr(at + 26, ':') + 1);
    bool ok = port > 0 && talk(port, steps);
    while (fgets(line, sizeof line, out)) {}   // the rest of the tool's output
    if (pclose(out) != 0) ok = false;
    std::map<std::string, double> s = bench_read_stats(stats);
    if (!ok || s.empty()) return false;
    *f = {s["exchanges"], s["flash_erases"], s["funclet_runs"], s["virtual_time_us"] / 1e6};
    return true;
}

bool write_file(const std::string& path, const char* text) {
    FILE* f = fopen(path.c_str(), "w");
    if (!f) return false;
    fputs(text, f);
    return fclose(f) == 0;
}

}   // namespace

int main() {
    std::string build = bench_build_dir();
    std::string jtag  = getenv("QV16JTAG") && *getenv("QV16JTAG") ? getenv("QV16JTAG") : build + "/qv16jtag";
    std::string sim   = getenv("QV16SIM") && *getenv("QV16SIM") ? getenv("QV16SIM") : build + "/qv16sim";
    std::string work  = build + "/bench/debugger";
    mkdir(work.c_str(), 0755);
    if (!write_file(work + "/loop.txt", PROGRAM) || !write_file(work + "/script.jtag", SCRIPT)) {
        fprintf(stderr, "debug_next_bench: cannot write into %s\n", work.c_str());
        return 1;
    }
    Figures base{}, stepped{};
    if (!run(jtag, sim, work, 0, &base) || !run(jtag, sim, work, STEPS, &stepped)) {
        fprintf(stderr, "debug_next_bench: a run failed (work files in %s)\n", work.c_str());
        return 1;
    }
    double n = STEPS;
    printf("debugger: %d runs to a breakpoint one instruction ahead (as LLDB's next makes them), USB model "
           "1 ms per exchange: %.1f exchanges, %.2f flash erases, %.2f flash routine runs, %.1f ms each\n",
           STEPS, (stepped.exchanges - base.exchanges) / n, (stepped.erases - base.erases) / n,
           (stepped.funclets - base.funclets) / n, (stepped.model_s - base.model_s) * 1000 / n);
    return 0;
}
