/*
 * Carries a push session over one TCP descriptor that the caller owns: create, connect, wait for
 * input, receive what is there, send whole buffers, close. No state is kept between calls, and
 * failures after creation come back as errno values through err. The descriptor is non-blocking
 * only while connecting; sending relies on blocking mode and the time-out set at creation.
 */
#include "ripl_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ripl_net {

int create_tcp_socket() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) return -1;
    struct timeval tv;
    tv.tv_sec = SEND_TIMEOUT_S;
    tv.tv_usec = 0;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    return fd;
}

static bool set_nonblocking(int fd, bool on) {
    int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0) return false;
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return ::fcntl(fd, F_SETFL, flags) == 0;
}

// A failure leaves fd open, and possibly still non-blocking; closing it stays with the caller.
int connect_with_timeout(int fd, const char* ip, int port, int timeout_ms, const std::atomic<bool>& stop, int* err) {
    int dummy = 0;
    if (!err) err = &dummy;
    *err = 0;
    struct sockaddr_in addr {};
    addr.sin_family = AF_INET;
    if (!ip || port < 1 || port > 65535 || ::inet_pton(AF_INET, ip, &addr.sin_addr) != 1) {
        *err = EINVAL;
        return -1;
    }
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (!set_nonblocking(fd, true)) {
        *err = errno;
        return -1;
    }
    int rc = ::connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr));
    if (rc != 0) {
        // EINTR leaves the connect running in the background, like EINPROGRESS.
        if (errno != EINPROGRESS && errno != EINTR) {
            *err = errno;
            return -1;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            if (stop.load()) {
                *err = ECANCELED;
                return -1;
            }
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                    .count();
            if (left <= 0) {
                *err = ETIMEDOUT;
                return -1;
            }
            struct pollfd pfd {};
            pfd.fd = fd;
            pfd.events = POLLOUT;
            // Waits for the shorter of the time left and one step: with 450 ms left the waits are
            // about 200, 200 and 50 ms, with stop checked before each.
            int n = ::poll(&pfd, 1, static_cast<int>(left < POLL_STEP_MS ? left : POLL_STEP_MS));
            if (n < 0) {
                if (errno == EINTR) continue;
                *err = errno;
                return -1;
            }
            if (n == 0) continue;
            // Writable only means that the connect has ended; SO_ERROR tells whether it succeeded
            // or, say, was refused.
            int so_error = 0;
            socklen_t len = sizeof(so_error);
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0) {
                *err = errno;
                return -1;
            }
            if (so_error != 0) {
                *err = so_error;
                return -1;
            }
            break;
        }
    }
    if (!set_nonblocking(fd, false)) {
        *err = errno;
        return -1;
    }
    return 0;
}

int wait_readable(int fd, int timeout_ms, int* err) {
    struct pollfd pfd {};
    pfd.fd = fd;
    pfd.events = POLLIN;
    int n = ::poll(&pfd, 1, timeout_ms);
    if (n < 0) {
        if (errno == EINTR) return 0;
        if (err) *err = errno;
        return -1;
    }
    if (n == 0) return 0;
    // POLLHUP and POLLERR are not errors here: they fall through to 1, so that receive_some()
    // reports the cause.
    if (pfd.revents & POLLNVAL) {
        if (err) *err = EBADF;
        return -1;
    }
    return 1;
}

// A len of 0 makes recv() return 0 as well, which reads as a closed peer, so pass room for at
// least one byte.
long receive_some(int fd, void* buf, size_t len, bool* would_block, int* err) {
    *would_block = false;
    ssize_t n = ::recv(fd, buf, len, MSG_DONTWAIT);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            *would_block = true;
            return -1;
        }
        if (err) *err = errno;
        return -1;
    }
    return static_cast<long>(n);
}

bool send_all(int fd, const void* data, size_t len, int* err) {
    const char* p = static_cast<const char*>(data);
    while (len > 0) {
        // send() may take only part of the buffer, and the loop goes on from there. The time-out
        // covers one call, not the whole buffer, and shows up as EAGAIN; part of the data may have
        // gone out by then.
        ssize_t n = ::send(fd, p, len, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (err) *err = errno;
            return false;
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

void close_socket(int fd) {
    if (fd >= 0) ::close(fd);
}

}  // namespace ripl_net
