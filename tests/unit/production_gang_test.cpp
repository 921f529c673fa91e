// The gang's reading of a station's board record (the serial of the right
// station's board record, and nothing from any other record or a broken
// line), its station copies of scripts, whose relative counter files
// point at the one original, and the files a script writes, which no station
// may be given from an earlier run.
#include "production/production.h"
#include <gtest/gtest.h>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

// Three functions that work on text are run through tables: gang_board_serial reads one record
// line, gang_shared_counters rewrites a script in place and gang_written_files lists names from a
// script. Each table row holds the input and the expected outcome, and the failure message prints
// the input so that the row can be told. No test touches a file on disk: folders such as /line are
// only text to build paths from. Buffers, strings and vectors are made anew for each row, so no
// row sees the result of another.
struct SerialCase {
    const char* line;
    int         found;
    const char* serial;
};

// Station "2" throughout.
static const SerialCase cases[] = {
    // line                                                                            found serial
    {R"({"event": "board", "station": "2", "serial": 4097, "verdict": "PASS"})",          1, "4097"},
    {R"({"event":"board","station":"2","serial":"0x1001"})",                              1, "0x1001"},
    {R"({"time": "x", "serial": null, "station": "2", "event": "board"})",                1, ""},
    {R"({"event": "board", "station": "2", "verdict": "FAIL"})",                          1, ""},
    {R"({"event": "board", "station": "2", "x": {"a": [1, "}"]}, "serial": 7})",          1, "7"},
    {R"({"event": "board", "station": "2", "error": "say \"serial\": 9", "serial": 8})",  1, "8"},
    {R"({"event": "board", "station": "12", "serial": 4097})",                            0, ""},
    {R"({"event": "command", "station": "2", "serial": 4097})",                           0, ""},
    {R"({"event": "board", "station": 2, "serial": 4097})",                               0, ""},
    {R"({"event": "board", "station": "2", "serial": 4097)",                              0, ""},
    {R"({"event": "board", "station": "2", "serial": })",                                 0, ""},
    {R"(not a record)",                                                                   0, ""},
    {R"()",                                                                               0, ""},
    {R"({"event": "board", "station": "2)",                                               0, ""},
};

TEST(GangRecords, SerialOfTheStationsBoardRecordOnly) {
    for (const SerialCase& c : cases) {
        char serial[64] = "untouched";
        int  found      = gang_board_serial(c.line, "2", serial, sizeof serial);
        EXPECT_EQ(found, c.found) << c.line;
        // The buffer is compared only after an expected match; what it holds after a refused line
        // is left open by this test.
        if (c.found) {
            EXPECT_STREQ(serial, c.serial) << c.line;
        }
    }
}

TEST(GangRecords, LongSerialIsCutToTheBuffer) {
    // The size passed counts the terminating zero, so four bytes keep three digits of 123456 and
    // the call still reports a match.
    char serial[4];
    ASSERT_EQ(gang_board_serial(R"({"event": "board", "station": "2", "serial": 123456})", "2", serial, sizeof serial), 1);
    EXPECT_STREQ(serial, "123");
}

// The number in changed serves twice: as the expected return value and as the expected length of
// the counters list. Rows with 0 must give back their text byte for byte, including line ends and
// tabs.
struct CounterCase {
    const char* text;
    int         changed;
    const char* result;
};

// The original script's folder is /line throughout; <NAME> in a result is
// NAME in that folder, as the system writes a path.
static const CounterCase counter_cases[] = {
    // text                                             changed  result
    {"serial_file counter.txt\n",                             1, "serial_file <counter.txt>\n"},
    {"open sim\r\n  serial_file\tsub/c.txt\r\nident\r\n",     1, "open sim\r\n  serial_file\t<sub/c.txt>\r\nident\r\n"},
    {"serial_file \"my counter\"\n",                          1, "serial_file \"<my counter>\"\n"},
    {"serial_file c.txt",                                     1, "serial_file <c.txt>"},
    {"serial_file /var/lib/line/next\n",                      0, "serial_file /var/lib/line/next\n"},
    {"#serial_file counter.txt\n",                            0, "#serial_file counter.txt\n"},
    {"serial_filex counter.txt\nprint serial_file c\n",       0, "serial_filex counter.txt\nprint serial_file c\n"},
    {"serial_file\n",                                         0, "serial_file\n"},
    {"serial_file \"unclosed\n",                              0, "serial_file \"unclosed\n"},
    {"serial_file a\nserial_file b\n",                        2, "serial_file <a>\nserial_file <b>\n"},
};

