// Starting and ending the bundled simulator `qv16sim` as a child process, for
// the port names `sim` (USB adapter) and `sim-pp` (parallel cable).
#pragma once
#include <cstddef>

// Starts qv16sim (QV16SIM, else beside the running executable) with the
// options of QV16SIM_OPTIONS plus `extra_options` (may be null), and copies the
// pseudo-terminal path it prints into `pty_path`. 0, or -1 (nothing left running).
int sim_process_start(const char* extra_options, char* pty_path, size_t size);
// Ends the child started last, if any, and waits for it; whatever it started
// in its process group ends too. A child that ends by itself (or is killed) is
// reaped at once, not at the next start or stop. Safe to call twice.
void sim_process_stop();
// Why the last sim_process_start failed, one short text naming the program
// ("simulator /x/qv16sim not found"); empty after a start that worked.
const char* sim_process_error();
