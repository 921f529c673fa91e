// Line input at an interactive prompt: line editing, a history kept in a file
// in the user's home and Tab completion where the system has a line editor
// (libedit on POSIX), plain reading of the terminal otherwise. Either way a
// Ctrl-C while a line is typed abandons it. Only for a terminal: scripts,
// pipes and redirected input never come through here.
#pragma once
#include <cstddef>

constexpr int LINE_EDITOR_EOF         = -1;   // end of input (Ctrl-D on an empty line)
constexpr int LINE_EDITOR_INTERRUPTED = -2;   // Ctrl-C abandoned the line (it stays pending)

// What Tab does: deletes `erase` characters before the cursor and inserts
// `insert` there; when both are empty, lists the candidates below the line
// (in columns, when they do not fit on one line). Candidate texts live in the
// command table or in `pool`.
constexpr int    COMPLETION_MAX  = 256;
constexpr size_t COMPLETION_POOL = 16384;
struct LineCompletion {
    char        insert[512];                  // text to insert at the cursor (may be empty)
    int         erase;                        // characters before the cursor to delete first
    const char* candidates[COMPLETION_MAX];   // shown below the line when nothing is inserted
    int         count;
    char        pool[COMPLETION_POOL];   // room for candidate texts that are made up
    size_t      pool_used;
};
// Fills `out` for the text from the start of the line up to the cursor.
typedef void (*LineCompleter)(const char* before_cursor, LineCompletion* out);

// Opens the editor on standard input and output. `history_name` is a file in
// the user's home; at most `history_lines` distinct lines are kept in it.
// `completer` may be null. Always succeeds (without a line editor it reads plainly).
void line_editor_open(const char* history_name, int history_lines, LineCompleter completer);
// True when lines are edited (history and completion work), false when read plainly.
bool line_editor_editing();
// Shows `prompt` and reads a line into `line` (`size` bytes), without its line
// end. A line longer than size - 1 comes in pieces of size - 1 characters, the
// later ones without a prompt. Returns the length, LINE_EDITOR_EOF or
// LINE_EDITOR_INTERRUPTED.
int line_editor_read(const char* prompt, char* line, size_t size);
// Saves the history and gives the terminal back as it was.
void line_editor_close();
