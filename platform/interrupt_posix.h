// POSIX side of the Ctrl-C service for the other POSIX services of this folder:
// waiting for input on a descriptor without missing a request to stop.
#pragma once

// Waits until `fd` can be read or a request is pending: 1 readable, 0 a
// request pending (not taken), -1 the wait failed. A signal that arrives just
// before the wait still ends it (the signals are unblocked only inside ppoll).
int interrupt_wait_readable(int fd);
