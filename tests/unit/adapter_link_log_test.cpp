// Link log: lazy creation, stamps, truncation per run, an unusable folder and a
// planted symbolic link. Each case is a run of its own, in a child process,
// so the log starts from nothing as it does when the tool starts.
#include "adapter/atm_jtag.h"
#include "adapter/gen_jtag.h"
#include "adapter/link_log.h"
#include "adapter_fake_adapter.h"
#include <sys/stat.h>
#include <sys/wait.h>

// Runs `body` in a child with TMP set to `tmp`, standard error into `err`; the
// child ends as the tool does, through exit(). Returns its exit status.
static int run(const std::string& tmp, const std::function<int()>& body, std::string* err = nullptr) {
    TempFolder scratch;
    std::string err_path = scratch.path + "/stderr";
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        setenv("TMP", tmp.c_str(), 1);
        if (!freopen(err_path.c_str(), "w", stderr)) _exit(99);
        std::exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (err) *err = read_file(err_path);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

static bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

TEST(LinkLog, NoFileWithoutAdapterActivity) {
    TempFolder folder;
    const std::string& dir = folder.path;
    EXPECT_EQ(run(dir, [] {
        link_log_print(LINK_LOG_DUMP, "dump level\n");
        const uint8_t bytes[2] = {1, 2};
        link_log_dump(2, bytes, '>');
        gen_jtag_shift_DR(16, 1);   // no port selected
        gen_jtag_close();
        return 0;
    }), 0);
    EXPECT_FALSE(exists(dir + "/korjtaginterface.log"));
}

TEST(LinkLog, FirstStampIsZeroAndTheNextRunTruncates) {
    TempFolder folder;
    const std::string& dir = folder.path;
    std::string log = dir + "/korjtaginterface.log";
    for (const char* text : {"first run, a longer line\n", "second run\n"}) {
        EXPECT_EQ(run(dir, [text] {
            link_log_stamp();
            link_log_print(LINK_LOG_TRACE, "%s", text);
            return 0;
        }), 0);
        EXPECT_EQ(read_file(log), std::string("[00000000]: ") + text);
    }
    struct stat st;
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// An operation sequence against the fake adapter, its results folded into one number.
static int adapter_results(const char* path) {
    int r = atm_jtag_open(path);
    uint32_t v = 0x2401;
    r = r * 10 + atm_jtag_shift_DR(16, &v);
    r = r * 10 + (v == ~0x2401u ? 0 : 1);
    v = 0x83;
    r = r * 10 + atm_jtag_shift_IR(&v, 8);
    r = r * 10 + atm_jtag_reset_tap();
    r = r * 10 + atm_jtag_close();
    return r == 0 ? 0 : 1;
}

TEST(LinkLog, UnwritableFolderLeavesEveryResultUnchanged) {
    FakeAdapter fake;
    fake.start();
    TempFolder folder;
    const std::string& dir = folder.path;
    // The fake's thread lives in the parent only: these children leave by _exit
    // (a leak checker at exit would take it for a thread of their own).
    EXPECT_EQ(run(dir, [&] { _exit(adapter_results(fake.path())); return 0; }), 0);
    EXPECT_TRUE(exists(dir + "/korjtaginterface.log"));

    std::string err;
    EXPECT_EQ(run("/nonexistent/folder", [&] { _exit(adapter_results(fake.path())); return 0; }, &err), 0);
    // One message per stamp or print: each a line of its own with the reason.
    std::stringstream lines(err);
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) EXPECT_EQ(line, "No such file or directory");
    EXPECT_GE(count, 10);
}

TEST(LinkLog, PlantedSymbolicLinkIsNotFollowed) {
    TempFolder folder;
    const std::string& dir = folder.path;
    std::string target = dir + "/precious";
    {
        std::ofstream(target) << "keep me\n";
    }
    ASSERT_EQ(symlink(target.c_str(), (dir + "/korjtaginterface.log").c_str()), 0);
    std::string err;
    EXPECT_EQ(run(dir, [] {
        link_log_stamp();
        link_log_print(LINK_LOG_TRACE, "trace\n");
        return 0;
    }, &err), 0);
    EXPECT_EQ(read_file(target), "keep me\n");
    EXPECT_NE(err.find("Too many levels of symbolic links"), std::string::npos) << err;
}
