// The receive, send and close calls of the link, behind a small interface:
// the real socket in production, a scripted source in tests. The readers'
// budgets count calls and the send path's results depend on each call, so
// the calls themselves are the seam.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/socket.h"
#include "platform/system.h"

namespace veldra::link {

class ByteChannel {
public:
    virtual ~ByteChannel() = default;
    // One receive call: bytes delivered, 0 for a closed peer, negative on failure.
    virtual long receive(void* data, std::size_t length) = 0;
    // One send call: bytes taken, negative on failure.
    virtual long send(const void* data, std::size_t length) = 0;
    virtual void pause(unsigned milliseconds) = 0;
    // The error code of the last failed call.
    virtual int lastError() = 0;
    // Ends the connection; later calls fail. Harmless when already closed.
    virtual void close() = 0;
    // The clock the readers' time bounds are measured on: the system's
    // monotonic clock, or a scripted one that runs those bounds in
    // simulated time.
    virtual std::uint64_t milliseconds() { return platform::monotonicMilliseconds(); }
};

// The real link: one TCP socket, owned and closed by this object.
class SocketChannel final : public ByteChannel {
public:
    SocketChannel() = default;
    ~SocketChannel() override { close(); }
    SocketChannel(const SocketChannel&) = delete;
    SocketChannel& operator=(const SocketChannel&) = delete;

    // Takes `socket` over, closing the one held before.
    void adopt(platform::SocketHandle socket) {
        close();
        socket_ = socket;
    }
    platform::SocketHandle socket() const { return socket_; }

    long receive(void* data, std::size_t length) override {
        return platform::receiveOnce(socket_, data, length);
    }
    long send(const void* data, std::size_t length) override {
        return platform::sendOnce(socket_, data, length);
    }
    void pause(unsigned milliseconds) override { platform::sleepMilliseconds(milliseconds); }
    int lastError() override { return platform::lastSocketError(); }
    void close() override {
        if (socket_ != platform::kInvalidSocket) {
            platform::closeSocket(socket_);
            socket_ = platform::kInvalidSocket;
        }
    }

private:
    platform::SocketHandle socket_ = platform::kInvalidSocket;
};

}  // namespace veldra::link
