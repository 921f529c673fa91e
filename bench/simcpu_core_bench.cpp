// Speed of the simulator's CPU core: instructions per second on a count-down
// loop in RAM (dec r15; jnz $-2), and on the PSA funclet over 1 KiB words of
// flash, both on a flat 64 KiB bus read and written by the direct path.
#include "isa/msp430_core.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

struct FlatBus {
    uint8_t mem[0x10000];
    uint8_t direct_read[256];
    uint8_t direct_write[256];
};

uint16_t no_read(void*, uint16_t, int) { return 0xFFFF; }
void     no_write(void*, uint16_t, uint16_t, int) {}

void attach(Msp430Cpu* cpu, FlatBus* bus) {
    std::memset(bus, 0, sizeof *bus);
    std::memset(bus->direct_read, 1, sizeof bus->direct_read);
    std::memset(bus->direct_write, 1, sizeof bus->direct_write);
    cpu->bus = {bus->mem, bus->direct_read, bus->direct_write, bus, no_read, no_write};
    cpu_reset(cpu);
}

void load(FlatBus* bus, uint16_t addr, const std::vector<uint16_t>& words) {
    for (uint16_t w : words) {
        bus->mem[addr]     = uint8_t(w);
        bus->mem[addr + 1] = uint8_t(w >> 8);
        addr               = uint16_t(addr + 2);
    }
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The count-down loop: r15 runs down from 0 (65536 passes), the jmp starts
// it over, so the budget alone ends the run.
double count_down_rate(FlatBus* bus, uint64_t budget, uint64_t* instructions) {
    Msp430Cpu cpu{};
    attach(&cpu, bus);
    load(bus, 0x1100,
         {
             0x831F,   // 1100: dec  r15
             0x23FE,   // 1102: jnz  1100
             0x3FFD,   // 1104: jmp  1100
         });
    cpu_set_reg(&cpu, 0, 0x1100);
    const auto t0 = std::chrono::steady_clock::now();
    cpu_run(&cpu, budget);
    const double s = seconds_since(t0);
    *instructions  = cpu.instructions;
    return double(cpu.instructions) / s;
}

// The PSA funclet at 0x1000 over `words` words at 0x8000, run `passes` times.
double psa_rate(FlatBus* bus, int words, int passes, uint64_t* instructions) {
    Msp430Cpu cpu{};
    attach(&cpu, bus);
    load(bus, 0x1000,
         {
             0x1000, 0x100C, 0x1038, 0x0805, 0x8000, uint16_t(words), 0x401C, 0xFFFA, 0x401D, 0xFFF8,
             0x401F, 0xFFF2, 0x832F, 0x930D, 0x240D, 0xB03F,          0x8000, 0x2405, 0xE01F, 0xFFE0,
             0x5F0F, 0xD31F, 0x3C01, 0x5F0F, 0x831D, 0xEC2F,          0x532C, 0x3FF1, 0x3FFF,
         });
    for (int i = 0; i < 2 * words; i++) bus->mem[0x8000 + i] = uint8_t(i * 37 + 11);
    uint64_t   total = 0;
    const auto t0    = std::chrono::steady_clock::now();
    for (int p = 0; p < passes; p++) {
        cpu_set_reg(&cpu, 0, 0x100C);
        while (cpu.r[0] != 0x1038 && cpu.state == CPU_EXECUTING) cpu_run(&cpu, 64);
        total += cpu.instructions;
        cpu.instructions = 0;
    }
    const double s = seconds_since(t0);
    *instructions  = total;
    return double(total) / s;
}

}   // namespace

int main() {
    static FlatBus bus;
    // Best of ten runs of at least ten million instructions each (1.5 cycles
    // per instruction): the best run is the one least disturbed by the host.
    double   best  = 0;
    uint64_t count = 0;
    for (int round = 0; round < 10; round++) {
        const double rate = count_down_rate(&bus, 16000000, &count);
        if (rate > best) best = rate;
    }
    std::printf("cpu core: %.0f instructions/s\n", best);
    std::printf("  count-down loop: %llu instructions per run, best of 10\n", (unsigned long long)count);

    uint64_t     psa_count = 0;
    const double psa       = psa_rate(&bus, 1024, 2000, &psa_count);
    std::printf("  psa funclet, 1024 words x 2000: %.0f instructions/s (%llu instructions)\n", psa,
                (unsigned long long)psa_count);
    return 0;
}
