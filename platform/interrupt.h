// Requests to stop from outside: Ctrl-C from the user (SIGINT on POSIX, the
// console control handler on Windows) and, on POSIX, the termination signals
// SIGTERM and SIGHUP. The handler only notes the request; the console and the
// generic JTAG layer act on it where stopping is safe.
#pragma once

// What a request asks for.
constexpr int INTERRUPT_NONE      = 0;
constexpr int INTERRUPT_USER      = 1;   // Ctrl-C
constexpr int INTERRUPT_TERMINATE = 2;   // SIGTERM: a line controller's timeout, a kill
constexpr int INTERRUPT_HANGUP    = 3;   // SIGHUP: the terminal or the ssh session is gone

// Installs the handlers; called once at start, before any command runs. A
// closed standard error pipe does not end the process either: what cannot be
// written is dropped (SIGPIPE is ignored on POSIX).
void interrupt_install();
// True when a request has come and has not been taken yet.
bool interrupt_pending();
// The request that is pending, without taking it; INTERRUPT_NONE when none.
int interrupt_pending_request();
// Takes a pending request: true when there was one; it is cleared either way.
bool interrupt_take();
// Takes a pending request and says what it was; INTERRUPT_NONE when none.
int interrupt_take_request();
// From now on a request ends the process at once with `status` (0: the exit
// status of that request): the tool is already stopping and a second request
// must not wait for the cleanup. A request that is pending already (it came
// after the first was taken) ends it here.
void interrupt_exit_on_next(int status);

// Exit statuses of a run ended by a request (128 + the signal, as shells report it).
constexpr int INTERRUPT_EXIT_STATUS = 130;   // SIGINT
constexpr int TERMINATE_EXIT_STATUS = 143;   // SIGTERM
constexpr int HANGUP_EXIT_STATUS    = 129;   // SIGHUP

constexpr int interrupt_exit_status(int request) {
    return request == INTERRUPT_TERMINATE ? TERMINATE_EXIT_STATUS
           : request == INTERRUPT_HANGUP  ? HANGUP_EXIT_STATUS
                                          : INTERRUPT_EXIT_STATUS;
}
