// Link log: lazy creation, stamps, truncation per run, an unusable folder and a
// planted symbolic link. Each case is a run of its own, in a child process,
// so the log starts from nothing as it does when the tool starts.
#include "adapter/atm_jtag.h"
#include "adapter/gen_jtag.h"
#include "adapter/link_log.h"
#include "adapter_fake_adapter.h"
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>

// Runs `body` in a child with TMP set to `tmp`, standard error into `err`; the
// child ends as the tool does, through exit(). Returns its exit status.
static int run(const std::string& tmp, const std::function<int()>& body, std::string* err = nullptr) {
    // A folder apart from `tmp`, so captured standard error neither appears in the folder under
    // test nor depends on that folder being usable.
    TempFolder  scratch;
    std::string err_path = scratch.path + "/stderr";
    // Text still buffered at the fork would be copied into the child and written a second time
    // when std::exit flushes it.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        setenv("TMP", tmp.c_str(), 1);
        // Status 99 tells a failed redirection apart from the body's own result; 100 below stands
        // for a child that did not exit normally, such as one killed by a signal.
        if (!freopen(err_path.c_str(), "w", stderr)) _exit(99);
        // std::exit runs exit handlers and flushes stdio but destroys no automatic objects, so the
        // child's copies of `scratch` and of the caller's TempFolder are left alone and only the
        // parent's are destroyed.
        std::exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Read only after waitpid, when the child has written everything. The assignment replaces what
    // `err` held from an earlier run.
    if (err) *err = read_file(err_path);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

// The lines of a log text, their "[%08ld]: " stamps removed.
static std::vector<std::string> log_lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream        s(text);
    // A stamp is 12 characters: the bracket, eight digits and "]: ". So "[00000000]: first"
    // becomes "first", while a line that is shorter or has no leading bracket stays whole.
    for (std::string line; std::getline(s, line);)
        lines.push_back(line.size() >= 12 && line[0] == '[' ? line.substr(12) : line);
    return lines;
}

// lstat looks at the path itself, so a symbolic link counts as existing even when its target is
// missing.
static bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

TEST(LinkLog, NoFileWithoutAdapterActivity) {
    TempFolder         folder;
    const std::string& dir = folder.path;
    EXPECT_EQ(run(dir,
                  [] {
                      // Nothing here calls link_log_stamp first, unlike the cases that expect a
                      // log, so neither the print, the dump nor the generic calls without a port
                      // may create the file.
                      link_log_print(LINK_LOG_DUMP, "dump level\n");
                      const uint8_t bytes[2] = {1, 2};
                      link_log_dump(2, bytes, '>');
                      gen_jtag_shift_DR(16, 1);   // no port selected
                      gen_jtag_close();
                      return 0;
                  }),
              0);
    EXPECT_FALSE(exists(dir + "/korjtaginterface.log"));
}

TEST(LinkLog, FirstStampIsZeroAndTheNextRunTruncates) {
    TempFolder         folder;
    const std::string& dir = folder.path;
    std::string        log = dir + "/korjtaginterface.log";
    // The longer text goes first: 25 bytes, then 11. If the second run overwrote the file without
    // truncating it, the tail of the first line would remain and the whole-file comparison would
    // fail.
    for (const char* text : {"first run, a longer line\n", "second run\n"}) {
        EXPECT_EQ(run(dir,
                      [text] {
                          link_log_stamp();
                          link_log_print(LINK_LOG_TRACE, "%s", text);
                          return 0;
                      }),
                  0);
        EXPECT_EQ(read_file(log), std::string("[00000000]: ") + text);
    }
    struct stat st;
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    // Owner read and write only. A creation mode of 0666 under the common umask 022 would give
    // 0644 and fail here.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// An operation sequence against the fake adapter, its results folded into one number.
static int adapter_results(const char* path) {
    // Each step shifts the earlier results one decimal place and adds its own, so five zeros give
    // 0 and a lone failure of 7 in the IR scan gives 700.
    int      r = atm_jtag_open(path);
    uint32_t v = 0x2401;
    r          = r * 10 + atm_jtag_shift_DR(16, &v);
    // The scan replaces `v` in place, and the fake is expected to answer with the complement over
    // all 32 bits, 0xFFFFDBFE, although only 16 bits are shifted.
    r          = r * 10 + (v == ~0x2401u ? 0 : 1);
    v          = 0x83;
    r          = r * 10 + atm_jtag_shift_IR(&v, 8);
    r          = r * 10 + atm_jtag_reset_tap();
    r          = r * 10 + atm_jtag_close();
    // Reduced to 0 or 1 because an exit status keeps only the low eight bits; a sum of 256 would
    // otherwise read as success.
    return r == 0 ? 0 : 1;
}

// Keeps lines whole, for standard error, which carries no stamps. Empty text gives an empty
// vector, so comparing with a one-element vector also proves that a warning was printed.
static std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream        s(text);
    for (std::string line; std::getline(s, line);) lines.push_back(line);
    return lines;
}

