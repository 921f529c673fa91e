// The simulator through a real pseudo-terminal: the server loop in a thread of
// this test with the test as the host, and the qv16sim program itself (path
// line, exit status, statistics, flash image, signals, --help).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "chip/signature_default.h"
#include "chip/version.h"
#include "sim/sim.h"

namespace {

using Words = std::vector<uint32_t>;

// Words go out most significant byte first: the shift runs 24, 16, 8, 0, so 0x11000007 becomes the
// bytes 11 00 00 07. word_at reads replies in the same order.
void put_words(std::vector<uint8_t>* b, const Words& w) {
    for (uint32_t x : w)
        for (int s = 24; s >= 0; s -= 8) b->push_back(uint8_t(x >> s));
}

// Appends a command the way the host lays batches out: no command straddles a
// 16-word block, the gap is filled with filler words.
void put_command(std::vector<uint8_t>* b, size_t* n, const Words& cmd) {
    // Compares the offsets of the command's first and last word within a block; a wrap makes the
    // last one smaller. With 14 words queued, a three-word command would span offsets 14 to 0, so
    // two fillers go in first and it starts at word 16. This holds for commands of up to 16 words,
    // and *n must count the words already in the buffer.
    if ((*n % 16) > ((*n + cmd.size() - 1) % 16))
        while (*n % 16) {
            put_words(b, {0x11000000});
            ++*n;
        }
    put_words(b, cmd);
    *n += cmd.size();
}

// The index counts words, not bytes, and the caller must have 4 * i + 4 bytes in the buffer, as
// nothing is checked here.
uint32_t word_at(const std::vector<uint8_t>& b, size_t i) {
    return (uint32_t(b[4 * i]) << 24) | (uint32_t(b[4 * i + 1]) << 16) | (uint32_t(b[4 * i + 2]) << 8) | b[4 * i + 3];
}

int open_slave(const char* path) {
    const int fd = open(path, O_RDWR | O_NOCTTY);
    if (fd >= 0) {
        termios t;
        tcgetattr(fd, &t);
        // Raw mode switches off echo, line editing and the CR/LF translations of the terminal,
        // which would otherwise alter binary words that happen to contain such byte values.
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
    }
    return fd;
}

// Reads exactly n bytes; false on end of line, error or 20 s without data.
bool read_exact(int fd, uint8_t* buf, size_t n) {
    size_t got = 0;
    while (got < n) {
        pollfd p{fd, POLLIN, 0};
        // The timeout restarts for each wait, so a long reply may take more than 20 s in all as
        // long as data keeps coming. On failure the buffer may be partly filled.
        if (poll(&p, 1, 20000) <= 0) return false;
        const ssize_t r = read(fd, buf + got, n - got);
        if (r <= 0) return false;
        got += size_t(r);
    }
    return true;
}

// Failure gives an empty string, so a missing reply shows up as a mismatch in the caller's
// comparison. The length has to include line ends: "jtag_init", CR LF, "OK", CR LF is 9 + 2 + 2 +
// 2 = 15.
std::string read_text(int fd, size_t n) {
    std::string s(n, '\0');
    return read_exact(fd, reinterpret_cast<uint8_t*>(s.data()), n) ? s : std::string();
}

bool write_all(int fd, const void* data, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (n > 0) {
        // A terminal may take fewer bytes than offered, so the pointer and the remainder advance
        // by what was accepted. The call can block while the line is full, which matters to a
        // caller that also has to read.
        const ssize_t w = write(fd, p, n);
        if (w < 0) return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

// The joined string is a temporary, but it lives until the end of the full expression, so its data
// stays valid throughout write_all. The added 1 counts the CR that ends the line.
bool send_text(int fd, const std::string& line) { return write_all(fd, (line + "\r").data(), line.size() + 1); }

// ---- the server in a thread -----------------------------------------------------

class Rig {
public:
    // The server gets raw pointers to the firmware or to the cable member, and the thread captures
    // this, so a Rig has to stay in place while its server runs.
    std::unique_ptr<SimChip>     chip = std::make_unique<SimChip>();
    std::unique_ptr<SimFirmware> fw   = std::make_unique<SimFirmware>();
    SimCable                     cable{};
    SimServer                    server{};
    int                          fd = -1;

    // Takes the options as they would follow the program name on the command line. The chip is set
    // up first because the cable or the firmware is attached to it; the server then gets one of
    // the two. On false, finish still cleans up whatever was started.
    bool start(std::vector<const char*> args) {
        args.insert(args.begin(), "qv16sim");
        SimOptions o;
        char       err[128];
        if (sim_parse_options(int(args.size()), const_cast<char**>(args.data()), &o, err, sizeof err) != 0)
            return false;
        chip_init(chip.get(), &o);
        server.latency_us    = o.latency_us;
        server.packet_bytes  = o.packet_bytes;
        server.packet_gap_us = o.packet_gap_us;
        if (o.parallel) {
            cable_init(&cable, chip.get(), &o.faults);
            server.cable = &cable;
        } else {
            firmware_init(fw.get(), chip.get(), &o.faults);
            server.firmware = fw.get();
        }
        // Opening comes before the thread starts, so a failure here returns with no thread to
        // join, and the path is ready for open_slave below.
        if (server_open(&server) != 0) return false;
        // The thread writes result_ and finish reads it after the join, so no lock is needed. The
        // same join is what makes the statistics steady enough to compare.
        thread_ = std::thread([this] { result_ = server_run(&server); });
        fd      = open_slave(server.path);
        return fd >= 0;
    }
    // Closes the host's side and waits for the server: its result.
    int finish() {
        // Runs a second time from the destructor after a test has called it: fd is already -1 and
        // the thread no longer joinable, so those steps are skipped, while server_close is called
        // again and has to accept that.
        if (fd >= 0) close(fd);
        fd = -1;
        if (thread_.joinable()) thread_.join();
        server_close(&server);
        return result_;
    }
    // A failed ASSERT leaves the test early, and destroying a std::thread that is still joinable
    // would end the whole process.
    ~Rig() { finish(); }

private:
    std::thread thread_;
    // Stays at -99 if no server thread ran, which differs from the results 0 and 1 that the tests
    // expect.
    int         result_ = -99;
};

TEST(PtyServer, TextAndBatchGoThroughThePseudoTerminal) {
    Rig rig;
    ASSERT_TRUE(rig.start({}));
    ASSERT_TRUE(send_text(rig.fd, "jtag_select_frequency 100000"));
    EXPECT_EQ(read_text(rig.fd, 30), "jtag_select_frequency 100000\r\n");
    EXPECT_EQ(read_text(rig.fd, 4), "OK\r\n");
    std::vector<uint8_t> b;
    // Three commands but two reply words: the 0x11000007 command is not answered, while the IR
    // scan and the DR shift each return what they captured.
    put_words(&b, {0x11000007, 8, 1, 0x11000001, 8, 0xFF, 0x11000003, 16, 0xAAAA});
    ASSERT_TRUE(write_all(rig.fd, b.data(), b.size()));
    std::vector<uint8_t> r(8);
    ASSERT_TRUE(read_exact(rig.fd, r.data(), 8));
    // Straight after power-up the TAP is in Test-Logic-Reset: the walk from there
    // makes no IR capture, so the first scan does not see the JTAG ID.
    EXPECT_NE(word_at(r, 0), 0x91u);
    EXPECT_EQ(rig.finish(), 0);
    EXPECT_EQ(rig.fw->stats.exchanges, 2u);
}

TEST(PtyServer, HundredThousandDrShiftsAreAnsweredWithoutLoss) {
    Rig rig;
    ASSERT_TRUE(rig.start({}));
    std::vector<uint8_t> setup;
    put_words(&setup, {0x11000007, 8, 1});
    ASSERT_TRUE(write_all(rig.fd, setup.data(), setup.size()));
    ASSERT_TRUE(send_text(rig.fd, "jtag_reset"));
    // With the supply on and the TAP reset by this command, the first IR scan of the big batch
    // captures the JTAG ID, which is checked below as 0x91.
    ASSERT_EQ(read_text(rig.fd, 16), "jtag_reset\r\nOK\r\n");

    // Through the address register every capture is the value shifted before it.
    constexpr int        N = 100000;
    std::vector<uint8_t> b;
    size_t               n = 0;
    // The commands have three words, so five fit in a 16-word block and one filler follows. The
    // 100001 commands thus take 20000 full blocks and three words, about 1.28 MB.
    put_command(&b, &n, {0x11000001, 8, 0x09});
    // Multiplies modulo 2^32 and keeps the upper half, so neighbouring values differ widely: 0
    // gives 0 and 1 gives 0x9E37. A dropped or repeated reply then shows as a run of mismatches.
    auto value = [](int k) { return uint32_t((uint32_t(k) * 2654435761u) >> 16) & 0xFFFF; };
    for (int k = 0; k < N; k++) put_command(&b, &n, {0x11000003, 16, value(k)});
    // Writing and reading have to overlap. If the host sent the whole batch before reading, the
    // replies could fill the line in the other direction and both ends would wait for each other.
    std::thread          writer([&] { write_all(rig.fd, b.data(), b.size()); });
    std::vector<uint8_t> r(4 * (N + 1));
    const bool           all = read_exact(rig.fd, r.data(), r.size());
    // The join comes before the assertion, because returning from the test with the writer still
    // joinable would terminate the process.
    writer.join();
    ASSERT_TRUE(all);
    EXPECT_EQ(word_at(r, 0), 0x91u);
    EXPECT_EQ(word_at(r, 1), 0u);
    int wrong = 0;
    // Reply 0 belongs to the IR scan, so DR shift k is answered in word k + 1 with the value of
    // shift k - 1. For k = 2 that is word 3, holding 0x9E37.
    for (int k = 1; k < N; k++) wrong += word_at(r, size_t(k) + 1) != value(k - 1);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(rig.finish(), 0);
    EXPECT_EQ(rig.server.stats.bytes_out, 16u + r.size());
}

// The host sends each batch as soon as it has read the replies of the one
// before, so the next batch is often on the line before the server has looked
// again: it still counts on its own, as does a batch of pin sets followed by
// one with a reply, which joins it.
TEST(PtyServer, EveryBatchTheHostWaitsOnIsOneExchange) {
    Rig rig;
    ASSERT_TRUE(rig.start({}));
    constexpr int        N = 3000;
    std::vector<uint8_t> get_pins, set_pin;
    put_words(&get_pins, {0x11000004});
    put_words(&set_pin, {0x11000007, 8, 1});
    uint8_t r[4];
    int     lost = 0;
    for (int k = 0; k < N && lost == 0; k++) {
        // Every third round sends a batch that has no reply of its own. These 1000 extra batches
        // must leave the counts at 3000, not raise them to 4000. The loop ends at the first loss
        // instead of waiting 20 s in each later round.
        if (k % 3 == 0 && !write_all(rig.fd, set_pin.data(), set_pin.size())) lost++;
        if (!write_all(rig.fd, get_pins.data(), get_pins.size()) || !read_exact(rig.fd, r, sizeof r)) lost++;
    }
    ASSERT_EQ(lost, 0);
    EXPECT_EQ(rig.finish(), 0);
    EXPECT_EQ(rig.fw->stats.exchanges, uint64_t(N));
    EXPECT_EQ(rig.fw->stats.batches, uint64_t(N));
}

TEST(PtyServer, LatencyHoldsEveryReplyBack) {
    Rig rig;
    ASSERT_TRUE(rig.start({"--latency-us", "40000"}));
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(send_text(rig.fd, "jtag_init"));
    EXPECT_EQ(read_text(rig.fd, 15), "jtag_init\r\nOK\r\n");
    // Only a lower bound is checked, since scheduling can delay the reply further. The clock
    // starts before the send, so the whole hold time falls inside the measurement.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::microseconds(40000));
}

// Every reply goes out in pieces of at most --packet bytes; the host still reads
// the whole of it.
TEST(PtyServer, RepliesGoOutInPiecesOfThePacketSize) {
    Rig rig;
    ASSERT_TRUE(rig.start({"--packet", "5", "--packet-gap-us", "100"}));
    ASSERT_TRUE(send_text(rig.fd, "jtag_init"));
    EXPECT_EQ(read_text(rig.fd, 15), "jtag_init\r\nOK\r\n");
    std::vector<uint8_t> b;
    put_words(&b, {0x11000001, 8, 0xFF, 0x11000003, 16, 0xAAAA, 0x11000004});
    ASSERT_TRUE(write_all(rig.fd, b.data(), b.size()));
    std::vector<uint8_t> r(12);
    ASSERT_TRUE(read_exact(rig.fd, r.data(), r.size()));
    EXPECT_EQ(rig.finish(), 0);
    EXPECT_EQ(rig.server.stats.bytes_out, 27u);
    // The 15 bytes split evenly into three pieces, the 12 bytes into 5, 5 and 2.
    EXPECT_EQ(rig.server.stats.reply_pieces, 3u + 3u) << "15 bytes of text, 12 of words, 5 bytes a piece";
}

TEST(PtyServer, HangupFaultClosesTheLineAfterTheAnswer) {
    Rig rig;
    ASSERT_TRUE(rig.start({"--fault", "hangup-after=1"}));
    ASSERT_TRUE(send_text(rig.fd, "jtag_init"));
    EXPECT_EQ(read_text(rig.fd, 15), "jtag_init\r\nOK\r\n");
    ASSERT_TRUE(send_text(rig.fd, "jtag_init"));   // the next exchange finds the line gone
    uint8_t byte;
    EXPECT_FALSE(read_exact(rig.fd, &byte, 1));
    // The result 1 tells a run ended by the hangup from one ended by the host closing, which gives
    // 0.
    EXPECT_EQ(rig.finish(), 1);
}

TEST(PtyServer, ParallelCableAnswersStatusReads) {
    Rig rig;
    ASSERT_TRUE(rig.start({"--parallel"}));
    // D and C are followed by a value byte and S stands alone. Only the two S bytes are answered,
    // so eight bytes out bring two back.
    const uint8_t open_and_read[] = {'D', 0xF0, 'C', 0x08, 'S', 'C', 0x0C, 'S'};
    ASSERT_TRUE(write_all(rig.fd, open_and_read, sizeof open_and_read));
    uint8_t r[2];
    ASSERT_TRUE(read_exact(rig.fd, r, 2));
    EXPECT_EQ(r[0], 0x20);
    EXPECT_TRUE(rig.chip->powered);
    EXPECT_EQ(rig.finish(), 0);
}

// ---- the program --------------------------------------------------------------------

struct Child {
    // Set by spawn and put back to -1 by wait_exit once the process has been collected.
    pid_t       pid = -1;
    std::string path;
    std::string out;   // standard output after the first line (for --help: all of it)
};

// Null when the variable is unset; the fixture's SetUp skips the test in that case, so spawn can
// rely on a path.
const char* sim_program() { return getenv("QV16SIM"); }

// Starts qv16sim; with `read_path` its first output line is taken as the path.
bool spawn(const std::vector<std::string>& args, Child* c, bool read_path = true, const std::string& err_path = "") {
    // With read_path the call returns after the first line and leaves the program running. Without
    // it, the call reads until the program closes its output, so it suits runs that end by
    // themselves.
    int out[2];
    if (pipe(out) != 0) return false;
    c->pid = fork();
    if (c->pid == 0) {
        dup2(out[1], 1);
        if (!err_path.empty()) {
            const int e = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(e, 2);
        }
        close(out[0]);
        close(out[1]);
        std::vector<char*> argv{const_cast<char*>(sim_program())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached if execv fails. _exit skips the exit handlers and stream flushing that the child
        // inherited from the test process, and 127 reaches the test through wait_exit.
        _exit(127);
    }
    // The parent must give up its own write end, or the read loop would never see the end of the
    // output.
    close(out[1]);
    std::string all;
    char        ch;
    while (read(out[0], &ch, 1) == 1) {
        if (read_path && ch == '\n') break;
        all += ch;
    }
    close(out[0]);
    (read_path ? c->path : c->out) = all;
    return c->pid > 0;
}

int wait_exit(Child* c) {
    int status = 0;
    if (waitpid(c->pid, &status, 0) != c->pid) return -1;
    c->pid = -1;
    // A process killed by a signal reports 128 plus the signal number, as shells do: an unhandled
    // SIGTERM would give 143, not 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string slurp(const std::string& path) {
    std::ifstream     f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

class Program : public ::testing::Test {
protected:
    std::string dir;
    void        SetUp() override {
        if (!sim_program()) GTEST_SKIP() << "QV16SIM is not set";
        char tmpl[] = "/tmp/sim_pty_test.XXXXXX";
        // mkdtemp replaces the X characters in place, hence the writable array and the copy into
        // dir only after success. TearDown also runs after a skip, and an empty dir then keeps it
        // from removing anything.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        if (!dir.empty()) (void)!system(("rm -rf " + dir).c_str());
    }
};

TEST_F(Program, PrintsThePathFirstAndExitsZeroWhenTheHostCloses) {
    Child c;
    ASSERT_TRUE(spawn({"--stats", dir + "/stats"}, &c));
    EXPECT_EQ(c.path.rfind("/dev/", 0), 0u) << c.path;
    const int fd = open_slave(c.path.c_str());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_text(fd, "jtag_init"));
    EXPECT_EQ(read_text(fd, 15), "jtag_init\r\nOK\r\n");
    close(fd);
    EXPECT_EQ(wait_exit(&c), 0);
    const std::string stats = slurp(dir + "/stats");
    // The input count is nine characters plus CR. The program writes these numbers as it ends, so
    // the file is read after wait_exit.
    for (const char* line : {"exchanges 1\n", "text_commands 1\n", "bytes_in 10\n", "bytes_out 15\n",
                             "virtual_time_us 0\n", "cpu_instructions 0\n", "funclet_runs 0\n"})
        EXPECT_NE(stats.find(line), std::string::npos) << line << " in\n" << stats;
    for (const char* key : {"tck_clocks ", "cpu_cycles ", "cpu_releases "})
        EXPECT_NE(stats.find(key), std::string::npos) << key;
}

TEST_F(Program, FlashImageIsLoadedAndSavedAtExit) {
    std::string image(SIM_MAIN_SIZE + SIM_INFO_SIZE, '\0');
    for (size_t i = 0; i < image.size(); i++) image[i] = char(i * 13 + 1);
    std::ofstream(dir + "/flash.bin", std::ios::binary) << image;
    Child c;
    ASSERT_TRUE(spawn({"--flash", dir + "/flash.bin", "--no-lock"}, &c));
    const int fd = open_slave(c.path.c_str());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_text(fd, "jtag_reset"));
    read_text(fd, 16);
    // Supply on, TAP reset, stop, then a word read at 0x8002: pipeline of two shifts.
    std::vector<uint8_t> b;
    put_words(&b, {0x11000007, 8, 1});
    ASSERT_TRUE(write_all(fd, b.data(), b.size()));
    ASSERT_TRUE(send_text(fd, "jtag_reset"));
    ASSERT_EQ(read_text(fd, 16), "jtag_reset\r\nOK\r\n");
    b.clear();
    size_t n = 0;
    for (const Words& cmd : {Words{0x11000001, 8, 0x03}, Words{0x11000003, 16, 0x8020}, Words{0x11000003, 16, 0x012C},
                             Words{0x11000001, 8, 0x09}, Words{0x11000003, 16, 0x8000}, Words{0x11000001, 8, 0x0A},
                             Words{0x11000003, 16, 0}, Words{0x11000003, 16, 0}})
        put_command(&b, &n, cmd);
    ASSERT_TRUE(write_all(fd, b.data(), b.size()));
    std::vector<uint8_t> r(4 * 8);
    ASSERT_TRUE(read_exact(fd, r.data(), r.size()));
    // Eight commands give eight reply words, and the last holds the flash word, low byte first:
    // image[2] is 0x1B and image[3] is 0x28, so 0x281B is expected.
    EXPECT_EQ(word_at(r, 7), uint32_t(uint8_t(image[2]) | (uint8_t(image[3]) << 8)));
    close(fd);
    EXPECT_EQ(wait_exit(&c), 0);
    EXPECT_TRUE(slurp(dir + "/flash.bin") == image);

    // A missing image starts erased and is written at exit.
    Child fresh;
    ASSERT_TRUE(spawn({"--flash", dir + "/new.bin"}, &fresh));
    // Opening the line and closing it at once is enough of a host to let the run end.
    close(open_slave(fresh.path.c_str()));
    EXPECT_EQ(wait_exit(&fresh), 0);
    EXPECT_TRUE(slurp(dir + "/new.bin") == std::string(SIM_MAIN_SIZE + SIM_INFO_SIZE, '\xFF'));

    std::ofstream(dir + "/short.bin", std::ios::binary) << "abc";
    Child bad;
    // The program stops without a path line here; the end of the pipe ends spawn's loop, and spawn
    // still returns true because the fork worked.
    ASSERT_TRUE(spawn({"--flash", dir + "/short.bin"}, &bad, true, dir + "/err"));
    EXPECT_EQ(wait_exit(&bad), 2);
}

TEST_F(Program, TerminationSignalEndsTheRunAndWritesTheFiles) {
    Child c;
    ASSERT_TRUE(spawn({"--stats", dir + "/stats", "--flash", dir + "/f.bin"}, &c));
    kill(c.pid, SIGTERM);
    EXPECT_EQ(wait_exit(&c), 0);
    EXPECT_NE(slurp(dir + "/stats").find("exchanges 0\n"), std::string::npos);
    EXPECT_EQ(slurp(dir + "/f.bin").size(), size_t(SIM_MAIN_SIZE + SIM_INFO_SIZE));
}

TEST_F(Program, HelpListsEveryOptionAndFaultButNoSignature) {
    Child c;
    ASSERT_TRUE(spawn({"--help"}, &c, false));
    EXPECT_EQ(wait_exit(&c), 0);
    for (const char* word :
         {"--chip",           "--cpus",     "--cpu-version",   "--signature",        "--no-lock",
          "--flash",          "--parallel", "--wires",         "--latency-us",       "--stats",
          "--fault",          "--help",     "silent-after=N",  "silent-on=FILE",   "hangup-after=N",     "garbage-after=N",
          "text-failed=WORD", "jtag-id=HH", "no-sync",         "stuck-bit=ADDR:BIT", "flash-busy",
          "exchange",         "--packet",   "--packet-gap-us", "erase-stuck=ADDR",   "block_violations"})
        EXPECT_NE(c.out.find(word), std::string::npos) << word;
    EXPECT_EQ(c.out.find(DEFAULT_SIGNATURE_6410B), std::string::npos);
    EXPECT_EQ(c.out.find(std::string(DEFAULT_SIGNATURE_6410B).substr(0, 4)), std::string::npos);
}

TEST_F(Program, VersionIsTheProjectsOne) {
    for (const char* option : {"--version", "-V"}) {
        Child c;
        ASSERT_TRUE(spawn({option}, &c, false));
        EXPECT_EQ(wait_exit(&c), 0) << option;
        EXPECT_EQ(c.out, "qv16sim " QV16_VERSION "\n") << option;
    }
}

TEST_F(Program, BadCommandLinesExitTwoWithoutQuotingASignature) {
    const std::vector<std::vector<std::string>> cases = {
        {"--cpus", "3"},
        {"--wires", "5"},
        {"--chip", "NINECHARS"},
        {"--latency-us", "x"},
        {"--fault", "nonsense"},
        {"--fault", "stuck-bit=7000:1"},
        {"--fault", "jtag-id=1FF"},
        {"--signature", "0123456789ABCDE"},
        {"--stats"},
        {"C3A55A3C96E10F78"},
    };
    for (const auto& args : cases) {
        Child c;
        ASSERT_TRUE(spawn(args, &c, false, dir + "/err"));
        EXPECT_EQ(wait_exit(&c), 2) << args[0];
        EXPECT_EQ(c.out, "") << "nothing on standard output";
        const std::string err = slurp(dir + "/err");
        EXPECT_EQ(err.rfind("qv16sim: ", 0), 0u) << err;
        const std::string try_help = ". Try 'qv16sim --help'.\n";
        EXPECT_TRUE(err.size() > try_help.size() && err.compare(err.size() - try_help.size(), try_help.size(), try_help) == 0)
            << err;
        EXPECT_EQ(err.find("C3A5"), std::string::npos);
    }
    SimOptions  o;
    char        err[256];
    const char* argv[] = {"qv16sim", "--signature", "C3A55A3C96E10F7Z"};
    EXPECT_NE(sim_parse_options(3, const_cast<char**>(argv), &o, err, sizeof err), 0);
    EXPECT_EQ(std::string(err).find("C3A5"), std::string::npos);
}

}   // namespace
