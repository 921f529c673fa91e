// Tab at the prompt: what complete_prompt_line inserts for the text before
// the cursor, or which command or file names it lists when nothing can be added.
#include "console/console.h"
#include "platform/line_editor.h"
#include <filesystem>
#include <fstream>
#include <random>
#include <gtest/gtest.h>
#include <string>

namespace {

struct CompletionCase {
    const char* typed;
    const char* insert;   // what Tab adds
    const char* listed;   // the names shown, blank-separated ("" for none)
};

// clang-format off
const CompletionCase CASES[] = {
    // typed        insert   listed
    {"pri",         "nt ",   ""},                                       // one name: completed with a blank
    {"  pri",       "nt ",   ""},                                       // blanks before the name
    {"quit",        " ",     ""},                                       // a whole name gets its blank
    {"era",         "se_",   ""},                                       // as far as all candidates agree
    {"rm",          "",      "rmab rmem rmemb"},                        // nothing to add: listed
    {"rmem",        "",      "rmem rmemb"},
    {"erase_m",     "",      "erase_main erase_mpage"},
    {"pfl_o",       "",      "pfl_off pfl_on"},                         // sorted
    {"zz",          "",      ""},                                       // no such name
    {"print x",     "",      ""},                                       // arguments are not completed
    {"category",    "",      ""},                                       // the table's section rows are no commands
};
// clang-format on

std::string listed(const LineCompletion& c) {
    std::string names;
    for (int i = 0; i < c.count && c.insert[0] == '\0' && c.erase == 0; i++)
        names += (names.empty() ? "" : " ") + std::string(c.candidates[i]);
    return c.count > 1 ? names : "";
}

TEST(CommandCompletion, InsertsWhatAllCandidatesShareOrListsThem) {
    for (const CompletionCase& t : CASES) {
        LineCompletion c;
        complete_prompt_line(t.typed, &c);
        EXPECT_STREQ(c.insert, t.insert) << "typed \"" << t.typed << "\"";
        EXPECT_EQ(listed(c), t.listed) << "typed \"" << t.typed << "\"";
    }
}

TEST(CommandCompletion, EmptyLineListsEveryCommandOnce) {
    LineCompletion c;
    complete_prompt_line("", &c);
    EXPECT_STREQ(c.insert, "");
    ASSERT_GT(c.count, 40);
    for (int i = 0; i + 1 < c.count; i++)
        EXPECT_LT(std::string(c.candidates[i]), c.candidates[i + 1]) << "sorted, once";
}

struct FileCase {
    const char* typed;
    const char* insert;
    int         erase;
    const char* listed;
};

// A folder of program files: fw.hex, "fw two.hex", "my dir/a.hex", sub/x.txt, .hidden.
class FileCompletion : public testing::Test {
protected:
    std::filesystem::path saved = std::filesystem::current_path();
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("qv16complete." + std::to_string(std::random_device{}()));

    void SetUp() override {
        std::filesystem::create_directories(dir / "sub");
        std::filesystem::create_directories(dir / "my dir");
        for (const char* name : {"fw.hex", "fw two.hex", "my dir/a.hex", "sub/x.txt", ".hidden"})
            std::ofstream(dir / name) << "x";
        std::filesystem::current_path(dir);
    }
    void TearDown() override {
        std::filesystem::current_path(saved);
        std::filesystem::remove_all(dir);
    }
};

TEST_F(FileCompletion, CompletesTheFileWordOfFileCommands) {
    // clang-format off
    const FileCase cases[] = {
        // typed                        insert           erase  listed
        {"prog_file fw.",               "hex ",          0,     ""},            // one file: the name and a blank
        {"prog_file fw",                "",              0,     "fw two.hex fw.hex"},
        {"prog_file fw ",               "",              0,     ""},            // past the file word
        {"verify_file s",               "ub/",           0,     ""},            // a folder: its slash, no blank
        {"program fw.",                 "hex ",          0,     ""},
        {"source sub/",                 "x.txt ",        0,     ""},
        {"prog_file fw\" t",            "wo.hex\" ",     0,     ""},            // inside quotes: closed after
        {"prog_file fw t",              "",              0,     ""},            // "t" is the command's second word
        {"prog_file fw\\ t",            "",              0,     ""},
        {"prog_file my",                "\"my dir/",     2,     ""},            // a blank: the word is quoted
        {"prog_file \"my dir/",         "a.hex\" ",      0,     ""},
        {"read_file 8000 10 f",         "w",             0,     ""},
        {"read_file 8000 f",            "",              0,     ""},            // no file word there
        {"log_file .h",                 "idden ",        0,     ""},            // hidden ones when asked for
        {"pfl_file ",                   "",              0,     "fw two.hex fw.hex my dir/ sub/"},
        {"open s",                      "",              0,     ""},            // a port name is no file
        {"prog_file zz",                "",              0,     ""},
    };
    // clang-format on
    for (const FileCase& t : cases) {
        LineCompletion c;
        complete_prompt_line(t.typed, &c);
        EXPECT_STREQ(c.insert, t.insert) << "typed \"" << t.typed << "\"";
        EXPECT_EQ(c.erase, t.erase) << "typed \"" << t.typed << "\"";
        EXPECT_EQ(listed(c), t.listed) << "typed \"" << t.typed << "\"";
    }
}

}   // namespace
