// Serial port layer: the settings text, exclusive open, and the read time-out,
// early completion and hang-up of the asynchronous transfers, on a pseudo-terminal.
#include "platform/clock.h"
#include "platform/serial.h"
#include <gtest/gtest.h>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <unistd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <string>
#include <unistd.h>

// Acceptance is compared first, and the fields are looked at only for accepted rows. The parity
// letter is stored in lower case: "9600,E,7,2" gives 'e'. The refused rows cover an unknown rate,
// parity or size, a missing or empty field, and a trailing comma.
TEST(SerialSettings, ParsesTheSettingsText) {
    struct Case {
        const char* text;
        int         ok;
        long        baud;
        char        parity;
        int         data;
        int         stop;
    };
    // clang-format off
    const Case cases[] = {
        // text                    ok  baud    parity data stop
        {"115200,n,8,1",           1,  115200, 'n',   8,   1},
        {"9600,E,7,2",             1,  9600,   'e',   7,   2},
        {"57600,o,5,1",            1,  57600,  'o',   5,   1},
        {"115200,x,8,1",           0,  0,      0,     0,   0},
        {"115200,n,9,1",           0,  0,      0,     0,   0},
        {"115200,n,8,3",           0,  0,      0,     0,   0},
        {"12345,n,8,1",            0,  0,      0,     0,   0},
        {"115200,n,8",             0,  0,      0,     0,   0},
        {"115200,n,8,1,",          0,  0,      0,     0,   0},
        {"115200,,8,1",            0,  0,      0,     0,   0},
        {"",                       0,  0,      0,     0,   0},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Zeroed for each row, so no value from the row before can make a comparison pass.
        SerialSettings s{};
        EXPECT_EQ(serial_build_settings(c.text, &s) == 0, c.ok == 1) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(s.baud, c.baud);
        EXPECT_EQ(s.parity, c.parity);
        EXPECT_EQ(s.data_bits, c.data);
        EXPECT_EQ(s.stop_bits, c.stop);
    }
    EXPECT_NE(serial_build_settings(nullptr, nullptr), 0);
}

// A pseudo-terminal whose slave is opened and set up as the adapter's port.
class PtyPort : public ::testing::Test {
protected:
    // -1 means there is nothing to close; a test that closes the master itself must put -1 back,
    // or TearDown would close that descriptor number again.
    int         master = -1;
    SerialPort* port   = nullptr;
    void        SetUp() override {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(master, 0);
        // The slave can be opened only after grantpt and unlockpt, so serial_open comes last.
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        port = serial_open(ptsname(master));
        ASSERT_NE(port, nullptr);
        SerialSettings s;
        ASSERT_EQ(serial_build_settings("115200,n,8,1", &s), 0);
        ASSERT_EQ(serial_get_settings(port), 0);
        ASSERT_EQ(serial_apply_settings(port, &s), 0);
        // ReadWithoutDataCompletesEmptyAtTheTimeout measures against these 300 ms.
        ASSERT_EQ(serial_set_read_timeout(port, 300), 0);
    }
    void TearDown() override {
        serial_close(port);
        if (master >= 0) close(master);
    }
    // Runs a transfer to completion the way the link does: poll, then wait.
    int finish(SerialIo* io) {
        // Passes on the first nonzero poll result: 1 for a completed transfer, -1 for a failed
        // one. A wait that fails or sees nothing for 5 s gives -2, so a stuck transfer fails the
        // test instead of hanging it.
        for (;;) {
            int r = serial_poll(port, io);
            if (r != 0) return r;
            if (serial_wait(port, io, nullptr, 5000) <= 0) return -2;
        }
    }
};

TEST_F(PtyPort, SecondOpenIsRefused) {
    errno = 0;
    // SetUp already holds this same slave open through `port`.
    EXPECT_EQ(serial_open(ptsname(master)), nullptr);
    EXPECT_EQ(serial_last_error(), EBUSY);
    EXPECT_EQ(serial_open("\\\\.\\comX"), nullptr);
    EXPECT_EQ(serial_open("\\\\.\\com0"), nullptr);
}

TEST_F(PtyPort, ReadCompletesWithWhatIsThereAndRawBytesPassUnchanged) {
    const char sent[] = "a\rb\nc\x11\x13\x7f";   // CR, LF, XON, XOFF and DEL are data here
    ASSERT_EQ(write(master, sent, sizeof sent - 1), ssize_t(sizeof sent - 1));
    uint8_t  buf[64] = {};
    SerialIo io;
    // The buffer has room for 64 bytes but only 8 are waiting; the read must finish with those 8
    // and not hold out for a full buffer.
    ASSERT_EQ(serial_start(port, &io, SERIAL_READ, buf, sizeof buf), 0);
    ASSERT_EQ(finish(&io), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), io.done), std::string(sent, sizeof sent - 1));

    const uint8_t out[] = {'x', '\n', 0x11, 0};
    ASSERT_EQ(serial_start(port, &io, SERIAL_WRITE, const_cast<uint8_t*>(out), sizeof out), 0);
    ASSERT_EQ(finish(&io), 1);
    char got[8] = {};
    // Asks for more than the 4 bytes sent, so a carriage return added before the newline would
    // show up as a fifth byte.
    EXPECT_EQ(read(master, got, sizeof got), ssize_t(sizeof out));
    EXPECT_EQ(std::string(got, sizeof out), std::string(reinterpret_cast<const char*>(out), sizeof out));
}

