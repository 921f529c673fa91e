// Between the connection loop (gdb_server.cpp) and the packet table
// (gdb_session.cpp): one packet in, what the loop does next.
#pragma once
#include <cstddef>

// What a handled packet asks of the loop.
enum SessionAction {
    SESSION_REPLY,      // send the reply
    SESSION_RESUMED,    // the target runs: no reply until it stops
    SESSION_DETACHED,   // reply sent; end, the target runs on
    SESSION_KILLED      // reply sent; end, the target stays halted
};

// Sends one reply packet (framed here). Supplied by the loop.
void session_send(const char* data, size_t length);

// Clears the session's state for a new connection.
void session_begin(int (*console_command)(char* line), bool (*monitor_takes)(const char* line));
// Handles one packet's data (NUL-terminated, `length` bytes); the reply, if
// any, is in *reply and *reply_length.
SessionAction session_handle(char* packet, size_t length, const char** reply, size_t* reply_length);
// The stop reply for `signal`, as "?" gives it: "T05thread:1;".
size_t session_stop_reply(int signal, char* out);
// True once the debugger asked for no acknowledgements.
bool session_no_ack();
// What the debugger and the console are told when the CPU sits in the tool's
// own routine in RAM (its address goes in).
#define GDB_TOOL_ROUTINE_TEXT                                                                    \
    "gdb_server: the CPU sits in the tool's own routine in RAM at 0x%04x (where a reset or a "   \
    "flash routine left it), not in the program: `monitor reset` starts the program"
