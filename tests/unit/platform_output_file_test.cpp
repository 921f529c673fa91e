// Output files on this system: which kinds of file are refused, the hold of a
// log kept open (a second open is refused until the first is closed), and a
// whole file that takes the old one's place only when it is kept.
#include "platform/output_file.h"
#include "tests/unit/test_os.h"
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

static std::string contents(const std::string& path) {
    std::ifstream     in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

static void put(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

static std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    return names;
}

class OutputFile : public ::testing::Test {
protected:
    void SetUp() override {
        folder = test_temp_folder("qv16out");
        ASSERT_FALSE(folder.empty());
    }
    void TearDown() override {
        std::error_code e;
        fs::remove_all(folder, e);
    }
    std::string at(const char* name) const { return (fs::path(folder) / name).string(); }
    std::string folder;
};

TEST_F(OutputFile, OnlyRegularFilesAndCharacterDevicesAreTaken) {
    put(at("plain"), "x");
    fs::create_directory(at("sub"));
    struct Case {
        std::string path;
        bool        refused;
    };
    std::vector<Case> cases = {
        {at("plain"), false}, {at("missing"), false}, {test_null_device(), false}, {at("sub"), true}};
    if (test_make_fifo(at("fifo"))) cases.push_back({at("fifo"), true});
    // A named pipe of Windows, known by its name (opening it would connect to a server).
    if (std::string(test_null_device()) == "NUL") cases.push_back({"\\\\.\\pipe\\qv16-no-such-pipe", true});
    for (const Case& c : cases) {
        EXPECT_EQ(output_path_refused(c.path.c_str()), c.refused) << c.path;
        int   status = OUTPUT_FAILED;
        FILE* f      = output_open_log(c.path.c_str(), true, &status);   // never waits on a FIFO
        EXPECT_EQ(f != nullptr, !c.refused) << c.path;
        if (c.refused) {
            EXPECT_EQ(status, OUTPUT_NOT_REGULAR) << c.path;
        }
        if (f) fclose(f);
    }
    EXPECT_STREQ(output_kind_text(at("sub").c_str()), "a folder");
}

TEST_F(OutputFile, AHeldLogIsEmptiedAppendedToAndRefusedToASecondOpener) {
    std::string path = at("pf.log");
    put(path, "an earlier run\n");
    int   status = OUTPUT_FAILED;
    FILE* first  = output_open_log(path.c_str(), true, &status);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(status, OUTPUT_OPENED);
    EXPECT_EQ(contents(path), "");   // emptied once held
    fputs("PASS\n", first);
    fflush(first);

    FILE* second = output_open_log(path.c_str(), true, &status);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(status, OUTPUT_HELD);
    EXPECT_EQ(contents(path), "PASS\n");   // the refused open changed nothing

    // A device serves any number of holders.
    FILE* null_a = output_open_log(test_null_device(), true, &status);
    FILE* null_b = output_open_log(test_null_device(), true, &status);
    EXPECT_NE(null_a, nullptr);
    EXPECT_NE(null_b, nullptr);
    if (null_a) fclose(null_a);
    if (null_b) fclose(null_b);

    fputs("FAIL\n", first);
    fclose(first);
    EXPECT_EQ(contents(path), "PASS\nFAIL\n");
    FILE* again = output_open_log(path.c_str(), true, &status);   // free once closed
    ASSERT_NE(again, nullptr);
    fclose(again);

    // Without a hold the file is appended to and not emptied.
    put(path, "kept\n");
    FILE* log = output_open_log(path.c_str(), false, &status);
    ASSERT_NE(log, nullptr);
    fputs("more\n", log);
    fclose(log);
    EXPECT_EQ(contents(path), "kept\nmore\n");
}

TEST_F(OutputFile, AWholeFileReplacesTheOldOneOnlyWhenKept) {
    std::string path = at("out.hex");
    put(path, "old\n");
    struct Case {
        bool        keep;
        std::string after;
    };
    for (const Case& c : {Case{false, "old\n"}, Case{true, "new\n"}}) {
        int   status = OUTPUT_FAILED;
        FILE* f      = output_replace_begin(path.c_str(), &status);
        ASSERT_NE(f, nullptr);
        fputs("new\n", f);
        fflush(f);
        EXPECT_EQ(contents(path), "old\n");   // nothing changes while it is written
        EXPECT_EQ(output_replace_end(f, c.keep), c.keep ? 0 : -1);
        EXPECT_EQ(contents(path), c.after) << c.keep;
        EXPECT_EQ(names_in(folder), std::vector<std::string>{"out.hex"}) << "a temporary file was left";
    }

    int status = OUTPUT_FAILED;
    EXPECT_EQ(output_replace_begin(at("nowhere/out.hex").c_str(), &status), nullptr);
    EXPECT_EQ(status, OUTPUT_FAILED);
    EXPECT_EQ(output_replace_begin(folder.c_str(), &status), nullptr);
    EXPECT_EQ(status, OUTPUT_NOT_REGULAR);
    FILE* device = output_replace_begin(test_null_device(), &status);   // written in place
    ASSERT_NE(device, nullptr);
    fputs("gone\n", device);
    EXPECT_EQ(output_replace_end(device, true), 0);
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"out.hex"});
}

// A folder takes the target's place while the file is written: the rename
// fails, the temporary is removed and the folder stays.
TEST_F(OutputFile, AWholeFileThatCannotTakeItsPlaceLeavesNoTemporary) {
    std::string path   = at("out.hex");
    int         status = OUTPUT_FAILED;
    FILE*       f      = output_replace_begin(path.c_str(), &status);
    ASSERT_NE(f, nullptr);
    fputs("new\n", f);
    fs::create_directory(path);
    put(at("out.hex/inside"), "x");
    EXPECT_EQ(output_replace_end(f, true), -1);
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"out.hex"}) << "a temporary file was left";
    EXPECT_EQ(contents(at("out.hex/inside")), "x");
}