TEST_F(PtyPort, ReadWithoutDataCompletesEmptyAtTheTimeout) {
    uint8_t  buf[4];
    SerialIo io;
    // Taken before the start, so the measured span covers the whole time-out. Only a lower bound
    // is checked, since a busy machine may take longer.
    int64_t  start = clock_monotonic_ms();
    ASSERT_EQ(serial_start(port, &io, SERIAL_READ, buf, sizeof buf), 0);
    ASSERT_EQ(finish(&io), 1);
    EXPECT_EQ(io.done, 0u);
    EXPECT_GE(clock_monotonic_ms() - start, 300);
}

TEST_F(PtyPort, HangUpFailsTheRead) {
    close(master);
    master = -1;
    uint8_t  buf[4];
    SerialIo io;
    int      r = serial_start(port, &io, SERIAL_READ, buf, sizeof buf);
    // The hang-up may show when the read is started or only at a later poll; either way the result
    // must be -1.
    if (r == 0) r = finish(&io);
    EXPECT_EQ(r, -1);
    EXPECT_EQ(serial_last_error(), EIO);
}

TEST_F(PtyPort, BlockedWriteTimesOutAndCancelKeepsWhatWentOut) {
    static uint8_t big[1 << 20];
    SerialIo       io;
    ASSERT_EQ(serial_start(port, &io, SERIAL_WRITE, big, sizeof big), 0);
    // Nobody reads the other end: after what the line buffers, the write stalls.
    int waits = 0;
    // Each round polls, then waits up to 50 ms; a wait that returns 0 means the line takes no
    // more. The limit of 1000 rounds ends the test even if no stall comes.
    for (; waits < 1000; ++waits) {
        ASSERT_EQ(serial_poll(port, &io), 0);
        if (serial_wait(port, &io, nullptr, 50) == 0) break;
    }
    EXPECT_LT(waits, 1000);
    // Noted before the cancel, which must not reset or change the count.
    size_t done = io.done;
    EXPECT_GT(done, 0u);
    EXPECT_LT(done, sizeof big);
    serial_cancel(port, &io);
    EXPECT_EQ(io.done, done);
    EXPECT_FALSE(io.in_flight);
}

// A device the user may not open says which group grants it and how to join;
// one that no group grants (mode 0000) has no such advice. Returns what went
// wrong, empty when all is right. Root opens everything: run as another user.
static std::string check_permission_advice() {
    const std::string path = std::string("/tmp/qv16denied.") + std::to_string(getpid());
    int               fd   = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return "cannot create " + path;
    close(fd);
    // The owner's bits alone decide for the owner, even one who is in the group, so with mode 0060
    // the open is denied while the group bits still give the advice something to name.
    chmod(path.c_str(), 0060);   // the group may, the owner may not
    std::string wrong;
    if (serial_open(path.c_str()) != nullptr) wrong += "the open succeeded; ";
    // Kept at once, because it is needed again for the mode 0000 check after other calls have run.
    const int    code        = serial_last_error();
    const group* g           = getgrgid(getegid());
    char         advice[512] = "";
    if (serial_permission_advice(code, path.c_str(), advice, sizeof advice) != 0 || !g)
        wrong += "no advice; ";
    else if (std::string(advice) != "permission denied: " + path + " belongs to group " + g->gr_name +
                                        "; add the user to it (usermod -aG " + g->gr_name + " USER) and log in again")
        wrong += std::string("advice \"") + advice + "\"; ";
    // File and mode are unchanged here; the error code alone must rule the advice out.
    if (serial_permission_advice(ENOENT, path.c_str(), advice, sizeof advice) != -1) wrong += "advice for ENOENT; ";
    chmod(path.c_str(), 0000);
    if (serial_permission_advice(code, path.c_str(), advice, sizeof advice) != -1) wrong += "advice for mode 0000; ";
    unlink(path.c_str());
    return wrong;
}

TEST(SerialOpen, PermissionDeniedNamesTheOwningGroup) {
    if (geteuid() != 0) {
        EXPECT_EQ(check_permission_advice(), "");
        return;
    }
    const gid_t user = 65534;   // nobody, in its own group
    // Giving up root cannot be undone, so a child does it and the other tests keep their rights.
    pid_t       pid  = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The user changes last: once root is gone, the groups can no longer be set. Status 2
        // tells the parent that the switch failed, apart from 1 for wrong advice.
        if (setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0) _exit(2);
        std::string wrong = check_permission_advice();
        if (!wrong.empty()) fprintf(stderr, "%s\n", wrong.c_str());
        // A failed expectation in the child would not reach the parent's results, so the verdict
        // travels as the exit status; _exit also skips the exit handlers and buffered output
        // copied from the parent.
        _exit(wrong.empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "cannot become user 65534";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
