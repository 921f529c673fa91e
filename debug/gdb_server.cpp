// The connection loop of the GDB remote server: listen, accept one debugger,
// feed its bytes to the packet layer and the packets to the session, watch the
// running target between reads, and end with the target restored. Talks to
// the socket service (platform/socket.h) and the target view (target.h).
#include "debug/gdb_server.h"
#include "adapter/gen_jtag.h"
#include "debug/gdb_packet.h"
#include "debug/session.h"
#include "debug/target.h"
#include "diag/diagnostics.h"
#include "platform/interrupt.h"
#include "platform/socket.h"
#include <cstring>

constexpr int WAIT_MS  = 100;     // a halted target waits this long for bytes, then looks at Ctrl-C
constexpr int STALL_MS = 10000;   // a debugger that takes no byte of a reply for this long is gone

enum Ending { GOES_ON, DETACHED, KILLED, DROPPED, INTERRUPTED, TARGET_FAILED };

static NetSocket connection = NET_NONE;
static int       send_result;   // NET_SENT until a send fails; then nothing more is sent
static char      last_sent[GDB_PACKET_MAX + 8];
static size_t    last_sent_length;

static void send_bytes(const char* bytes, size_t length) {
    if (send_result == NET_SENT) send_result = net_send(connection, bytes, length, STALL_MS);
}

void session_send(const char* data, size_t length) {
    if (length > GDB_PACKET_MAX) length = GDB_PACKET_MAX;
    last_sent_length = gdb_frame(data, length, last_sent);
    send_bytes(last_sent, last_sent_length);
}

static void send_stop(int signal) {
    char stop[32];
    session_send(stop, session_stop_reply(signal, stop));
}

static Ending after_action(SessionAction action) {
    switch (action) {
    case SESSION_DETACHED: return DETACHED;
    case SESSION_KILLED: return KILLED;
    default: return GOES_ON;
    }
}

static Ending on_packet(GdbReader* reader) {
    if (!session_no_ack()) send_bytes("+", 1);
    if (target_running()) return GOES_ON;   // all-stop: only the interrupt counts while it runs
    const char*   reply  = nullptr;
    size_t        length = 0;
    SessionAction action = session_handle(reader->data, reader->length, &reply, &length);
    if (action != SESSION_RESUMED) session_send(reply, length);
    return after_action(action);
}

static Ending on_byte(GdbReader* reader, uint8_t byte) {
    switch (gdb_feed(reader, byte)) {
    case GDB_PACKET: return on_packet(reader);
    case GDB_BAD_PACKET:
        if (!session_no_ack()) send_bytes("-", 1);
        return GOES_ON;
    case GDB_LONG_PACKET:   // it came whole, and sent again it would be as long: refused
        if (!session_no_ack()) send_bytes("+", 1);
        if (!target_running()) session_send("E01", 3);
        return GOES_ON;
    case GDB_NACK:
        if (last_sent_length > 0) send_bytes(last_sent, last_sent_length);
        return GOES_ON;
    case GDB_INTERRUPT:
        if (!target_running()) return GOES_ON;
        if (target_halt() != 0) return TARGET_FAILED;
        send_stop(SIGNAL_INTERRUPT);
        return GOES_ON;
    default: return GOES_ON;
    }
}

// A look at the running target between reads: a breakpoint that was hit is reported.
static Ending watch_target() {
    int signal = SIGNAL_TRAP;
    int r      = target_poll(&signal);
    if (r < 0) return TARGET_FAILED;
    if (r == 1) send_stop(signal);
    if (r == TARGET_REFUSED) session_send("E02", 3);   // as the session answers a resume refused at once
    return GOES_ON;
}

// One debugger at a time: a second connection is taken and closed at once
// (a debugger sees the connection end before its handshake), and the first
// goes on undisturbed. A listener left without taking them would let them
// wait in the queue for a handshake that never comes.
static void refuse_others(NetSocket listener) {
    NetSocket other = NET_NONE;
    while (net_accept(listener, 0, &other) == 1) {
        dbg_print(1, "WARNING: gdb_server: a second debugger connected and was refused: one at a time !\n");
        net_close(other);
        other = NET_NONE;
    }
}

