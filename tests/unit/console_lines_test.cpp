// Reading and preparing command lines: pieces of at most 255 bytes, line ends,
// any byte (NUL, CR, control characters), comments, tabs and word splitting.
#include "console/console.h"
#include "diag/diagnostics.h"
#include "tests/unit/test_os.h"
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// Reads until read_line_piece gives a negative length. Every piece passes the bounds checks on the
// way, so each case that uses this helper also tests for writes past the buffer.
std::vector<std::string> pieces_of(const std::string& input) {
    FILE*                    in = test_memory_stream(input);
    std::vector<std::string> pieces;
    if (!in) return pieces;
    char line[LINE_SIZE + 8];
    // The buffer is eight bytes longer than the reader may use. Those bytes hold 'G' and are
    // compared after every read, so a write past LINE_SIZE shows up at the piece that caused it.
    memset(line, 'G', sizeof line);   // guard bytes beyond the line buffer
    int length;
    while ((length = read_line_piece(in, line)) >= 0) {
        EXPECT_LE(length, LINE_SIZE - 1);
        EXPECT_EQ(line[length], '\0');
        EXPECT_EQ(std::string(line + LINE_SIZE, 8), std::string(8, 'G'));
        // Built from pointer and length, since a piece may hold NUL bytes that would end a C
        // string early.
        pieces.emplace_back(line, length);
    }
    fclose(in);
    return pieces;
}

struct PieceCase {
    const char*              label;
    std::string              input;
    std::vector<std::string> pieces;
};

// The line end counts towards the 255 bytes. 254 characters and CR LF fit, as the pair shrinks to
// one "\n"; 255 characters fill the piece and leave "\n" as a piece of its own. 300 characters
// give 255 and then 45 with the "\n", and 600 without any line end give 255, 255 and 90.
TEST(ReadLinePiece, SplitsInputIntoPiecesOfAtMost255Bytes) {
    const std::string x255(255, 'x'), x45(45, 'x'), x254(254, 'x');
    // clang-format off
    const PieceCase cases[] = {
        {"one line",                 "abc\n",                     {"abc\n"}},
        {"last line without end",    "abc\ndef",                  {"abc\n", "def"}},
        {"empty input",              "",                          {}},
        {"empty lines",              "\n\n",                      {"\n", "\n"}},
        {"CR LF is a line end",      "a\r\nb\r\n",                {"a\n", "b\n"}},
        {"lone CR is a byte",        "a\rb\n",                    {"a\rb\n"}},
        {"CR at the end of input",   "a\r",                       {"a\r"}},
        {"NUL and controls kept",    std::string("a\0b\x01\x7f\n", 6), {std::string("a\0b\x01\x7f\n", 6)}},
        {"300 characters",           x255 + x45 + "\n",           {x255, x45 + "\n"}},
        {"255 characters",           x255 + "\n",                 {x255, "\n"}},
        {"254 characters and CR LF", x254 + "\r\n",               {x254 + "\n"}},
        {"no line end at all",       std::string(600, 'y'),       {std::string(255, 'y'), std::string(255, 'y'), std::string(90, 'y')}},
    };
    // clang-format on
    for (const PieceCase& c : cases) EXPECT_EQ(pieces_of(c.input), c.pieces) << c.label;
}

struct LineCase {
    const char* label;
    std::string input;
    // each line read: its first piece, and whether it was too long
    std::vector<std::pair<std::string, bool>> lines;
};

