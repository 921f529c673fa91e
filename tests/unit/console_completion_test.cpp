// Tab at the prompt: what complete_command_name inserts for the text before
// the cursor, or which command names it lists when nothing can be added.
#include "console/console.h"
#include "platform/line_editor.h"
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
    {"pfl_o",       "",      "pfl_on pfl_off"},
    {"zz",          "",      ""},                                       // no such name
    {"print x",     "",      ""},                                       // arguments are not completed
    {"category",    "",      ""},                                       // the table's section rows are no commands
};
// clang-format on

std::string listed(const LineCompletion& c) {
    std::string names;
    for (int i = 0; i < c.count && c.insert[0] == '\0'; i++)
        names += (names.empty() ? "" : " ") + std::string(c.candidates[i]);
    return c.count > 1 ? names : "";
}

TEST(CommandCompletion, InsertsWhatAllCandidatesShareOrListsThem) {
    for (const CompletionCase& t : CASES) {
        LineCompletion c;
        complete_command_name(t.typed, &c);
        EXPECT_STREQ(c.insert, t.insert) << "typed \"" << t.typed << "\"";
        EXPECT_EQ(listed(c), t.listed) << "typed \"" << t.typed << "\"";
    }
}

TEST(CommandCompletion, EmptyLineListsEveryCommandOnce) {
    LineCompletion c;
    complete_command_name("", &c);
    EXPECT_STREQ(c.insert, "");
    ASSERT_GT(c.count, 40);
    for (int i = 0; i < c.count; i++)
        for (int j = i + 1; j < c.count; j++) EXPECT_STRNE(c.candidates[i], c.candidates[j]);
}

}   // namespace
