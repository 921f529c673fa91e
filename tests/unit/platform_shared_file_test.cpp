// Files shared by several runs at once: whole-line appends from many writers,
// each with its own open file as separate processes have, never lose, split or
// mix a line; the exclusive lock lets one holder at a time read and replace a
// counter, so no increment is lost; a replacement leaves the old or the new
// contents, and a stale temporary file from a killed run does not matter.
// A wait for a held lock ends when its time is up or a request to stop
// comes, having taken and written nothing; a counter is replaced where its
// symbolic link leads, and one with a second hard link or that may not be
// written is refused.
#include "platform/shared_file.h"
#include "platform/interrupt.h"
#include "tests/unit/test_os.h"
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string read_file(const std::string& path) {
    std::ifstream     in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

constexpr int WRITERS = 6, LINES_EACH = 300;

TEST(AppendFile, WholeLinesOfSixWritersAtOnceAreAllThereUnmixed) {
    std::string path = test_temp_folder("append") + "/records.jsonl";
    {
        std::ofstream(path, std::ios::binary) << "kept\n";   // never truncated
    }
    std::vector<std::thread> writers;
    for (int w = 0; w < WRITERS; w++) {
        writers.emplace_back([&path, w] {
            AppendFile* file = append_file_open(path.c_str());
            ASSERT_NE(file, nullptr);
            for (int i = 0; i < LINES_EACH; i++) {
                // Long lines: more than one write's worth on a pipe-sized buffer.
                std::string line = "writer " + std::to_string(w) + " line " + std::to_string(i) + " " +
                                   std::string(5000 + i, char('a' + w)) + "\n";
                ASSERT_EQ(append_file_write(file, line.data(), line.size(), LOCK_WAIT_ENDLESS), 0);
            }
            append_file_close(file);
        });
    }
    for (auto& t : writers) t.join();
    std::istringstream lines(read_file(path));
    std::string        line;
    std::getline(lines, line);
    EXPECT_EQ(line, "kept");
    std::map<int, int> next_of;   // each writer's lines arrive whole and in its order
    int                count = 0;
    while (std::getline(lines, line)) {
        int w = -1, i = -1;
        ASSERT_EQ(sscanf(line.c_str(), "writer %d line %d", &w, &i), 2) << line.substr(0, 40);
        ASSERT_TRUE(w >= 0 && w < WRITERS);
        EXPECT_EQ(i, next_of[w]++);
        std::string tail = line.substr(line.rfind(' ') + 1);
        EXPECT_EQ(tail, std::string(5000 + i, char('a' + w))) << "writer " << w << " line " << i;
        count++;
    }
    EXPECT_EQ(count, WRITERS * LINES_EACH);
}

TEST(AppendFile, DoesNotOpenWhereNoFileCanBe) {
    std::string folder = test_temp_folder("append");
    EXPECT_EQ(append_file_open((folder + "/no/such/folder/x").c_str()), nullptr);
    EXPECT_EQ(append_file_open(folder.c_str()), nullptr);   // a folder
    EXPECT_EQ(append_file_write(nullptr, "x", 1, LOCK_WAIT_ENDLESS), -1);
}

// Each taker reads the number and writes the next under the lock, as
// prog_serial does; with the lock working no two get the same number.
TEST(FileLock, HoldersTakeTurnsSoNoIncrementIsLost) {
    std::string folder = test_temp_folder("counter");
    std::string path = folder + "/counter", lock_path = path + ".lock", temp = path + ".tmp";
    ASSERT_EQ(file_replace(path.c_str(), temp.c_str(), "0\n", 2), 0);
    std::vector<std::thread>      takers;
    std::vector<std::vector<int>> taken(WRITERS);
    for (int t = 0; t < WRITERS; t++) {
        takers.emplace_back([&, t] {
            for (int i = 0; i < 100; i++) {
                FileLock* lock = file_lock_take(lock_path.c_str(), LOCK_WAIT_ENDLESS);
                ASSERT_NE(lock, nullptr);
                int n = std::stoi(read_file(path));
                taken[t].push_back(n);
                std::string next = std::to_string(n + 1) + "\n";
                ASSERT_EQ(file_replace(path.c_str(), temp.c_str(), next.data(), next.size()), 0);
                file_lock_release(lock);
            }
        });
    }
    for (auto& t : takers) t.join();
    std::vector<bool> seen(WRITERS * 100, false);
    for (const auto& numbers : taken)
        for (int n : numbers) {
            ASSERT_TRUE(n >= 0 && n < WRITERS * 100) << n;
            EXPECT_FALSE(seen[n]) << n << " taken twice";
            seen[n] = true;
        }
    EXPECT_EQ(read_file(path), std::to_string(WRITERS * 100) + "\n");
}

TEST(FileReplace, ReplacesWholeOverAStaleTemporaryAndKeepsTheFileOnFailure) {
    std::string folder = test_temp_folder("replace");
    std::string path = folder + "/counter", temp = path + ".tmp";
    {
        std::ofstream(path, std::ios::binary) << "41\n";
        std::ofstream(temp, std::ios::binary) << "half a number left by a killed run, longer than the new one";
    }
    ASSERT_EQ(file_replace(path.c_str(), temp.c_str(), "42\n", 3), 0);
    EXPECT_EQ(read_file(path), "42\n");
    EXPECT_EQ(fopen(temp.c_str(), "rb"), nullptr);   // renamed away
    std::string nowhere = folder + "/no/such/folder/t";
    EXPECT_EQ(file_replace(path.c_str(), nowhere.c_str(), "43\n", 3), -1);
    EXPECT_EQ(read_file(path), "42\n");
}

// The rename itself fails (a folder with a file in it is at the path): the
// temporary is removed all the same, and the folder stays as it was.
TEST(FileReplace, ARenameThatFailsLeavesNoTemporary) {
    std::string folder = test_temp_folder("replace");
    std::string path = folder + "/taken", temp = path + ".tmp";
    std::filesystem::create_directory(path);
    std::ofstream(path + "/inside", std::ios::binary) << "x";
    EXPECT_EQ(file_replace(path.c_str(), temp.c_str(), "1\n", 2), -1);
    EXPECT_FALSE(std::filesystem::exists(temp));
    EXPECT_EQ(read_file(path + "/inside"), "x");
}

// Another holder (a second open of the lock file, as another process has):
// the wait gives up with ETIMEDOUT after its bound, and, with a request to
// stop pending, with EINTR at once, leaving the request for the caller. An
// append waits on the records file's lock alike and writes nothing then.
TEST(FileLock, WaitForAHeldLockEndsWithItsBoundOrARequest) {
    std::string folder = test_temp_folder("held");
    std::string lock_path = folder + "/counter.lock", records = folder + "/records.jsonl";
    FileLock*   held      = file_lock_take(lock_path.c_str(), LOCK_WAIT_ENDLESS);
    ASSERT_NE(held, nullptr);
    errno = 0;
    EXPECT_EQ(file_lock_take(lock_path.c_str(), 20), nullptr);
    EXPECT_EQ(errno, ETIMEDOUT);

    FileLock*   records_held = file_lock_take(records.c_str(), LOCK_WAIT_ENDLESS);
    AppendFile* file         = append_file_open(records.c_str());
    ASSERT_NE(records_held, nullptr);
    ASSERT_NE(file, nullptr);
    errno = 0;
    EXPECT_EQ(append_file_write(file, "line\n", 5, 20), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_EQ(read_file(records), "");

    interrupt_install();
    if (test_raise_interrupt()) {
        errno = 0;
        EXPECT_EQ(file_lock_take(lock_path.c_str(), LOCK_WAIT_ENDLESS), nullptr);
        EXPECT_EQ(errno, EINTR);
        errno = 0;
        EXPECT_EQ(append_file_write(file, "line\n", 5, LOCK_WAIT_ENDLESS), -1);
        EXPECT_EQ(errno, EINTR);
        EXPECT_EQ(interrupt_take_request(), INTERRUPT_USER);
        EXPECT_EQ(read_file(records), "");
    }
    file_lock_release(records_held);
    EXPECT_EQ(append_file_write(file, "line\n", 5, 20), 0);   // free again
    EXPECT_EQ(read_file(records), "line\n");
    append_file_close(file);
    file_lock_release(held);
    FileLock* again = file_lock_take(lock_path.c_str(), 20);
    EXPECT_NE(again, nullptr);
    file_lock_release(again);
}

// Where the test cannot make a symbolic link (Windows without the right to),
// the e2e case serial_counter_links follows one that the host made.
TEST(FileResolve, FollowsASymbolicLinkToTheFileItself) {
    namespace fs       = std::filesystem;
    std::string folder = test_temp_folder("resolve");
    fs::create_directory(folder + "/shared");
    std::ofstream(folder + "/shared/counter", std::ios::binary) << "800\n";
    char target[4096];
    ASSERT_EQ(file_resolve((folder + "/shared/counter").c_str(), target, sizeof target), 0);
    EXPECT_TRUE(fs::equivalent(target, folder + "/shared/counter"));
    std::string     real = target;
    std::error_code ec;
    fs::create_symlink(folder + "/shared/counter", folder + "/counter", ec);
    if (!ec) {
        ASSERT_EQ(file_resolve((folder + "/counter").c_str(), target, sizeof target), 0);
        EXPECT_EQ(std::string(target), real);
    }
    errno = 0;
    EXPECT_EQ(file_resolve((folder + "/shared/counter").c_str(), target, 4), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_EQ(file_resolve((folder + "/none").c_str(), target, sizeof target), -1);
}

TEST(FileReplaceable, RefusesASecondHardLinkAndAFileThisUserMayNotWrite) {
    namespace fs       = std::filesystem;
    std::string folder = test_temp_folder("replaceable");
    std::string path   = folder + "/counter";
    std::ofstream(path, std::ios::binary) << "800\n";
    EXPECT_EQ(file_replaceable(path.c_str()), 0);
    fs::create_hard_link(path, folder + "/other");
    errno = 0;
    EXPECT_EQ(file_replaceable(path.c_str()), -1);
    EXPECT_EQ(errno, EMLINK);
    fs::remove(folder + "/other");
    EXPECT_EQ(file_replaceable(path.c_str()), 0);
    fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    // Root writes any file (the e2e case serial_counter_links runs as another user).
    if (!test_may_write_any_file()) {
        errno = 0;
        EXPECT_EQ(file_replaceable(path.c_str()), -1);
        EXPECT_EQ(errno, EACCES);
    }
}

TEST(HostName, IsNamed) { EXPECT_STRNE(host_name(), ""); }

TEST(RunIdentity, ThirtyTwoHexDigitsNewEachTime) {
    char a[33], b[33];
    run_identity(a);
    run_identity(b);
    EXPECT_EQ(std::string(a).find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(strlen(a), 32u);
    EXPECT_STRNE(a, b);
}

}   // namespace