static Ending serve(GdbReader* reader, NetSocket listener) {
    static uint8_t bytes[4096];
    for (;;) {
        if (interrupt_pending()) return INTERRUPTED;
        refuse_others(listener);
        long n = net_receive(connection, bytes, sizeof bytes, target_running() ? 0 : WAIT_MS);
        if (n < 0) return DROPPED;
        for (long i = 0; i < n && send_result == NET_SENT; i++)
            if (Ending e = on_byte(reader, bytes[i]); e != GOES_ON) return e;
        if (send_result == NET_STOPPED || interrupt_pending()) return INTERRUPTED;
        if (send_result != NET_SENT) return DROPPED;
        if (target_running())
            if (Ending e = watch_target(); e != GOES_ON) return e;
    }
}

static int wait_for_debugger(NetSocket listener) {
    for (;;) {
        if (interrupt_pending()) return -1;
        int r = net_accept(listener, WAIT_MS, &connection);
        if (r != 0) return r > 0 ? 0 : -1;
    }
}

static bool left_running;

bool gdb_server_left_running() { return left_running; }

// Ends the session as it ended: the target restored, running on after a detach.
static int finish(Ending ending) {
    int restored = target_end(ending == DETACHED);
    left_running = ending == DETACHED && restored == 0;
    switch (ending) {
    case DETACHED: dbg_print(3, "gdb_server: the debugger detached\n"); break;
    case KILLED: dbg_print(3, "gdb_server: the debugger ended the session (kill); the target is halted\n"); break;
    case DROPPED:
        if (send_result == NET_STALLED)
            dbg_print(1, "WARNING: gdb_server: the debugger took no reply for %d s; the session ends as if the "
                         "connection dropped !\n", STALL_MS / 1000);
        dbg_print(1, "WARNING: gdb_server: the connection dropped; the target is left halted !\n");
        break;
    case TARGET_FAILED: dbg_print(1, "ERROR: gdb_server: the target does not answer !\n"); break;
    default: break;
    }
    if (ending == INTERRUPTED || ending == TARGET_FAILED) return -1;
    return restored;
}

static int serve_connection(const GdbServerOptions* options, NetSocket listener) {
    static GdbReader reader;
    gdb_reader_init(&reader);
    session_begin(options->console_command, options->monitor_takes);
    send_result      = NET_SENT;
    last_sent_length = 0;
    dbg_print(3, "gdb_server: debugger connected\n");
    if (target_begin() != 0) {
        dbg_print(1, "ERROR: gdb_server: the CPU does not stop !\n");
        return -1;
    }
    uint16_t pc = 0;
    if (target_in_tool_routine(&pc)) dbg_print(1, GDB_TOOL_ROUTINE_TEXT "\n", unsigned(pc));
    return finish(serve(&reader, listener));
}

int gdb_server_run(const GdbServerOptions* options) {
    NetSocket listener = NET_NONE;
    uint16_t  port     = 0;
    if (net_listen(options->address, options->port, &listener, &port) != 0) {
        dbg_print(1, "ERROR: gdb_server: cannot listen on %s:%u: %s !\n", options->address, unsigned(options->port),
                  net_error());
        return -1;
    }
    dbg_print(1, "gdb_server: listening on %s:%u\n", options->address, unsigned(port));
    // The session ends the way it must even after Ctrl-C: the JTAG work of
    // restoring the target is held against the interruption, which the
    // session itself looks at.
    int result   = -1;
    left_running = false;
    if (gen_jtag_hold_begin() == JTAG_OK) {
        if (wait_for_debugger(listener) == 0) result = serve_connection(options, listener);
        gen_jtag_hold_end();
    }
    net_close(connection);
    net_close(listener);
    connection = NET_NONE;
    return result;
}
