// The receive and send calls the answer readers make, behind a small
// interface: the real socket in production, a scripted source in tests. The
// readers' budgets count calls, so the calls themselves are the seam.
#pragma once

#include <cstddef>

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
};

class SocketChannel final : public ByteChannel {
public:
    explicit SocketChannel(platform::SocketHandle socket) : socket_(socket) {}
    long receive(void* data, std::size_t length) override {
        return platform::receiveOnce(socket_, data, length);
    }
    long send(const void* data, std::size_t length) override {
        return platform::sendOnce(socket_, data, length);
    }
    void pause(unsigned milliseconds) override { platform::sleepMilliseconds(milliseconds); }
    int lastError() override { return platform::lastSocketError(); }

private:
    platform::SocketHandle socket_;
};

}  // namespace veldra::link