static std::string unusable_warning(const std::string& path, const std::string& reason) {
    return "WARNING: link log " + path + " " + reason + "; the run goes on without a link log";
}

// Every way the folder can fail to take the log: one warning naming the path
// for the whole run, nothing written, every adapter result as with a log.
TEST(LinkLog, UnusableFolderWarnsOnceAndLeavesEveryResultUnchanged) {
    FakeAdapter fake;
    fake.start();
    TempFolder         folder;
    const std::string& dir  = folder.path;
    // Root passes ordinary permission checks, and only root can give a file away, so two of the
    // cases below depend on this.
    const bool         root = geteuid() == 0;
    struct Case {
        const char*                  what;
        std::function<std::string()> make_tmp;   // the TMP of the run; empty: not possible here
        const char*                  reason;
    };
    // clang-format off
    const Case cases[] = {
        {"missing folder", [] { return std::string("/nonexistent/folder"); },
         "cannot be written (No such file or directory)"},
        {"TMP is a file", [&] { std::ofstream(dir + "/plain") << "x"; return dir + "/plain"; },
         "cannot be written (Not a directory)"},
        {"folder not writable", [&] {
             if (root) return std::string("/sys");   // root writes any folder but these
             // Mode 0500 lets the owner list and enter the folder but not create a file in it.
             mkdir((dir + "/ro").c_str(), 0500);
             return dir + "/ro";
         }, "cannot be written (Permission denied)"},
        {"log of another user", [&] {
             std::string d = dir + "/foreign";
             mkdir(d.c_str(), 0777);
             std::ofstream(d + "/korjtaginterface.log") << "theirs\n";
             // The file is written before this check, so its content can be compared at the end
             // even when the case itself is skipped.
             if (!root || chown((d + "/korjtaginterface.log").c_str(), 65534, 65534) != 0) return std::string();
             return d;
         }, "belongs to another user"},
        {"FIFO at the path", [&] {
             std::string d = dir + "/fifo";
             mkdir(d.c_str(), 0700);
             // The FIFO has no reader. A non-blocking open for writing then fails at once with the
             // expected error, whereas a blocking one would hang the run.
             mkfifo((d + "/korjtaginterface.log").c_str(), 0600);
             return d;
         }, "cannot be written (No such device or address)"},
        {"folder at the path", [&] {
             std::string d = dir + "/folder";
             mkdir(d.c_str(), 0700);
             mkdir((d + "/korjtaginterface.log").c_str(), 0700);
             return d;
         }, "cannot be written (Is a directory)"},
    };
    // clang-format on
    // The fake's thread lives in the parent only: these children leave by _exit
    // (a leak checker at exit would take it for a thread of their own).
    std::string not_here;   // the cases that need root, run by another user
    for (const Case& c : cases) {
        // Builds the folder in the parent before the fork, so the child finds it ready.
        std::string tmp = c.make_tmp();
        if (tmp.empty()) {
            not_here += std::string(not_here.empty() ? "" : ", ") + c.what;
            continue;
        }
        std::string err;
        EXPECT_EQ(run(
                      tmp,
                      [&] {
                          int r = adapter_results(fake.path());
                          // _exit flushes no stdio buffers, so anything still held for standard
                          // error has to be written first.
                          fflush(stderr);
                          _exit(r);
                          // Not reached; it gives the lambda the int return type that `run`
                          // expects.
                          return 0;
                      },
                      &err),
                  0)
            << c.what;
        // The comparison covers the complete output, so a second warning from any of the five
        // adapter calls would fail it.
        EXPECT_EQ(lines_of(err), std::vector<std::string>{unusable_warning(tmp + "/korjtaginterface.log", c.reason)})
            << c.what;
    }
    EXPECT_EQ(read_file(dir + "/foreign/korjtaginterface.log"), "theirs\n");
    // Skipping comes last, so the cases that can run here have already been checked.
    if (!not_here.empty()) GTEST_SKIP() << "needs root (chown to another user): " << not_here;
}

