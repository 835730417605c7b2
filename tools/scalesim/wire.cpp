#include "wire.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace veldra::sim {

void Fd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

Connection::Connection(Fd socket, int stopFd, int idleTimeoutMs)
    : socket_(std::move(socket)), stopFd_(stopFd), idleTimeoutMs_(idleTimeoutMs) {}

bool Connection::waitFor(short events, int timeoutMs) {
    pollfd fds[2] = {{socket_.get(), events, 0}, {stopFd_, POLLIN, 0}};
    for (;;) {
        int n = ::poll(fds, 2, timeoutMs);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            end_ = LinkEnd::failed;
            return false;
        }
        if (n == 0) {
            end_ = LinkEnd::timedOut;
            return false;
        }
        if (fds[1].revents != 0) {
            end_ = LinkEnd::stopped;
            return false;
        }
        return true;  // readable, writable, or an error the next call reports
    }
}

bool Connection::need(std::size_t n, int timeoutMs) {
    if (timeoutMs < 0) timeoutMs = idleTimeoutMs_;
    if (!socket_.valid()) {
        end_ = LinkEnd::closed;
        return available() >= n;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (available() < n) {
        if (pos_ > 0 && pos_ == buffer_.size()) {
            buffer_.clear();
            pos_ = 0;
        } else if (pos_ > 65536) {
            buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(pos_));
            pos_ = 0;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            end_ = LinkEnd::timedOut;
            return false;
        }
        if (!waitFor(POLLIN, static_cast<int>(left))) return false;
        std::uint8_t chunk[16384];
        ssize_t got = ::recv(socket_.get(), chunk, sizeof chunk, 0);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        if (got < 0) {
            end_ = LinkEnd::failed;
            return false;
        }
        if (got == 0) {
            end_ = LinkEnd::closed;
            return false;
        }
        buffer_.insert(buffer_.end(), chunk, chunk + got);
    }
    return true;
}

Bytes Connection::take(std::size_t n) {
    n = std::min(n, available());
    Bytes out(buffer_.begin() + static_cast<std::ptrdiff_t>(pos_),
              buffer_.begin() + static_cast<std::ptrdiff_t>(pos_ + n));
    pos_ += n;
    return out;
}

bool Connection::sendAll(const std::uint8_t* bytes, std::size_t length) {
    if (!socket_.valid()) return false;
    std::size_t sent = 0;
    // Each round either sends something or waits for room; a peer that stops
    // reading for the idle time-out ends it.
    while (sent < length) {
        ssize_t n = ::send(socket_.get(), bytes + sent, length - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitFor(POLLOUT, idleTimeoutMs_)) return false;
            continue;
        }
        end_ = LinkEnd::failed;
        return false;
    }
    return true;
}

bool Connection::pause(int milliseconds) {
    if (milliseconds <= 0) return true;
    pollfd fd = {stopFd_, POLLIN, 0};
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) return true;
        int n = ::poll(&fd, 1, static_cast<int>(left));
        if (n > 0) {
            end_ = LinkEnd::stopped;
            return false;
        }
        if (n < 0 && errno != EINTR) return false;
    }
}

void Connection::shutdownSending() {
    if (socket_.valid()) ::shutdown(socket_.get(), SHUT_WR);
}

void Connection::reset() {
    if (!socket_.valid()) return;
    linger hard = {1, 0};
    ::setsockopt(socket_.get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    socket_.reset();
}

std::uint16_t readU16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t readU32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void appendU32(Bytes& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace veldra::sim
