// Socket plumbing of the simulator: an owned descriptor, and one accepted
// connection read through a buffer. Every wait also watches the simulator's
// stop descriptor, so stop() wakes any blocked read, send or pause at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "scalesim.h"

namespace veldra::sim {

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// Why a wait ended without the bytes it wanted.
enum class LinkEnd { none, closed, failed, stopped, timedOut };

class Connection {
public:
    Connection(Fd socket, int stopFd, int idleTimeoutMs);

    // Makes sure at least n unread bytes are buffered. timeoutMs < 0 uses the
    // idle time-out. False when the peer closed, failed, timed out or the
    // simulator stops; end() tells which.
    bool need(std::size_t n, int timeoutMs = -1);
    std::size_t available() const { return buffer_.size() - pos_; }
    const std::uint8_t* data() const { return buffer_.data() + pos_; }
    Bytes take(std::size_t n);  // consumes n buffered bytes (or fewer if not there)
    LinkEnd end() const { return end_; }

    // Sends everything, waiting for room as needed (the socket is non-blocking).
    bool sendAll(const std::uint8_t* bytes, std::size_t length);
    bool sendAll(const Bytes& bytes) { return sendAll(bytes.data(), bytes.size()); }
    // A pause that stop() cuts short; false when stopping.
    bool pause(int milliseconds);

    void shutdownSending();
    // Closes with SO_LINGER 0, so the peer sees a reset.
    void reset();

private:
    // One wait for readability (or writability); false on stop, time-out or error.
    bool waitFor(short events, int timeoutMs);

    Fd socket_;
    int stopFd_;
    int idleTimeoutMs_;
    Bytes buffer_;
    std::size_t pos_ = 0;
    LinkEnd end_ = LinkEnd::none;
};

std::uint16_t readU16(const std::uint8_t* p);
std::uint32_t readU32(const std::uint8_t* p);
void appendU32(Bytes& out, std::uint32_t value);

}  // namespace veldra::sim
