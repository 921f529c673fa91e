// Ctrl-C from the user (SIGINT on POSIX, the console control handler on
// Windows). The handler only notes the request; the console and the generic
// JTAG layer act on it where stopping is safe.
#pragma once

// Installs the handler; called once at start, before any command runs.
void interrupt_install();
// True when Ctrl-C has come and has not been taken yet.
bool interrupt_pending();
// Takes a pending Ctrl-C: true when there was one; it is cleared either way.
bool interrupt_take();
// From now on a Ctrl-C ends the process at once with `status`: the tool is
// already stopping and a second request must not wait for the cleanup.
void interrupt_exit_on_next(int status);

// Exit status of a run ended by Ctrl-C (128 + SIGINT, as shells report it).
constexpr int INTERRUPT_EXIT_STATUS = 130;
