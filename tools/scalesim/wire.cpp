/*
 * Gives sequential code blocking calls built on asynchronous Asio operations. Reads and sends
 * start one operation whose handler writes to local variables, let runUntil() turn the io_context
 * until the handler, the deadline or the stop comes first, then call settle() so the handler has
 * run before those locals go. Received bytes collect in buffer_, and pos_ marks how far take() has
 * consumed them. A trigger from another thread posts to the connection's context, which makes
 * runUntil() look at the flag again.
 */
#include "wire.h"

#include <algorithm>
#include <asio/post.hpp>
#include <chrono>

namespace veldra::sim {

void StopSignal::trigger() {
    // The flag is set before the wakers run: a woken loop that still read false would go back to
    // waiting for the rest of its time. The wakers run under the mutex, so one that called
    // subscribe() or unsubscribe() would deadlock.
    triggered_.store(true);
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [subscription, wake] : wakers_) wake();
    wakers_.clear();
}

std::uint64_t StopSignal::subscribe(std::function<void()> wake) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::uint64_t subscription = ++next_;
    wakers_.emplace(subscription, std::move(wake));
    return subscription;
}

void StopSignal::unsubscribe(std::uint64_t subscription) {
    std::lock_guard<std::mutex> lock(mutex_);
    // After a trigger the map has been cleared, and the erase finds nothing to do.
    wakers_.erase(subscription);
}

// The work guard keeps the context from stopping when no operation is pending. Without it
// run_one_for() would return at once, and a pause would spin instead of sleeping.
Connection::Connection(std::shared_ptr<asio::io_context> io, asio::ip::tcp::socket socket,
                       StopSignal& stop, int idleTimeoutMs)
    : io_(std::move(io)),
      work_(asio::make_work_guard(*io_)),
      socket_(std::move(socket)),
      stop_(stop),
      // An empty handler is enough: every wait looks at the signal after each handler.
      subscription_(stop.subscribe([context = io_.get()] { asio::post(*context, [] {}); })),
      idleTimeoutMs_(idleTimeoutMs) {}

// The waker holds a plain pointer to the context, so it has to be gone before io_ is released.
Connection::~Connection() { stop_.unsubscribe(subscription_); }

LinkEnd Connection::runUntil(const bool& done, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Each round runs one handler or waits out the time that is left.
    while (!done) {
        if (stop_.triggered()) return LinkEnd::stopped;
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return LinkEnd::timedOut;
        io_->run_one_for(left);
    }
    return LinkEnd::none;
}

void Connection::settle(const bool& done) {
    if (done) return;
    asio::error_code failed;
    socket_.cancel(failed);
    // Windows XP cancels only what the calling thread started (CancelIo);
    // where even that is refused, closing the socket aborts the operation.
    if (failed) socket_.close(failed);
    // The cancelled operation's handler is due at once.
    while (!done) io_->run_one();
}

bool Connection::need(std::size_t n, int timeoutMs) {
    if (timeoutMs < 0) timeoutMs = idleTimeoutMs_;
    if (!socket_.is_open()) {
        end_ = LinkEnd::closed;
        return available() >= n;
    }
    // One deadline covers the whole call: with 1000 ms, a first read that takes 600 ms leaves 400
    // ms for the next.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (available() < n) {
        // Consumed bytes are dropped here, for free when all are read, otherwise once more than
        // 65536 lie before pos_, so that small reads do not shift the buffer. A pointer from
        // data() must not be kept across need().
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
        // The rest is cut to whole milliseconds, so 0.7 ms left counts as 0 and times out.
        if (left <= 0) {
            end_ = LinkEnd::timedOut;
            return false;
        }
        bool done = false;
        asio::error_code error;
        std::size_t got = 0;
        socket_.async_read_some(asio::buffer(chunk_),
                                [&](const asio::error_code& e, std::size_t count) {
                                    done = true;
                                    error = e;
                                    got = count;
                                });
        const LinkEnd waited = runUntil(done, static_cast<int>(left));
        settle(done);
        // Bytes that arrived are kept even when the wait also ran out.
        if (got > 0) {
            buffer_.insert(buffer_.end(), chunk_.begin(),
                           chunk_.begin() + static_cast<std::ptrdiff_t>(got));
            continue;
        }
        if (waited != LinkEnd::none) {
            end_ = waited;
        } else {
            end_ = error == asio::error::eof ? LinkEnd::closed : LinkEnd::failed;
        }
        return false;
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
    if (!socket_.is_open()) return false;
    std::size_t sent = 0;
    // Each round either sends something or ends the call; a peer that stops
    // reading for the idle time-out ends it.
    while (sent < length) {
        bool done = false;
        asio::error_code error;
        std::size_t count = 0;
        socket_.async_write_some(asio::buffer(bytes + sent, length - sent),
                                 [&](const asio::error_code& e, std::size_t written) {
                                     done = true;
                                     error = e;
                                     count = written;
                                 });
        // Unlike need(), every round gets the full idle time-out again, so a slow peer that keeps
        // reading is not cut off.
        const LinkEnd waited = runUntil(done, idleTimeoutMs_);
        settle(done);
        sent += count;
        if (count > 0) continue;
        end_ = waited != LinkEnd::none ? waited : LinkEnd::failed;
        return false;
    }
    return true;
}

bool Connection::pause(int milliseconds) {
    if (milliseconds <= 0) return true;
    // No handler sets this flag, so the wait ends by time or by the stop.
    const bool never = false;
    if (runUntil(never, milliseconds) != LinkEnd::stopped) return true;
    end_ = LinkEnd::stopped;
    return false;
}

void Connection::shutdownSending() {
    asio::error_code ignored;
    if (socket_.is_open()) socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
}

void Connection::reset() {
    if (!socket_.is_open()) return;
    asio::error_code ignored;
    // The option must be set before the close, which acts on it.
    socket_.set_option(asio::socket_base::linger(true, 0), ignored);
    socket_.close(ignored);
}

std::uint16_t readU16(const std::uint8_t* p) {
    // Low byte first: 0x34 0x12 gives 0x1234.
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t readU32(const std::uint8_t* p) {
    // The bytes are widened before the shift, because a byte of 0x80 or more shifted by 24 as an
    // int would reach the sign bit.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void appendU32(Bytes& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace veldra::sim