// A line of exactly 255 characters is not too long: its line end is used up with it, so the next
// read gives "next" and not an empty line. From 256 on, the first 255 are delivered with the mark
// and the rest is dropped up to the line end. That keeps the "erase_main" behind 255 x's from
// coming back as a command line.
TEST(ReadLine, ReadsWholeLinesAndMarksThoseOverTheLimit) {
    const std::string x255(255, 'x'), x256(256, 'x');
    // clang-format off
    const LineCase cases[] = {
        {"short lines",                   "a\nb",                 {{"a\n", false}, {"b", false}}},
        {"255 characters fit",            x255 + "\nnext\n",      {{x255, false}, {"next\n", false}}},
        {"255 characters and CR LF",      x255 + "\r\nnext\n",    {{x255, false}, {"next\n", false}}},
        {"255 characters at the end",     x255,                   {{x255, false}}},
        {"256 characters are too long",   x256 + "\nnext\n",      {{x255, true}, {"next\n", false}}},
        {"tail that reads as a command",  x255 + "erase_main\nnext", {{x255, true}, {"next", false}}},
        {"1000 characters, no line end",  std::string(1000, 'y'), {{std::string(255, 'y'), true}}},
    };
    // clang-format on
    for (const LineCase& c : cases) {
        FILE* in = test_memory_stream(c.input);
        ASSERT_NE(in, nullptr);
        std::vector<std::pair<std::string, bool>> lines;
        char                                      line[LINE_SIZE];
        // Not reset between reads, so read_line has to write it each time. After the line of 256
        // characters it must go from true back to false for "next".
        bool                                      too_long = false;
        int                                       length;
        while ((length = read_line(in, line, &too_long)) >= 0) lines.emplace_back(std::string(line, length), too_long);
        fclose(in);
        EXPECT_EQ(lines, c.lines) << c.label;
    }
}

// An empty string among the words is a real, empty argument, as in print "" x, and differs from an
// empty list.
struct SplitCase {
    const char*              text;
    std::vector<std::string> words;
};

TEST(SplitWords, SplitsAtRunsOfBlanks) {
    // clang-format off
    const SplitCase cases[] = {
        {"",               {}},
        {"   ",            {}},
        {"help",           {"help"}},
        {"  rmem  1000 10  ", {"rmem", "1000", "10"}},
        {"a\x01 b\x1b",    {"a\x01", "b\x1b"}},
        // double quotes group a word with its blanks and are dropped; backslashes stay
        {"prog_file \"C:\\Users\\Jo Doe\\fw.hex\"", {"prog_file", "C:\\Users\\Jo Doe\\fw.hex"}},
        {"read_file 8000 100 \"out dir/a b.hex\"",     {"read_file", "8000", "100", "out dir/a b.hex"}},
        {"a\"b c\"d e",    {"ab cd", "e"}},
        {"print \"\" x",   {"print", "", "x"}},
        {"\"  \"",         {"  "}},
        // tabs separate like blanks; inside quotes a tab is part of the word
        {"x\t\ty\t",       {"x", "y"}},
        {"read_file 8000 4 \"a\tb.hex\"", {"read_file", "8000", "4", "a\tb.hex"}},
        // a run of quotes is read quote by quote
        {"ir \"\"\"\"",      {"ir", ""}},
        {"\"a\"\"b\" \"\"\"c\"\"\"", {"ab", "c"}},
    };
    // clang-format on
    for (const SplitCase& c : cases) {
        // split_words takes a writable pointer, so it works on a copy of the literal. The copy is
        // declared before the words and stays alive while they are compared.
        std::string text = c.text;
        char*       words[WORD_SLOTS];
        int         count = split_words(text.data(), words);
        // ASSERT, because the loop below uses the count as an index into the expected words.
        ASSERT_EQ(count, (int)c.words.size()) << "\"" << c.text << "\"";
        for (int i = 0; i < count; i++) EXPECT_EQ(words[i], c.words[i]);
        // The list ends with a null pointer, even when there are no words at all.
        EXPECT_EQ(words[count], nullptr);
    }
}

// Each of these lines has an odd number of quotes. In the last one the first two form an empty
// pair and the third stays open.
TEST(SplitWords, RefusesAnUnclosedQuote) {
    for (const char* line : {"prog_file \"a b.hex", "\"", "a \"b\" \"c", "open \"\"\""}) {
        std::string text = line;
        char*       words[WORD_SLOTS];
        EXPECT_EQ(split_words(text.data(), words), SPLIT_UNCLOSED_QUOTE) << line;
    }
}

