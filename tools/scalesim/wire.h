// Socket plumbing of the simulator: the stop signal every wait watches, and
// one accepted connection read through a buffer. Each connection runs an
// Asio io_context of its own on its own thread, so a session reads and
// answers frame by frame in plain sequential code; stop() wakes any blocked
// read, send or pause at once through the StopSignal.
#pragma once

#include <array>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "scalesim.h"

namespace veldra::sim {

// Set once, when the simulator stops; wakes every subscriber.
class StopSignal {
public:
    void trigger();
    bool triggered() const { return triggered_.load(); }

    // `wake` is called at most once, from the thread that triggers, while
    // the subscription lasts; unsubscribe waits for a call in progress.
    std::uint64_t subscribe(std::function<void()> wake);
    void unsubscribe(std::uint64_t subscription);

private:
    std::atomic<bool> triggered_{false};
    std::mutex mutex_;  // guards the members below
    std::map<std::uint64_t, std::function<void()>> wakers_;
    std::uint64_t next_ = 0;
};

// Why a wait ended without the bytes it wanted.
enum class LinkEnd { none, closed, failed, stopped, timedOut };

class Connection {
public:
    // `socket` belongs to `io`, which only this connection runs.
    Connection(std::shared_ptr<asio::io_context> io, asio::ip::tcp::socket socket, StopSignal& stop,
               int idleTimeoutMs);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Makes sure at least n unread bytes are buffered. timeoutMs < 0 uses the
    // idle time-out. False when the peer closed, failed, timed out or the
    // simulator stops; end() tells which.
    bool need(std::size_t n, int timeoutMs = -1);
    std::size_t available() const { return buffer_.size() - pos_; }
    const std::uint8_t* data() const { return buffer_.data() + pos_; }
    Bytes take(std::size_t n);  // consumes n buffered bytes (or fewer if not there)
    LinkEnd end() const { return end_; }

    // Sends everything; a peer that takes nothing for the idle time-out ends it.
    bool sendAll(const std::uint8_t* bytes, std::size_t length);
    bool sendAll(const Bytes& bytes) { return sendAll(bytes.data(), bytes.size()); }
    // A pause that stop() cuts short; false when stopping.
    bool pause(int milliseconds);

    void shutdownSending();
    // Closes with SO_LINGER 0, so the peer sees a reset.
    void reset();

private:
    // Runs the io_context until `done`, the time-out or the stop; returns
    // none, timedOut or stopped.
    LinkEnd runUntil(const bool& done, int timeoutMs);
    // Cancels the socket's operation and runs until its handler has run.
    void settle(const bool& done);

    // Declared in this order so that the socket closes before its io_context goes.
    std::shared_ptr<asio::io_context> io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    asio::ip::tcp::socket socket_;
    StopSignal& stop_;
    std::uint64_t subscription_;
    int idleTimeoutMs_;
    Bytes buffer_;
    std::size_t pos_ = 0;
    std::array<std::uint8_t, 16384> chunk_{};
    LinkEnd end_ = LinkEnd::none;
};

std::uint16_t readU16(const std::uint8_t* p);
std::uint32_t readU32(const std::uint8_t* p);
void appendU32(Bytes& out, std::uint32_t value);

}  // namespace veldra::sim
