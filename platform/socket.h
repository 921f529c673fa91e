// TCP sockets for the debugger server: one listening socket on an IPv4
// address and the one connection it accepts. Waits have a time-out, so that
// the caller can look at Ctrl-C and at its target between them.
#pragma once
#include <cstddef>
#include <cstdint>

typedef intptr_t    NetSocket;   // owned by whoever opened or accepted it
constexpr NetSocket NET_NONE = -1;

// Listens on `address` (dotted IPv4, such as "127.0.0.1") and `port` (0 picks a
// free one); the port bound goes to *bound. 0; -1 with net_error() set.
int net_listen(const char* address, uint16_t port, NetSocket* listener, uint16_t* bound);
// Waits up to `timeout_ms` for a connection: 1 with it in *connection (small
// writes go out at once), 0 none came, -1 the wait failed.
int net_accept(NetSocket listener, int timeout_ms, NetSocket* connection);
// Waits up to `timeout_ms` (0: does not wait) for bytes: their count (at most
// `size`), 0 none came, -1 the peer closed or the connection failed.
long net_receive(NetSocket s, uint8_t* buffer, size_t size, int timeout_ms);
// Outcomes of net_send.
constexpr int NET_SENT    = 0;
constexpr int NET_FAILED  = -1;   // the connection failed
constexpr int NET_STALLED = -2;   // the peer took no byte for `stall_ms`
constexpr int NET_STOPPED = -3;   // a stop request (interrupt_pending) came while the send waited
// Sends all `length` bytes. A peer that reads nothing cannot hold the caller:
// the send waits for room in slices of at most 100 ms, looks at the stop
// requests between them, and gives up once no byte went out for `stall_ms`.
int  net_send(NetSocket s, const void* data, size_t length, int stall_ms);
void net_close(NetSocket s);   // NET_NONE is ignored
// Why the last net_listen failed: "address in use", "not an IPv4 address", or the system's text.
const char* net_error();
