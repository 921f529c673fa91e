// Ctrl-C on Windows: a console control handler notes the request. The system
// runs it on a thread of its own, so the flags are atomic. A Ctrl-C that comes
// while the first one is still pending, or once the tool is stopping, ends the
// process at once.
#include "platform/interrupt.h"
#include <atomic>
#include <windows.h>

static std::atomic<bool> pending{false};
static std::atomic<bool> exit_armed{false};
static std::atomic<int>  exit_status{0};

static BOOL WINAPI on_control(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;   // closing, logoff: the default
    if (exit_armed)
        TerminateProcess(GetCurrentProcess(), UINT(exit_status ? exit_status.load() : INTERRUPT_EXIT_STATUS));
    // Test and set at once: of two events that come together, one is the second.
    if (pending.exchange(true)) TerminateProcess(GetCurrentProcess(), UINT(INTERRUPT_EXIT_STATUS));
    return TRUE;
}

void interrupt_install() { SetConsoleCtrlHandler(on_control, TRUE); }

bool interrupt_pending() { return pending; }

int interrupt_pending_request() { return pending ? INTERRUPT_USER : INTERRUPT_NONE; }

bool interrupt_take() { return pending.exchange(false); }

// Only Ctrl-C and Ctrl-Break come here: closing the console, logoff and
// shutdown take the system's default, which ends the process.
int interrupt_take_request() { return interrupt_take() ? INTERRUPT_USER : INTERRUPT_NONE; }

void interrupt_exit_on_next(int status) {
    exit_status = status;
    exit_armed  = true;
    // One that came after the first was taken, before this: a second request too.
    if (pending) TerminateProcess(GetCurrentProcess(), UINT(status ? status : INTERRUPT_EXIT_STATUS));
}
