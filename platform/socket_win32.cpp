// TCP sockets on Windows: Winsock 2, started on the first listen; select()
// for the time-outs.
#include "platform/socket.h"
#include "platform/interrupt.h"
#include <winsock2.h>
#include <ws2tcpip.h>
#include <cstdio>

// Each wait goes through select(), and Winsock's error codes are mapped to the results the header
// names. net_listen has to come first, since it starts Winsock for the other calls. An accepted
// connection is made non-blocking, so a full send buffer shows up as WSAEWOULDBLOCK and net_send
// does the waiting itself, in slices. The error text is written only when net_listen fails.
static char error_text[128] = "";
static bool started         = false;

constexpr int SEND_SLICE_MS = 100;   // a waiting send looks at the stop requests this often

static int fail(const char* text) {
    snprintf(error_text, sizeof error_text, "%s", text);
    return -1;
}

// Winsock codes are not errno values, so strerror would not describe them; the number itself goes
// into the text.
static int fail_code(int code) {
    if (code == WSAEADDRINUSE) return fail("address in use");
    snprintf(error_text, sizeof error_text, "Winsock error %d", code);
    return -1;
}

int net_listen(const char* address, uint16_t port, NetSocket* listener, uint16_t* bound) {
    if (!started) {
        WSADATA data;
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return fail("Winsock does not start");
        // Set only after a successful start, so a failed one is tried again on the next listen.
        started = true;
    }
    sockaddr_in sa = {};
    sa.sin_family  = AF_INET;
    sa.sin_port    = htons(port);
    if (inet_pton(AF_INET, address, &sa.sin_addr) != 1) return fail("not an IPv4 address");
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return fail_code(WSAGetLastError());
    // No other program may take the port while it is ours.
    BOOL on = TRUE;
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
    int length = sizeof sa;
    if (bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(s, 1) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&sa), &length) != 0) {
        // Read before closesocket, which may replace the last error.
        int code = WSAGetLastError();
        closesocket(s);
        return fail_code(code);
    }
    *listener = NetSocket(s);
    *bound    = ntohs(sa.sin_port);
    return 0;
}

static int wait_readable(SOCKET s, int timeout_ms) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    // select takes seconds and microseconds: 1250 ms becomes 1 s and 250000 us.
    timeval tv = {timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    int     r  = select(0, &set, nullptr, nullptr, &tv);
    if (r == SOCKET_ERROR) return -1;
    return r > 0 ? 1 : 0;
}

int net_accept(NetSocket listener, int timeout_ms, NetSocket* connection) {
    int r = wait_readable(SOCKET(listener), timeout_ms);
    if (r <= 0) return r;
    SOCKET s = accept(SOCKET(listener), nullptr, nullptr);
    if (s == INVALID_SOCKET) return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
    BOOL on = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    u_long nonblocking = 1;   // a send never waits inside Winsock: net_send waits, bounded
    ioctlsocket(s, FIONBIO, &nonblocking);
    *connection = NetSocket(s);
    return 1;
}

long net_receive(NetSocket s, uint8_t* buffer, size_t size, int timeout_ms) {
    int r = wait_readable(SOCKET(s), timeout_ms);
    if (r <= 0) return r;
    // recv takes an int length, so one call reads at most 65536 bytes; the caller gets the rest by
    // calling again.
    int n = recv(SOCKET(s), reinterpret_cast<char*>(buffer), int(size > 0x10000 ? 0x10000 : size), 0);
    if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) return 0;
    return n <= 0 ? -1 : long(n);
}

// Returns 0 both for room and for a time-out; the next send in net_send finds out which it was.
static int wait_writable(SOCKET s, int timeout_ms) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval tv = {timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    return select(0, nullptr, &set, nullptr, &tv) == SOCKET_ERROR ? -1 : 0;
}

int net_send(NetSocket s, const void* data, size_t length, int stall_ms) {
    const char* p      = static_cast<const char*>(data);
    int         waited = 0;
    while (length > 0) {
        // Sent in pieces of at most 65536 bytes: 150000 bytes go as 65536, 65536 and 18928 if each
        // piece is taken whole. A piece taken in part just moves p on by n.
        int n = send(SOCKET(s), p, int(length > 0x10000 ? 0x10000 : length), 0);
        if (n > 0) {
            p += n;
            length -= size_t(n);
            waited = 0;
            continue;
        }
        // Only WSAEWOULDBLOCK means that the buffer is full and waiting can help; any other error
        // ends the send.
        if (n == 0 || WSAGetLastError() != WSAEWOULDBLOCK) return NET_FAILED;
        if (interrupt_pending()) return NET_STOPPED;
        if (waited >= stall_ms) return NET_STALLED;
        int slice = stall_ms - waited < SEND_SLICE_MS ? stall_ms - waited : SEND_SLICE_MS;
        if (wait_writable(SOCKET(s), slice) != 0) return NET_FAILED;
        // The slice counts in full even when select returns early, so refused sends reach stall_ms
        // after a bounded number of rounds.
        waited += slice;
    }
    return NET_SENT;
}

void net_close(NetSocket s) {
    if (s != NET_NONE) closesocket(SOCKET(s));
}

const char* net_error() { return error_text; }
