// Banner colours: escape sequences reach standard error only when it is a
// terminal, NO_COLOR is unset or empty and TERM is not dumb; a pipe never sees one.
#include "platform/console_color.h"
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace {

// Points standard error at `fd` for the life of the object.
struct StderrTo {
    int saved;
    explicit StderrTo(int fd) {
        fflush(stderr);
        saved = dup(2);
        dup2(fd, 2);
    }
    ~StderrTo() {
        fflush(stderr);
        dup2(saved, 2);
        close(saved);
    }
};

// Everything written to `fd`'s other end up to the end marker '|'.
std::string read_until_marker(int fd) {
    std::string text;
    char        c;
    pollfd      p = {fd, POLLIN, 0};
    while (poll(&p, 1, 5000) == 1 && read(fd, &c, 1) == 1) {
        if (c == '|') return text;
        text += c;
    }
    ADD_FAILURE() << "marker not seen";
    return text;
}

// Writes each colour in turn and the marker; returns what arrived.
std::string written_to(int write_fd, int read_fd) {
    {
        StderrTo redirect(write_fd);
        console_color_set(COLOR_PASS);
        console_color_set(COLOR_FAIL);
        console_color_set(COLOR_NORMAL);
        fputs("|", stderr);
    }
    return read_until_marker(read_fd);
}

class ConsoleColor : public testing::Test {
protected:
    int  master = -1, slave = -1;
    std::string term;   // TERM before the test, put back after it
    void SetUp() override {
        unsetenv("NO_COLOR");
        if (const char* t = getenv("TERM")) term = t;
        setenv("TERM", "xterm", 1);
        master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        slave = open(ptsname(master), O_RDWR | O_NOCTTY);
        ASSERT_GE(slave, 0);
    }
    void TearDown() override {
        unsetenv("NO_COLOR");
        term.empty() ? unsetenv("TERM") : setenv("TERM", term.c_str(), 1);
        close(slave);
        close(master);
    }
};

TEST_F(ConsoleColor, TerminalGetsBrightGreenBrightRedAndReset) {
    EXPECT_EQ(written_to(slave, master), "\033[92m\033[91m\033[0m");
}

// NO_COLOR counts only when it holds something; TERM=dumb takes no colour.
TEST_F(ConsoleColor, NoColorAndDumbTerminalSilenceTheTerminal) {
    struct Row {
        const char* no_color;   // null: unset
        const char* term;       // null: unset
        bool        coloured;
    };
    const Row rows[] = {
        {"1", "xterm", false}, {"", "xterm", true}, {nullptr, "dumb", false}, {"", "dumb", false}, {nullptr, nullptr, true},
    };
    for (const Row& row : rows) {
        row.no_color ? setenv("NO_COLOR", row.no_color, 1) : unsetenv("NO_COLOR");
        row.term ? setenv("TERM", row.term, 1) : unsetenv("TERM");
        EXPECT_EQ(written_to(slave, master), row.coloured ? "\033[92m\033[91m\033[0m" : "")
            << "NO_COLOR " << (row.no_color ? row.no_color : "unset") << ", TERM " << (row.term ? row.term : "unset");
    }
}

TEST_F(ConsoleColor, PipeGetsNoEscape) {
    int pipe_fd[2];
    ASSERT_EQ(pipe(pipe_fd), 0);
    EXPECT_EQ(written_to(pipe_fd[1], pipe_fd[0]), "");
    close(pipe_fd[0]);
    close(pipe_fd[1]);
}

}   // namespace
