// TCP sockets on POSIX: BSD sockets, poll() for the time-outs, MSG_NOSIGNAL
// so that a debugger that went away is an error and not a SIGPIPE.
#include "platform/socket.h"
#include "platform/interrupt.h"
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// Accept and receive wait in poll() through wait_readable before they touch the socket, while
// net_send tries first and waits only when the socket has no room. Passing conditions such as
// EINTR come back as 0, so the caller simply calls again. error_text is shared state written only
// on the failure paths of net_listen, and a later success leaves it as it was.
static char error_text[128] = "";

constexpr int SEND_SLICE_MS = 100;   // a waiting send looks at the stop requests this often

static int fail(const char* text) {
    snprintf(error_text, sizeof error_text, "%s", text);
    return -1;
}

int net_listen(const char* address, uint16_t port, NetSocket* listener, uint16_t* bound) {
    sockaddr_in sa = {};
    sa.sin_family  = AF_INET;
    sa.sin_port    = htons(port);
    if (inet_pton(AF_INET, address, &sa.sin_addr) != 1) return fail("not an IPv4 address");
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(strerror(errno));
    int on = 1;
    // Lets a restarted server bind its port while old connections on it are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    socklen_t length = sizeof sa;
    // getsockname overwrites sa with the bound address, so a request for port 0 yields the port
    // the system picked.
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 1) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &length) != 0) {
        // Saved first, because close() may change errno.
        int code = errno;
        close(fd);
        return fail(code == EADDRINUSE ? "address in use" : strerror(code));
    }
    *listener = fd;
    *bound    = ntohs(sa.sin_port);
    return 0;
}

// 1 readable, 0 time-out (or a signal: the caller looks and waits again), -1 failed.
static int wait_readable(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    int    r = poll(&p, 1, timeout_ms);
    if (r < 0) return errno == EINTR ? 0 : -1;
    return r > 0 ? 1 : 0;
}

int net_accept(NetSocket listener, int timeout_ms, NetSocket* connection) {
    int r = wait_readable(int(listener), timeout_ms);
    if (r <= 0) return r;
    int fd = accept4(int(listener), nullptr, nullptr, SOCK_CLOEXEC);
    // ECONNABORTED means the peer gave up before it was accepted; the listener still works, so
    // this counts as no connection.
    if (fd < 0) return errno == EINTR || errno == EAGAIN || errno == ECONNABORTED ? 0 : -1;
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    *connection = fd;
    return 1;
}

long net_receive(NetSocket s, uint8_t* buffer, size_t size, int timeout_ms) {
    int r = wait_readable(int(s), timeout_ms);
    if (r <= 0) return r;
    ssize_t n = recv(int(s), buffer, size, 0);
    if (n < 0) return errno == EINTR || errno == EAGAIN ? 0 : -1;
    // recv gives 0 when the peer has closed, but 0 here means that nothing came, so it becomes -1.
    // `size` must be above 0 for this to hold.
    return n == 0 ? -1 : long(n);
}

int net_send(NetSocket s, const void* data, size_t length, int stall_ms) {
    const char* p      = static_cast<const char*>(data);
    int         waited = 0;
    while (length > 0) {
        ssize_t n = send(int(s), p, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            p += n;
            length -= size_t(n);
            // Any progress restarts the count, so stall_ms limits the silence and not the whole
            // transfer.
            waited = 0;
            continue;
        }
        if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) return NET_FAILED;
        if (interrupt_pending()) return NET_STOPPED;
        if (waited >= stall_ms) return NET_STALLED;
        // With stall_ms 250 the slices are 100, 100 and 50; the next refused send then finds
        // waited at 250 and returns NET_STALLED.
        int    slice = stall_ms - waited < SEND_SLICE_MS ? stall_ms - waited : SEND_SLICE_MS;
        pollfd q{int(s), POLLOUT, 0};
        if (poll(&q, 1, slice) < 0 && errno != EINTR) return NET_FAILED;
        waited += slice;   // a signal that cut the slice short counts it whole: the wait stays bounded
    }
    return NET_SENT;
}

void net_close(NetSocket s) {
    if (s != NET_NONE) close(int(s));
}

const char* net_error() { return error_text; }