TEST(LinkLog, HeldLogLeadsToAFileOfTheRunsOwn) {
    TempFolder         folder;
    const std::string& dir = folder.path;
    std::string        log = dir + "/korjtaginterface.log";
    std::ofstream(log) << "the other run's trace\n";
    // Opened without O_TRUNC, so the other run's text survives to be compared later.
    int other = open(log.c_str(), O_WRONLY);   // the other run, holding its log
    // An flock lock belongs to the open file description. The child inherits this descriptor, but
    // opening the path anew gives it a separate description, which conflicts with the lock.
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    std::string err, own;
    EXPECT_EQ(run(
                  dir,
                  [&] {
                      // The run's own file name contains its process id, which `run` does not
                      // return, so the child leaves it in a file for the parent.
                      std::ofstream(dir + "/pid") << getpid();
                      link_log_stamp();
                      link_log_print(LINK_LOG_TRACE, "first\n");
                      link_log_stamp();
                      link_log_print(LINK_LOG_TRACE, "second\n");
                      return 0;
                  },
                  &err),
              0);
    own = dir + "/korjtaginterface." + read_file(dir + "/pid") + ".log";
    EXPECT_EQ(lines_of(err),
              std::vector<std::string>{"WARNING: link log " + log + " is held by another run; this run writes " + own});
    EXPECT_EQ(read_file(log), "the other run's trace\n");
    std::string text = read_file(own);
    EXPECT_EQ(text.substr(0, 12), "[00000000]: ");
    EXPECT_EQ(log_lines_of(text), (std::vector<std::string>{"first", "second"}));
    // The child's inherited copy went when it exited, so this closes the last descriptor and
    // releases the lock.
    close(other);

    // Once the other run has ended, the next run takes korjtaginterface.log again.
    EXPECT_EQ(run(
                  dir,
                  [] {
                      link_log_stamp();
                      link_log_print(LINK_LOG_TRACE, "next run\n");
                      return 0;
                  },
                  &err),
              0);
    EXPECT_EQ(err, "");
    EXPECT_EQ(read_file(log), "[00000000]: next run\n");
}

// A run holds its file until it ends: a second run started meanwhile never
// truncates or writes into it.
TEST(LinkLog, RunHoldsItsFileUntilItEnds) {
    TempFolder         folder;
    const std::string& dir = folder.path;
    std::string        log = dir + "/korjtaginterface.log";
    // `ready` tells the parent that the first run has its log open; `go_on` lets that run continue
    // once the second has ended.
    int                ready[2], go_on[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go_on), 0);
    fflush(nullptr);
    // Forked directly because `run` waits for its child to end, and here two runs must overlap.
    pid_t first = fork();
    if (first == 0) {
        setenv("TMP", dir.c_str(), 1);
        link_log_stamp();
        link_log_print(LINK_LOG_ERROR, "first run\n");
        char c = 1;
        (void)!write(ready[1], &c, 1);
        (void)!read(go_on[0], &c, 1);   // until the second run has ended
        link_log_stamp();
        link_log_print(LINK_LOG_ERROR, "first run again\n");
        // _exit runs no exit handlers and flushes nothing, so both error-level lines must already
        // be in the file for the comparison below to hold.
        _exit(0);
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    std::string err;
    EXPECT_EQ(run(
                  dir,
                  [] {
                      link_log_stamp();
                      link_log_print(LINK_LOG_TRACE, "second run\n");
                      return 0;
                  },
                  &err),
              0);
    EXPECT_NE(err.find("is held by another run"), std::string::npos) << err;
    ASSERT_EQ(write(go_on[1], &c, 1), 1);
    int status = 0;
    waitpid(first, &status, 0);
    EXPECT_EQ(log_lines_of(read_file(log)), (std::vector<std::string>{"first run", "first run again"}));
    for (int fd : {ready[0], ready[1], go_on[0], go_on[1]}) close(fd);
}

