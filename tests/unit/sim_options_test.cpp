// qv16sim's command line: defaults, every option and fault, and refusals.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sim/sim.h"
#include "tests/unit/test_os.h"

namespace {

// Puts the program name in front, as a real argv has it, and turns the parser's 0 for success into
// true. The buffer starts zeroed, so err is an empty string if the parser writes no message. The
// vector is taken by value because the insert changes it.
bool parse(std::vector<const char*> args, SimOptions* o, std::string* err = nullptr) {
    args.insert(args.begin(), "qv16sim");
    char      buf[256] = {};
    const int r        = sim_parse_options(int(args.size()), const_cast<char**>(args.data()), o, buf, sizeof buf);
    if (err) *err = buf;
    return r == 0;
}

TEST(SimOptions, DefaultsDescribeTheUsbAdapterWithALockedZd6410b) {
    SimOptions o;
    ASSERT_TRUE(parse({}, &o));
    EXPECT_STREQ(o.chip_name, "ZD6410B");
    EXPECT_EQ(o.cpus, 1);
    EXPECT_EQ(o.cpu_version, 4);
    EXPECT_TRUE(o.lock);
    EXPECT_FALSE(o.parallel);
    EXPECT_EQ(o.wires, 4);
    EXPECT_EQ(o.latency_us, 0u);
    EXPECT_EQ(o.flash_file, nullptr);
    EXPECT_EQ(o.stats_file, nullptr);
    // The counts and the JTAG ID use -1 for "off" because 0 is a usable setting: hangup-after=0 is
    // accepted further down.
    EXPECT_EQ(o.faults.silent_after, -1);
    EXPECT_EQ(o.faults.hangup_after, -1);
    EXPECT_EQ(o.faults.garbage_after, -1);
    EXPECT_EQ(o.faults.jtag_id, -1);
    EXPECT_EQ(o.faults.n_stuck, 0);
    EXPECT_EQ(o.faults.n_erase_stuck, 0);
    EXPECT_EQ(o.packet_bytes, 64u);
    EXPECT_EQ(o.packet_gap_us, 0u);
}

TEST(SimOptions, EveryOptionTakesItsValueInBothForms) {
    SimOptions o;
    // Mixes "--name value" with "--name=value" in one command line, so an option that took too few
    // or too many arguments would upset the ones after it. The signature also shows that a 0x
    // prefix and lower-case digits are accepted.
    ASSERT_TRUE(parse({"--chip", "ZD6410Y", "--cpus=2", "--cpu-version", "6", "--signature=0x0123456789abcdef",
                       "--no-lock", "--flash", "f.bin", "--parallel", "--wires=2", "--latency-us", "250",
                       "--stats=s.txt", "--packet", "1", "--packet-gap-us=20"},
                      &o));
    EXPECT_STREQ(o.chip_name, "ZD6410Y");
    EXPECT_EQ(o.cpus, 2);
    EXPECT_EQ(o.cpu_version, 6);
    // Written most significant word first: W3 W2 W1 W0.
    EXPECT_EQ(o.signature[3], 0x0123);
    EXPECT_EQ(o.signature[2], 0x4567);
    EXPECT_EQ(o.signature[1], 0x89AB);
    EXPECT_EQ(o.signature[0], 0xCDEF);
    EXPECT_FALSE(o.lock);
    EXPECT_STREQ(o.flash_file, "f.bin");
    EXPECT_TRUE(o.parallel);
    EXPECT_EQ(o.wires, 2);
    EXPECT_EQ(o.latency_us, 250u);
    EXPECT_STREQ(o.stats_file, "s.txt");
    EXPECT_EQ(o.packet_bytes, 1u);
    EXPECT_EQ(o.packet_gap_us, 20u);
}

TEST(SimOptions, FaultsAreRepeatableAndParsed) {
    SimOptions o;
    ASSERT_TRUE(parse({"--fault",
                       "silent-after=7",
                       "--fault=hangup-after=0",
                       "--fault",
                       "garbage-after=3",
                       "--fault",
                       "text-failed=jtag_init",
                       "--fault",
                       "text-failed=jtag_reset",
                       "--fault",
                       "jtag-id=0x89",
                       "--fault",
                       "no-sync",
                       "--fault",
                       "flash-busy",
                       "--fault",
                       "stuck-bit=8001:3",
                       "--fault",
                       "stuck-bit=9000:12",
                       "--fault",
                       "stuck-bit=i87FF:0",
                       "--fault",
                       "erase-stuck=81FE",
                       "--fault",
                       "erase-stuck=0xFFFF",
                       "--fault",
                       "erase-stuck=i8000",
                       "--fault",
                       "flipped-bit=C002:4"},
                      &o));
    EXPECT_EQ(o.faults.silent_after, 7);
    EXPECT_EQ(o.faults.hangup_after, 0);
    EXPECT_EQ(o.faults.garbage_after, 3);
    ASSERT_EQ(o.faults.n_text_failed, 2);
    EXPECT_STREQ(o.faults.text_failed[1], "jtag_reset");
    EXPECT_EQ(o.faults.jtag_id, 0x89);
    EXPECT_TRUE(o.faults.no_sync);
    EXPECT_TRUE(o.faults.flash_busy);
    ASSERT_EQ(o.faults.n_stuck, 3);
    const SimStuckBit want[] = {{0, 0x0001, 3}, {0, 0x1001, 4}, {1, 0x07FF, 0}};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(o.faults.stuck[i].info, want[i].info) << i;
        EXPECT_EQ(o.faults.stuck[i].offset, want[i].offset) << i;
        EXPECT_EQ(o.faults.stuck[i].bit, want[i].bit) << i;
    }
    ASSERT_EQ(o.faults.n_erase_stuck, 3);
    const SimStuckWord words[] = {{0, 0x01FE}, {0, 0x7FFE}, {1, 0x0000}};   // an odd address names its word
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(o.faults.erase_stuck[i].info, words[i].info) << i;
        EXPECT_EQ(o.faults.erase_stuck[i].offset, words[i].offset) << i;
    }
    ASSERT_EQ(o.faults.n_flipped, 1);
    EXPECT_EQ(o.faults.flipped[0].info, 0);
    EXPECT_EQ(o.faults.flipped[0].offset, 0x4002);
    EXPECT_EQ(o.faults.flipped[0].bit, 4);
}

