// Speed of the simulated USB adapter: 16-bit DR shifts per second through the
// pseudo-terminal, sent in batches of the largest size the host makes (65,536
// replies), written and read concurrently as the host's raw exchange does.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "sim/sim.h"

namespace {

// Each shift is answered with 4 bytes, so a full batch brings back 262,144.
constexpr int BATCH_SHIFTS = 65536;
constexpr int BATCHES      = 32;

// Most significant byte first: 0x11000003 goes out as 11 00 00 03.
void put_word(std::vector<uint8_t>* b, uint32_t x) {
    for (int s = 24; s >= 0; s -= 8) b->push_back(uint8_t(x >> s));
}

// One batch as the host lays it out: 3-word shifts, fillers at the block ends.
std::vector<uint8_t> make_batch() {
    std::vector<uint8_t> b;
    size_t               n = 0;
    for (int k = 0; k < BATCH_SHIFTS; k++) {
        // n counts words, and a shift must not straddle a 16-word block. Five shifts fill words 0
        // to 14, then n = 15 gets one filler and the next shift starts at 16. A batch is thus
        // 13,107 full blocks plus one shift: 209,715 words.
        if (n % 16 >= 14)
            for (; n % 16; n++) put_word(&b, 0x11000000);
        put_word(&b, 0x11000003);
        put_word(&b, 16);
        put_word(&b, uint32_t(k & 0xFFFF));
        n += 3;
    }
    return b;
}

bool write_all(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

bool read_all(int fd, uint8_t* p, size_t n) {
    while (n > 0) {
        pollfd q{fd, POLLIN, 0};
        // The 20 s limit applies to each wait for more bytes, not to the whole read; a timeout or
        // a poll error ends it with false.
        if (poll(&q, 1, 20000) <= 0) return false;
        const ssize_t r = read(fd, p, n);
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

}   // namespace

int main() {
    SimOptions o;
    char       err[128];
    char*      argv[] = {const_cast<char*>("qv16sim")};
    sim_parse_options(1, argv, &o, err, sizeof err);
    auto chip = std::make_unique<SimChip>();
    auto fw   = std::make_unique<SimFirmware>();
    chip_init(chip.get(), &o);
    firmware_init(fw.get(), chip.get(), &o.faults);
    SimServer server{};
    server.firmware = fw.get();
    if (server_open(&server) != 0) {
        perror("sim_dr_shift_bench: pseudo-terminal");
        return 1;
    }
    std::thread serve([&] { server_run(&server); });
    const int   fd = open(server.path, O_RDWR | O_NOCTTY);
    termios     t;
    tcgetattr(fd, &t);
    // Raw mode keeps the terminal layer from echoing, translating or line-buffering the binary
    // words and replies.
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);

    // Supply on and the TAP in Run-Test/Idle with BYPASS selected.
    std::vector<uint8_t> setup;
    for (uint32_t w : {0x11000007u, 8u, 1u, 0x11000001u, 8u, 0xFFu}) put_word(&setup, w);
    write_all(fd, setup.data(), setup.size());
    const char reset[] = "jtag_reset\r";
    write_all(fd, reinterpret_cast<const uint8_t*>(reset), sizeof reset - 1);
    // The setup's 20 reply bytes are drained before the clock starts; left unread, they would be
    // counted as replies of the first batch.
    std::vector<uint8_t> scratch(4 + 16);
    read_all(fd, scratch.data(), scratch.size());

    const std::vector<uint8_t> batch = make_batch();
    std::vector<uint8_t>       reply(4 * BATCH_SHIFTS);
    bool                       ok = true;
    const auto                 t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < BATCHES && ok; i++) {
        // Writing on its own thread lets replies drain meanwhile; otherwise both directions could
        // fill up and block. The join below keeps two batches from interleaving.
        std::thread writer([&] { write_all(fd, batch.data(), batch.size()); });
        ok = read_all(fd, reply.data(), reply.size());
        writer.join();
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Closing comes before the join, which waits for server_run to return. The failure exit comes
    // later still, since destroying an unjoined thread would terminate the program.
    close(fd);
    serve.join();
    server_close(&server);
    if (!ok) {
        fprintf(stderr, "sim_dr_shift_bench: replies lost\n");
        return 1;
    }
    const double shifts = double(BATCHES) * BATCH_SHIFTS;
    printf("sim_dr_shift_bench: %.0f DR shifts in %d batches, %.3f s: %.2f million DR shifts/s\n", shifts, BATCHES, s,
           shifts / s / 1e6);
    return 0;
}