TEST(LinkLog, StopsOnceAtItsBound) {
    TempFolder         folder;
    const std::string& dir = folder.path;
    std::string        log = dir + "/korjtaginterface.log";
    std::string        err;
    // Set in the parent and inherited through the fork; removed after the run so later cases do
    // not see it.
    setenv("JTAG_LINK_LOG_MAX", "4K", 1);
    EXPECT_EQ(run(
                  dir,
                  [] {
                      static const char LINE[] = "atm_jtag_shift_DR entered: 16, 4660\n";
                      // Each turn offers at least 63 bytes: a 12-byte stamp, 15 for the two-part
                      // line and 36 for LINE. Two hundred turns make over 12000, about three times
                      // the bound.
                      for (int i = 0; i < 200; ++i) {
                          link_log_stamp();
                          link_log_print(LINK_LOG_TRACE, "line %d: ", i);
                          link_log_print(LINK_LOG_TRACE, "traced\n");
                          link_log_line(LINK_LOG_TRACE, LINE, sizeof LINE - 1);
                      }
                      link_log_flush();
                      return 0;
                  },
                  &err),
              0);
    unsetenv("JTAG_LINK_LOG_MAX");
    EXPECT_EQ(err, "");
    std::string text = read_file(log);
    EXPECT_LE(text.size(), 4096u);
    // The lower limit shows that the log filled nearly to its bound instead of stopping early.
    EXPECT_GT(text.size(), 3500u);
    std::vector<std::string> lines = log_lines_of(text);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Link log stopped at its bound of 4096 bytes (JTAG_LINK_LOG_MAX).");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), lines.back()), 1);
    // Checked separately because std::getline gives the same last line with or without its
    // newline.
    EXPECT_EQ(text.back(), '\n');
}

TEST(LinkLog, SizeSetting) {
    struct Case {
        const char* text;
        // -1 marks refused text. Accepted sizes run from 1024 to 1024G, 2 to the power 40, so the
        // table tries 1023 and 1025G just outside, and a number too large for 64 bits.
        int64_t     bytes;
    };
    // clang-format off
    const Case cases[] = {
        {"1024", 1024},        {"1K", 1024},      {"1k", 1024},
        {"64M", 64ll << 20},   {"3g", 3ll << 30}, {"1024G", 1ll << 40},
        {"1023", -1},          {"0", -1},         {"", -1},
        {"-5M", -1},           {"12MB", -1},      {"M", -1},
        {" 1M", -1},           {"1025G", -1},     {"99999999999999999999", -1},
        {"1.5M", -1},
    };
    // clang-format on
    for (const Case& c : cases) EXPECT_EQ(link_log_parse_size(c.text), c.bytes) << c.text;
    EXPECT_EQ(link_log_parse_size(nullptr), -1);
}

TEST(LinkLog, BadSizeSettingIsReportedOnceAndTheDefaultHolds) {
    TempFolder  folder;
    std::string err;
    // The setting contains a raw escape character, which the warning must show as the four
    // characters \x1b so that a terminal does not act on it.
    setenv("JTAG_LINK_LOG_MAX", "lots\x1b[2J", 1);
    EXPECT_EQ(run(
                  folder.path,
                  [] {
                      for (int i = 0; i < 3; ++i) {
                          link_log_stamp();
                          link_log_print(LINK_LOG_TRACE, "trace\n");
                      }
                      return 0;
                  },
                  &err),
              0);
    unsetenv("JTAG_LINK_LOG_MAX");
    // Three stamped prints give one warning. The default bound it names is 64 times 1024 times
    // 1024 bytes.
    EXPECT_EQ(lines_of(err),
              std::vector<std::string>{"WARNING: JTAG_LINK_LOG_MAX=lots\\x1b[2J is no size from 1K to 1024G; "
                                       "the link log is bounded at 67108864 bytes"});
    EXPECT_EQ(log_lines_of(read_file(folder.path + "/korjtaginterface.log")),
              (std::vector<std::string>{"trace", "trace", "trace"}));
}

TEST(LinkLog, PlantedSymbolicLinkIsNotFollowed) {
    TempFolder         folder;
    const std::string& dir    = folder.path;
    std::string        target = dir + "/precious";
    { std::ofstream(target) << "keep me\n"; }
    // The link sits where the log would be created, so an open that followed it would truncate or
    // write the target.
    ASSERT_EQ(symlink(target.c_str(), (dir + "/korjtaginterface.log").c_str()), 0);
    std::string err;
    EXPECT_EQ(run(
                  dir,
                  [] {
                      link_log_stamp();
                      link_log_print(LINK_LOG_TRACE, "trace\n");
                      return 0;
                  },
                  &err),
              0);
    EXPECT_EQ(read_file(target), "keep me\n");
    // This is the system's text for ELOOP, which an open with O_NOFOLLOW gives when the last path
    // component is a symbolic link.
    EXPECT_NE(err.find("Too many levels of symbolic links"), std::string::npos) << err;
}