TEST(SimOptions, BadValuesAreRefusedWithAReason) {
    const std::vector<std::vector<const char*>> cases = {
        {"--cpus", "0"},
        {"--cpus", "3"},
        {"--cpu-version", "70000"},
        {"--wires", "3"},
        {"--chip", ""},
        {"--chip", "TOOLONGNAME"},
        {"--latency-us", "-1"},
        {"--latency-us", "20000000"},
        {"--signature", "123"},
        {"--signature", "0123456789ABCDEG"},
        {"--signature", "0x0123456789ABCDEF0"},
        {"--fault", "silent-after"},
        {"--fault", "silent-after=x"},
        {"--fault", "silent-on="},
        {"--fault", "no-sync=1"},
        {"--fault", "text-failed="},
        {"--fault", "jtag-id=zz"},
        {"--fault", "stuck-bit=8000"},
        {"--fault", "stuck-bit=8000:16"},
        {"--fault", "stuck-bit=i8800:0"},
        {"--fault", "melt"},
        {"--fault", "erase-stuck=7FFE"},
        {"--fault", "flipped-bit=7FFE:0"},
        {"--fault", "erase-stuck=i8800"},
        {"--fault", "erase-stuck=8000:1"},
        {"--fault", "erase-stuck"},
        {"--packet", "0"},
        {"--packet", "65537"},
        {"--packet-gap-us", "x"},
        {"--flash"},
        {"--bogus"},
        {"positional"},
    };
    for (const auto& args : cases) {
        SimOptions  o;
        std::string err;
        EXPECT_FALSE(parse(args, &o, &err)) << args[0] << " " << (args.size() > 1 ? args[1] : "");
        EXPECT_FALSE(err.empty());
    }
}

TEST(SimOptions, SignatureFileKeepsTheSecretOffTheCommandLine) {
    const std::string file = test_temp_file("sim_options_test");
    ASSERT_FALSE(file.empty());
    const char* path       = file.c_str();
    // An ASSERT leaves only the function it stands in, so a failed open ends this lambda and the
    // test carries on. The file is opened in binary mode so that the newline is stored as written
    // on every platform.
    const auto  write_text = [path](const char* text) {
        FILE* f = fopen(path, "wb");
        ASSERT_NE(f, nullptr);
        fputs(text, f);
        fclose(f);
    };
    // Blanks around the digits and the line end must be ignored. The first four digits again land
    // in signature[3].
    write_text("  fedcba9876543210 \n");
    SimOptions o;
    ASSERT_TRUE(parse({"--signature-file", path}, &o));
    EXPECT_EQ(o.signature[3], 0xFEDC);
    EXPECT_EQ(o.signature[0], 0x3210);
    // Eight digits are half a signature and must be refused. The message is then searched for the
    // first four of them, because an error that quoted the file would put the secret on the screen
    // or into a log.
    write_text("fedcba98\n");
    std::string err;
    EXPECT_FALSE(parse({"--signature-file", path}, &o, &err));
    EXPECT_EQ(err.find("fedc"), std::string::npos) << "the file's content is not quoted";
    std::remove(path);
    // A file that cannot be opened is an error as well, not an empty signature.
    EXPECT_FALSE(parse({"--signature-file", "/nonexistent/signature"}, &o));
}

TEST(SimOptions, HelpIsRequested) {
    SimOptions o;
    // Asking for help counts as a successful parse; the caller has to look at o.help to tell it
    // from a normal start.
    ASSERT_TRUE(parse({"--help"}, &o));
    EXPECT_TRUE(o.help);
    EXPECT_NE(std::string(sim_help_text()).find("usage: qv16sim"), std::string::npos);
}

}   // namespace
