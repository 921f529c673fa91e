// Running copies of a program side by side (the stations of a gang run): each
// in a folder of its own, with extra environment variables, its standard
// output and error in a file there and no standard input. Waiting for them to
// end, and passing Ctrl-C on to them.
#pragma once
#include <cstddef>

constexpr int PROCESS_MAX = 64;   // processes running at once

struct ProcessSpec {
    const char*        program;   // path of the program
    const char* const* args;      // its arguments after the program name, ending with null
    const char*        folder;    // its working folder
    const char*        output;    // file for its standard output and error (created or emptied)
    const char* const* env;       // "NAME=VALUE" set for it over this process's environment, ending with null
};

// Starts the program: an id of 0 or more, or -1 (process_error says why).
// Should this process die first, a POSIX child is stopped as by Ctrl-C; a
// Windows child runs on to its end (with no input, it waits for none).
int process_start(const ProcessSpec* job);
// Waits up to `timeout_ms` for one of the started processes to end: its id
// with its exit status in *status (128 + the signal's number when a signal
// ended it), or -1 when none ended in that time or none is left.
int process_wait_any(int timeout_ms, int* status);
// Passes a request to stop (INTERRUPT_USER, _TERMINATE or _HANGUP of
// platform/interrupt.h) on to a running process, which then stops as it
// stops on that request of its own. On POSIX the processes run outside the
// terminal's foreground group, so this is the only Ctrl-C they get (sent as
// SIGINT, SIGTERM or SIGHUP); on Windows they share this process's console,
// have had the console's Ctrl-C already, and nothing is sent.
void process_interrupt(int id, int request);
// Why the last process_start failed; empty after one that worked.
const char* process_error();
// The path of the running program into `path`: 0, or -1 when it does not fit or is unknown.
int process_self_path(char* path, size_t size);