// A result with each <NAME> replaced by the path of NAME in /line.
static std::string in_line_folder(const char* result) {
    // Builds the expected text with the same path rules as the platform, so the table needs no
    // separate rows for another separator. For "serial_file <sub/c.txt>\n" the part in brackets
    // becomes /line/sub/c.txt where the separator is a slash, and the rest is copied as it stands.
    std::string out;
    for (const char* p = result; *p; ++p) {
        // A '<' with no '>' after it gives a null end and is copied like any other character.
        const char* end = *p == '<' ? std::strchr(p, '>') : nullptr;
        if (!end) {
            out.push_back(*p);
            continue;
        }
        out += (std::filesystem::path("/line") / std::string(p + 1, end)).lexically_normal().string();
        // Stops on the '>' itself, and the loop's ++p then steps over it; going one further would
        // lose the character after the bracket, often the newline.
        p = end;
    }
    return out;
}

TEST(GangCounters, RelativeCounterFilesPointAtTheOriginal) {
    for (const CounterCase& c : counter_cases) {
        // A copy, because the function edits the string it is given and the table row must stay as
        // it is for the messages.
        std::string              text = c.text;
        std::vector<std::string> counters;
        EXPECT_EQ(gang_shared_counters(&text, "/line", &counters), c.changed) << c.text;
        EXPECT_EQ(text, in_line_folder(c.result)) << c.text;
        // One entry per rewritten line: the row with counters a and b returns 2 and lists two. A
        // path that is already absolute is not rewritten and adds no entry.
        EXPECT_EQ(int(counters.size()), c.changed) << c.text;
    }
}

TEST(GangCounters, LineTooLongWithTheFullPathIsRefused) {
    // The folder has 241 characters, so the rewritten line would have 12 + 241 + 12 = 265 before
    // its newline. The refusal is -1, which a caller can tell from 0, the result for a script with
    // nothing to rewrite.
    std::string              folder = "/" + std::string(240, 'd');
    std::string              text   = "serial_file counter.txt\n";
    std::vector<std::string> counters;
    EXPECT_EQ(gang_shared_counters(&text, folder, &counters), -1);
}

// An empty written string stands for an empty list, as for commented-out commands or a read_file
// without a file name.
struct WrittenCase {
    const char* text;
    const char* written;   // the names found, joined by "|"
};

// A serial_file line yields two names, the counter's with .lock and with .tmp added, and not the
// counter itself. Commands that only read a file, such as prog_file and verify_file, yield none,
// and a command word counts only at the start of its line, after blanks.
static const WrittenCase written_cases[] = {
    // script text                                                   names written
    {"read_file 8000 100 out.hex\n",                                  "out.hex"},
    {"read_file 8000 100 \"read back.hex\"\r\n",                      "read back.hex"},
    {"pfl_file line.pfl\nlog_file run.log\npfl_on\n",                 "line.pfl|run.log"},
    {"\tserial_file  counter.txt\n",                                   "counter.txt.lock|counter.txt.tmp"},
    {"serial_file \"/srv/line/serial.txt\"",                           "/srv/line/serial.txt.lock|/srv/line/serial.txt.tmp"},
    {"# read_file 8000 100 old.hex\n#pfl_file x.pfl\n",               ""},
    {"read_file 8000 100\nprog_file blink.hex\nverify_file b.hex\n",  ""},
    {"read_filex 8000 100 a.hex\nprint read_file 1 2 b.hex\n",        ""},
};

TEST(GangWrittenFiles, TheFilesOfReadFileLogsAndCounterLocks) {
    for (const WrittenCase& c : written_cases) {
        std::vector<std::string> written;
        gang_written_files(c.text, &written);
        std::string joined;
        // The bar goes in only once joined holds something, so one name stays bare and two become
        // "line.pfl|run.log". The comparison therefore also checks the order of the names.
        for (const std::string& w : written) joined += (joined.empty() ? "" : "|") + w;
        EXPECT_EQ(joined, c.written) << c.text;
    }
}
