// The few socket calls of a push session, made safe for a client thread that
// must stop within a fraction of a second: a non-blocking connect polled in
// short steps, readiness through poll() (select() breaks for descriptors of
// 1024 and above), sends that never raise SIGPIPE.
#pragma once

#include <atomic>
#include <cstddef>

namespace ripl_net {

// One step of every wait, so a stop request is seen this often.
constexpr int POLL_STEP_MS = 200;
// A TCP connect gives up after this long instead of the kernel's minutes of
// SYN retries.
constexpr int CONNECT_TIMEOUT_MS = 10000;
// Send time-out of a session socket.
constexpr int SEND_TIMEOUT_S = 30;

// An IPv4 TCP socket (close-on-exec) with the send time-out set; -1 and
// errno on failure.
int create_tcp_socket();

// Connects to ip:port within timeout_ms, checking `stop` every POLL_STEP_MS.
// 0 on success (the socket is then in blocking mode again, so the send
// time-out applies); -1 otherwise with *err set: the socket error, EINVAL for
// an address that is not dotted IPv4 or a port outside 1..65535, ETIMEDOUT
// when the time ran out, ECANCELED when `stop` was set.
int connect_with_timeout(int fd, const char* ip, int port, int timeout_ms, const std::atomic<bool>& stop, int* err);

// 1 when readable (or the peer closed / the socket failed: the receive then
// tells), 0 when nothing arrived within timeout_ms (an interrupted wait counts
// as nothing), -1 on a wait error with *err set.
int wait_readable(int fd, int timeout_ms, int* err);

// Receives without blocking: > 0 bytes, 0 when the peer closed, -1 on error
// with *err set; *would_block is set when nothing was there (or the call was
// interrupted), which is not an error.
long receive_some(int fd, void* buf, size_t len, bool* would_block, int* err);

// Sends all bytes (MSG_NOSIGNAL); false with *err set when the send failed
// or timed out.
bool send_all(int fd, const void* data, size_t len, int* err);

void close_socket(int fd);

}  // namespace ripl_net
