// The GDB remote server: `gdb_server` serves one debugger connection on a
// loopback TCP socket and gives it the target over the library: registers,
// memory, software breakpoints, run, interrupt, host-side step, flash loading
// and monitor commands. Pieces: the packet layer (gdb_packet.h, pure), the
// session's packet table (gdb_session.cpp), the debugger's view of the
// target (target.h) with the host run (host_run.h), and the connection loop
// (gdb_server.cpp).
#pragma once
#include <cstdint>

constexpr uint16_t GDB_DEFAULT_PORT = 3333;

struct GdbServerOptions {
    const char* address;   // dotted IPv4 address to listen on
    uint16_t    port;      // 0 picks a free port
    // Runs a console command line for the monitor (qRcmd); what it prints
    // while it runs goes to the debugger. 0 PASS, else FAIL.
    int (*console_command)(char* line);
    // Whether the monitor may run `line`, judged on the command as the
    // console would run it; when not, it says why (to the debugger).
    bool (*monitor_takes)(const char* line);
};

// Listens, prints "gdb_server: listening on ADDR:PORT" at level 1, serves one
// connection until the debugger detaches or kills, the connection drops (a
// debugger that takes no byte of a reply for 10 s counts as gone), or Ctrl-C
// (SIGTERM, SIGHUP), also while a reply waits. A second connection meanwhile
// is closed at once. 0 when the target was left as the debugger asked with every
// breakpoint removed and every rewritten flash segment restored; -1 otherwise
// (Ctrl-C included: the target is then left halted, its flash restored).
int gdb_server_run(const GdbServerOptions* options);
// True when the last session ended with a detach that let the CPU run on.
bool gdb_server_left_running();
