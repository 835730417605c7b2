// The connect, receive, send and close calls of the link, behind a small
// interface: the real socket in production, a scripted source in tests. The
// readers' budgets count calls and the send path's results depend on each
// call, so the calls themselves are the seam.
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/cancel_token.h"
#include "link/link_report.h"
#include "platform/socket.h"
#include "platform/system.h"

namespace veldra::link {

class ByteChannel {
public:
    virtual ~ByteChannel() = default;
    // Opens the link to `dottedAddress`: none when connected, else why not.
    // A channel made connected (a scripted source) takes the connect as done.
    virtual FailureReason connect(const char* dottedAddress, std::uint16_t port) {
        (void)dottedAddress;
        (void)port;
        return FailureReason::none;
    }
    // One receive call: bytes delivered, 0 for a closed peer, negative on failure.
    virtual long receive(void* data, std::size_t length) = 0;
    // One send call: bytes taken, negative on failure.
    virtual long send(const void* data, std::size_t length) = 0;
    // One send call of the bytes of `count` pieces back to back, taken where
    // they lie: as send. This default joins them and makes that one send
    // call, so a scripted channel sees the bytes and calls that sending the
    // joined bytes would give.
    virtual long sendPieces(const platform::SendPiece* pieces, std::size_t count);
    virtual void pause(unsigned milliseconds) = 0;
    // Bytes a receive call would get at once, as far as the channel can
    // tell (0 when it cannot): lets a reader make room for all of them.
    virtual std::size_t available() { return 0; }
    // The error code of the last failed call.
    virtual int lastError() = 0;
    // Why the last receive or send failed (timedOut, closed, reset,
    // cancelled), or none when the channel cannot tell.
    virtual FailureReason lastFailure() { return FailureReason::none; }
    // Ends the connection; later calls fail. Harmless when already closed.
    virtual void close() = 0;
    // The clock the readers' time bounds are measured on: the system's
    // monotonic clock, or a scripted one that runs those bounds in
    // simulated time.
    virtual std::uint64_t milliseconds() { return platform::monotonicMilliseconds(); }
};

// The real link: one TCP socket, owned and closed by this object. Every
// call is bounded by the time-out, counted from the call's start whatever
// signals the thread takes, and every wait honours the cancel token within
// kWaitSliceMs. Small receive calls are served from an inbox that takes
// what the socket has in one system call: an acknowledgement's three
// receive calls then cost one, and each call still gets exactly the bytes
// a receive of its length would have had from the socket.
class SocketChannel final : public ByteChannel {
public:
    // The longest a wait goes without looking at the cancel token.
    static constexpr int kWaitSliceMs = 50;
    // A connect is bounded by the system's own connect time-out (about two
    // minutes on Linux, 21 s on Windows); this only keeps the wait bounded
    // on a system that has none.
    static constexpr int kConnectBackstopMs = 180000;
    // Receive calls asking for less than this go through the inbox; larger
    // ones receive straight into the caller's buffer.
    static constexpr std::size_t kInboxSize = 4096;

    SocketChannel() = default;
    ~SocketChannel() override { close(); }
    SocketChannel(const SocketChannel&) = delete;
    SocketChannel& operator=(const SocketChannel&) = delete;

    void setTimeout(int milliseconds) { timeoutMs_ = milliseconds; }
    void setCancelToken(const CancelToken* token) { cancel_ = token; }
    platform::SocketHandle socket() const { return socket_; }

    FailureReason connect(const char* dottedAddress, std::uint16_t port) override;
    long receive(void* data, std::size_t length) override;
    long send(const void* data, std::size_t length) override;
    // The pieces in place (sendmsg, WSASend), as many system calls as the
    // socket takes, with send's bounds and results.
    long sendPieces(const platform::SendPiece* pieces, std::size_t count) override;
    void pause(unsigned milliseconds) override;
    std::size_t available() override;
    int lastError() override { return error_; }
    FailureReason lastFailure() override { return failure_; }
    void close() override;

private:
    bool cancelled() const { return cancel_ != nullptr && cancel_->cancelled(); }
    // Waits until the socket is ready or `deadline` passes, in slices; false
    // (with the failure noted) on time-out, cancel or a failed wait.
    bool waitReady(bool forSending, std::uint64_t deadline);
    FailureReason connectWithin(std::uint64_t deadline);
    void noteFailure(int error);
    void noteFailure(FailureReason reason, int error);
    // Bytes of the inbox into `data`, topped up with what the socket has at
    // once, as one receive of `length` would have had them.
    long takeBuffered(char* data, std::size_t length);
    // One receive, into the inbox for a small call. It never blocks, or,
    // `waiting`, waits in the call at most one slice for the first bytes.
    long receiveAvailable(char* data, std::size_t length, bool waiting);

    platform::SocketHandle socket_ = platform::kInvalidSocket;
    int timeoutMs_ = 6000;
    const CancelToken* cancel_ = nullptr;
    int error_ = 0;
    FailureReason failure_ = FailureReason::none;
    char inbox_[kInboxSize] = {};
    std::size_t inboxStart_ = 0;
    std::size_t inboxEnd_ = 0;
    // A failure met while topping up a call that had bytes already: the
    // next call reports it.
    int pendingError_ = 0;
    // The connected socket's receive calls can wait a slice themselves.
    bool receivesWait_ = false;
};

}  // namespace veldra::link
