// POSIX side of the Ctrl-C service for the other POSIX services of this folder:
// waiting for input on a descriptor without missing a Ctrl-C.
#pragma once

// Waits until `fd` can be read or Ctrl-C is pending: 1 readable, 0 Ctrl-C
// pending (not taken), -1 the wait failed. A SIGINT that arrives just before
// the wait still ends it (the signal is unblocked only inside ppoll).
int interrupt_wait_readable(int fd);