// One slot is kept for the closing null pointer. Of w0 to w39, w30 is the last to get in; the
// others are dropped and the count is returned as usual, without an error.
TEST(SplitWords, KeepsThirtyOneWordsAndDropsTheRest) {
    std::string text;
    for (int i = 0; i < 40; i++) text += "w" + std::to_string(i) + " ";
    char* words[WORD_SLOTS];
    ASSERT_EQ(split_words(text.data(), words), WORD_SLOTS - 1);
    EXPECT_STREQ(words[30], "w30");
    EXPECT_EQ(words[31], nullptr);
}

// The piece is a std::string so that it can hold NUL bytes; the rows with one give the length
// explicitly, since the literal would otherwise end there.
struct RunCase {
    const char* label;
    std::string piece;
    std::string shown;   // what the line prints at the start level
};

const std::string NUL_REFUSED = "ERROR: the line holds a NUL byte; nothing of it is run !\n";

// The order of the checks shows in the results. A "#" in column one wins over a NUL further on, so
// that line prints nothing, while a NUL in any other line refuses all of it. Tabs outside quotes
// turn into blanks before the split, and print puts a blank after each word, hence "a b c " with
// one at the end.
TEST(RunLine, PreparesThePieceBeforeRunningIt) {
    // clang-format off
    const RunCase cases[] = {
        {"tabs become blanks",        "print a\tb\t\tc\n",   "a b c \n"},
        {"comment in column one",     "#print a\n",          ""},
        {"blank before # runs it",    " #print a\n",         "execute_command: Unknown command \"#print\" !\ndid you mean \"print\"?\n"},
        {"empty line",                "\n",                  ""},
        {"blanks and tabs only",      " \t \t\n",            ""},
        {"a NUL inside refuses it",   std::string("print a\0b\n", 10), NUL_REFUSED},
        {"a NUL first refuses it",    std::string("\0print a\n", 9), NUL_REFUSED},
        {"a NUL in a comment is comment", std::string("#print a\0b\n", 11), ""},
        {"unclosed quote refuses it", "print \"a b\n",          "ERROR: a double quote is not closed; the line is not run !\n"},
        {"quotes keep blanks",        "print \"a  b\"\n",        "a  b \n"},
        {"quotes keep tabs",          "print \"a\tb\"\n",        "a\tb \n"},
    };
    // clang-format on
    for (const RunCase& c : cases) {
        char line[LINE_SIZE];
        // Copied by size, as a string copy would stop at a NUL. No terminator is added, so
        // run_line has to go by the length it is given.
        memcpy(line, c.piece.data(), c.piece.size());
        // The capture encloses just the one call, and has to be fetched before the next row starts
        // another.
        CaptureStderr();
        run_line(line, (int)c.piece.size());
        EXPECT_EQ(GetCapturedStderr(), c.shown) << c.label;
    }
}

TEST(RunLine, ALineTooLongFailsWholeUnlessItIsAComment) {
    struct TooLong {
        std::string piece;
        std::string shown;
    };
    // Both pieces are 255 characters long, 6 + 249 and 1 + 254, the most that read_line delivers
    // of a line over the limit.
    const TooLong cases[] = {
        {"print " + std::string(249, 'a'),
         "ERROR: the line is longer than 255 characters; nothing of it is run !\n"},
        {"#" + std::string(254, 'c'), ""},
    };
    for (const TooLong& c : cases) {
        char line[LINE_SIZE];
        memcpy(line, c.piece.data(), c.piece.size());
        CaptureStderr();
        // The third argument is the mark that read_line sets. The comment check comes before it,
        // so an overlong comment passes without a message.
        run_line(line, (int)c.piece.size(), true);
        EXPECT_EQ(GetCapturedStderr(), c.shown);
    }
}

}   // namespace
