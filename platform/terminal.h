// Which standard streams are a person's terminal: the prompt is edited, and
// the progress line shown, only there, never in a pipe, a file or a log.
#pragma once

// Standard input and standard output are both terminals (an interactive prompt).
bool terminal_interactive();
// Standard error is a terminal.
bool terminal_stderr();
// Width of the terminal on standard error in columns (80 when unknown).
int terminal_stderr_columns();

// A status line on standard error (a terminal): shows `text` in place of the
// one shown before, cut to the terminal's width so that it never wraps.
void terminal_status_show(const char* text);
// Removes the status line; the cursor is back at the start of an empty line.
void terminal_status_clear();
