// Building a Windows command line: the one text CreateProcess takes, which the
// child's C runtime splits back into its arguments. Used by the Windows files
// of this folder that start programs.
#pragma once
#include <cstddef>
#include <string>

// Appends one argument (of `n` bytes) to `line`, after a blank when the line
// is not empty; quoted when it is empty or holds blanks or quotes, with
// backslashes doubled before a quote, so that the child reads it back unchanged.
void command_line_append(std::string* line, const char* arg, size_t n);
