// qv16sim_com.exe: stands in for qv16sim.exe in the COM port runs of the
// Windows tests. The wrapper qv16jtag-wine-com has started native simulators
// before the tool, each on a pseudo-terminal that the wine prefix maps to a
// COM port, and names the ports in QV16_COM_PORTS ("12 13 14 15"). The n-th
// start of this program (counted in the file QV16_COM_COUNT) prints the n-th
// port, \\.\COMn, as qv16sim.exe prints its pipe, and ends; the tool then
// opens that port through the Win32 serial path. The simulators serve the
// USB adapter only: a --parallel start fails.
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--parallel") == 0) {
            std::fprintf(stderr, "qv16sim_com: the COM port runs serve no parallel cable\n");
            return 2;
        }
    const char* ports      = std::getenv("QV16_COM_PORTS");
    const char* count_file = std::getenv("QV16_COM_COUNT");
    if (!ports || !count_file) {
        std::fprintf(stderr, "qv16sim_com: QV16_COM_PORTS and QV16_COM_COUNT must be set\n");
        return 2;
    }
    int started = 0;
    if (FILE* f = std::fopen(count_file, "rb")) {
        if (std::fscanf(f, "%d", &started) != 1) started = 0;
        std::fclose(f);
    }
    const char* p = ports;
    for (int i = 0; i < started && *p; ++i) {
        while (*p && *p != ' ') ++p;
        while (*p == ' ') ++p;
    }
    int port = std::atoi(p);
    if (port <= 0) {
        std::fprintf(stderr, "qv16sim_com: no simulator left for start %d\n", started + 1);
        return 2;
    }
    FILE* f = std::fopen(count_file, "wb");
    if (!f) return 2;
    std::fprintf(f, "%d\n", started + 1);
    std::fclose(f);
    std::printf("\\\\.\\COM%d\n", port);
    std::fflush(stdout);
    return 0;
}
