// Starting and ending the simulator child, with a stand-in script as the
// simulator: the options it gets, the path it prints, failures to start, and
// that it never outlives its parent.
#include "platform/sim_process.h"
#include <gtest/gtest.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

class SimProcessTest : public ::testing::Test {
protected:
    std::string dir;
    void        SetUp() override {
        char templ[] = "/tmp/qv16-sim-process.XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
        unsetenv("QV16SIM_OPTIONS");
    }
    void TearDown() override {
        sim_process_stop();
        unsetenv("QV16SIM");
        unsetenv("QV16SIM_OPTIONS");
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    // A stand-in simulator: records its arguments and pid, prints `first_line`, then runs on.
    std::string script(const std::string& first_line, bool stays = true) {
        std::string   path = dir + "/fake-sim";
        std::ofstream f(path);
        f << "#!/bin/sh\n"
          << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > " << dir << "/args\n"
          << "echo $$ > " << dir << "/pid\n";
        if (!first_line.empty()) f << "echo '" << first_line << "'\n";
        if (stays) f << "exec sleep 1000\n";
        f.close();
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        setenv("QV16SIM", path.c_str(), 1);
        return path;
    }
    std::string file(const std::string& name) {
        std::ifstream     in(dir + "/" + name);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

// Waits (at most 5 s) for a process that is not our child to end.
static bool ends_within_5s(pid_t pid) {
    int fd = int(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return errno == ESRCH;
    pollfd pfd{fd, POLLIN, 0};
    bool   ended = poll(&pfd, 1, 5000) == 1;
    close(fd);
    return ended;
}

TEST_F(SimProcessTest, PassesOptionsWordByWordAndReturnsThePath) {
    script("/dev/pts/77");
    setenv("QV16SIM_OPTIONS", "  --chip ZD6410Y\t--cpus 2 $(touch x) ", 1);
    char path[64];
    ASSERT_EQ(sim_process_start("--parallel --wires 2", path, sizeof path), 0);
    EXPECT_STREQ(path, "/dev/pts/77");
    EXPECT_EQ(file("args"), "--chip\nZD6410Y\n--cpus\n2\n$(touch\nx)\n--parallel\n--wires\n2\n");
    pid_t pid = std::stoi(file("pid"));
    sim_process_stop();   // the stand-in never leaves by itself: it is terminated
    EXPECT_TRUE(ends_within_5s(pid));
    sim_process_stop();   // twice is harmless
}

TEST_F(SimProcessTest, FailsWhenTheSimulatorCannotStartOrPrintsNothing) {
    char        path[64];
    std::string missing = dir + "/missing";
    setenv("QV16SIM", missing.c_str(), 1);
    EXPECT_EQ(sim_process_start(nullptr, path, sizeof path), -1);
    EXPECT_EQ(std::string(sim_process_error()), "simulator " + missing + " not found");

    std::string plain = dir + "/plain";
    std::ofstream(plain) << "not a program\n";
    setenv("QV16SIM", plain.c_str(), 1);
    EXPECT_EQ(sim_process_start(nullptr, path, sizeof path), -1);
    EXPECT_EQ(std::string(sim_process_error()), "simulator " + plain + " is not executable (Permission denied)");

    std::string fake = script("", false);
    EXPECT_EQ(sim_process_start(nullptr, path, sizeof path), -1);
    EXPECT_EQ(std::string(sim_process_error()), "simulator " + fake + " ended before it was ready");

    script("/dev/pts/a-path-longer-than-the-buffer");
    char small[8];
    EXPECT_EQ(sim_process_start(nullptr, small, sizeof small), -1);
    EXPECT_EQ(std::string(sim_process_error()), "simulator " + fake + " printed no pseudo-terminal path that fits");
    EXPECT_TRUE(ends_within_5s(std::stoi(file("pid"))));

    script("/dev/pts/79");
    EXPECT_EQ(sim_process_start(nullptr, path, sizeof path), 0);
    EXPECT_STREQ(sim_process_error(), "");
}

// A wrapper script that starts the simulator as its own child: when the start
// fails, the grandchild ends with it, not only the wrapper.
TEST_F(SimProcessTest, FailedStartEndsWhatAWrapperStarted) {
    std::string   path = dir + "/wrapper";
    std::ofstream f(path);
    f << "#!/bin/sh\n"
      << "sleep 1000 &\n"
      << "echo $! > " << dir << "/grandchild\n"
      << "echo /dev/pts/a-path-longer-than-the-buffer\n"
      << "wait\n";
    f.close();
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    setenv("QV16SIM", path.c_str(), 1);
    char small[8];
    EXPECT_EQ(sim_process_start(nullptr, small, sizeof small), -1);
    EXPECT_TRUE(ends_within_5s(std::stoi(file("grandchild"))));
}

// A simulator that dies (here killed) is reaped at once: no zombie waits for
// the next start or stop.
TEST_F(SimProcessTest, KilledChildIsReapedAtOnce) {
    script("/dev/pts/80");
    char path[64];
    ASSERT_EQ(sim_process_start(nullptr, path, sizeof path), 0);
    pid_t pid = std::stoi(file("pid"));
    int   fd  = int(syscall(SYS_pidfd_open, pid, 0));
    ASSERT_GE(fd, 0);
    kill(pid, SIGKILL);
    pollfd pfd{fd, POLLIN, 0};
    ASSERT_EQ(poll(&pfd, 1, 5000), 1);   // it has ended; SIGCHLD came with that
    close(fd);
    errno = 0;
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);   // already reaped, by the handler
    EXPECT_EQ(errno, ECHILD);
    sim_process_stop();
}

TEST_F(SimProcessTest, ChildDiesWithAKilledParent) {
    script("/dev/pts/78");
    pid_t parent = fork();
    if (parent == 0) {
        char path[64];
        if (sim_process_start(nullptr, path, sizeof path) != 0) _exit(1);
        kill(getpid(), SIGKILL);
        _exit(2);
    }
    int status = 0;
    waitpid(parent, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_TRUE(ends_within_5s(std::stoi(file("pid"))));
}
