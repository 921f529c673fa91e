// Plain reading of the terminal on standard input, shared by the line editors
// of this folder: a line read in pieces, and the wait that Ctrl-C ends.
#pragma once
#include <cstddef>

// line_editor_read without editing: shows `prompt` (not before the rest of a
// long line), reads one piece of a line from standard input (up to size - 1
// bytes, the line feed not stored). Returns the length, LINE_EDITOR_EOF or
// LINE_EDITOR_INTERRUPTED (then a line end is written after the prompt).
int plain_read_line(const char* prompt, char* line, size_t size);

// A whole line handed out in pieces of size - 1 characters.
// Keeps a copy of `text` (`length` bytes) for piece_next; an earlier one is dropped.
void piece_keep(const char* text, size_t length);
// The next piece into `line`: its length, or -1 when nothing is kept.
int piece_next(char* line, size_t size);
