/*
 * Carries bytes to and from one scale over a non-blocking TCP socket, cutting its waits into
 * slices so that a stop request is noticed between them. connect comes first and drops whatever an
 * earlier connection left. Small reads are served from an inbox filled by one system call, and an
 * error met while topping up a read is kept until the bytes before it have been handed out. Failed
 * receives and sends note a reason and the platform's error number, whereas connect returns its
 * reason.
 */
#include "link/byte_channel.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace veldra::link {

namespace {

FailureReason connectReasonOf(int error) {
    switch (platform::connectFailureOf(error)) {
        case platform::ConnectFailure::timedOut:
            return FailureReason::connectTimedOut;
        case platform::ConnectFailure::noRoute:
            return FailureReason::noRoute;
        case platform::ConnectFailure::notAnAddress:
            return FailureReason::notAnAddress;
        case platform::ConnectFailure::refused:
        case platform::ConnectFailure::other:
            break;
    }
    // Whatever else kept the scale from accepting: it never did.
    return FailureReason::refused;
}

}  // namespace

// Joins the pieces in one buffer, allocated once, and hands it to a single send. A channel whose
// send calls sendPieces, as SocketChannel's does, must define its own sendPieces, or the two would
// call each other without end.
long ByteChannel::sendPieces(const platform::SendPiece* pieces, std::size_t count) {
    std::vector<std::uint8_t> joined;
    std::size_t length = 0;
    for (std::size_t i = 0; i < count; ++i) length += pieces[i].length;
    joined.reserve(length);
    for (std::size_t i = 0; i < count; ++i) {
        const auto* bytes = static_cast<const std::uint8_t*>(pieces[i].data);
        joined.insert(joined.end(), bytes, bytes + pieces[i].length);
    }
    return send(joined.data(), joined.size());
}

void SocketChannel::noteFailure(FailureReason reason, int error) {
    failure_ = reason;
    error_ = error;
}

// An error the platform layer classes as neither reset nor closed still counts as reset, so the
// reason is not left at none.
void SocketChannel::noteFailure(int error) {
    switch (platform::linkFailureOf(error)) {
        case platform::LinkFailure::reset:
            noteFailure(FailureReason::reset, error);
            return;
        case platform::LinkFailure::closed:
            noteFailure(FailureReason::closed, error);
            return;
        case platform::LinkFailure::other:
            break;
    }
    noteFailure(FailureReason::reset, error);
}

// Waits until the socket can be read or written. False means the failure is already noted, so
// callers just stop. A stop request is checked before the deadline and wins when both have come.
bool SocketChannel::waitReady(bool forSending, std::uint64_t deadline) {
    for (;;) {
        if (cancelled()) {
            noteFailure(FailureReason::cancelled, platform::cancelledError());
            return false;
        }
        const std::uint64_t now = platform::monotonicMilliseconds();
        if (now >= deadline) {
            noteFailure(FailureReason::timedOut, platform::timedOutError());
            return false;
        }
        // The wait is not asked to run past the deadline: with 30 ms left it gets at most 30,
        // however long a slice is.
        const int slice = static_cast<int>(std::min<std::uint64_t>(kWaitSliceMs, deadline - now));
        switch (platform::waitSocket(socket_, forSending, slice)) {
            case platform::SocketWait::ready:
                return true;
            case platform::SocketWait::timedOut:
                break;
            case platform::SocketWait::failed:
                noteFailure(platform::lastSocketError());
                return false;
        }
    }
}

// Returns none once connected, otherwise the reason. A socket that failed to connect stays held
// until close runs, which the next connect does first.
FailureReason SocketChannel::connect(const char* dottedAddress, std::uint16_t port) {
    close();
    failure_ = FailureReason::none;
    if (!platform::isScaleAddress(dottedAddress)) {
        return FailureReason::notAnAddress;
    }
    socket_ = platform::openTcpSocket();
    // Non-blocking mode has to be on before the connect starts, or the start itself could block
    // where no stop request is seen.
    if (socket_ == platform::kInvalidSocket || !platform::setNonBlocking(socket_)) {
        // No socket to try with: to the host, a scale that could not be reached.
        error_ = platform::lastSocketError();
        return FailureReason::noRoute;
    }
    FailureReason reason = FailureReason::none;
    switch (platform::startConnect(socket_, dottedAddress, port)) {
        case platform::ConnectStart::connected:
            break;
        case platform::ConnectStart::failed:
            error_ = platform::lastSocketError();
            return connectReasonOf(error_);
        case platform::ConnectStart::pending:
            reason = connectWithin(platform::monotonicMilliseconds() + kConnectBackstopMs);
            break;
    }
    // Remembers whether a receive call may wait a slice by itself on this socket; receive chooses
    // its way of waiting by it.
    if (reason == FailureReason::none) {
        receivesWait_ = platform::letReceivesWait(socket_, kWaitSliceMs);
    }
    return reason;
}

// The slice loop of waitReady for a connect under way, except that it returns the reason and sets
// only error_.
FailureReason SocketChannel::connectWithin(std::uint64_t deadline) {
    for (;;) {
        if (cancelled()) {
            error_ = platform::cancelledError();
            return FailureReason::cancelled;
        }
        const std::uint64_t now = platform::monotonicMilliseconds();
        if (now >= deadline) {
            error_ = platform::timedOutError();
            return FailureReason::connectTimedOut;
        }
        const int slice = static_cast<int>(std::min<std::uint64_t>(kWaitSliceMs, deadline - now));
        switch (platform::waitConnect(socket_, slice)) {
            case platform::SocketWait::timedOut:
                continue;
            case platform::SocketWait::failed:
                error_ = platform::lastSocketError();
                return connectReasonOf(error_);
            case platform::SocketWait::ready:
                break;
        }
        // Ready only means that the attempt has ended; the socket's own error tells how, 0 being
        // success.
        error_ = platform::connectError(socket_);
        return error_ == 0 ? FailureReason::none : connectReasonOf(error_);
    }
}

// Hands out inbox bytes, then tries once, without waiting, to fill the rest straight from the
// socket. With 10 bytes buffered and 50 asked for, 10 are copied and up to 40 more received.
long SocketChannel::takeBuffered(char* data, std::size_t length) {
    std::size_t n = std::min(length, inboxEnd_ - inboxStart_);
    std::memcpy(data, inbox_ + inboxStart_, n);
    inboxStart_ += n;
    if (n < length && pendingError_ == 0) {
        const long more = platform::receiveNow(socket_, data + n, length - n);
        if (more > 0) {
            n += static_cast<std::size_t>(more);
        } else if (more < 0 && !platform::wouldBlock(platform::lastSocketError())) {
            // The bytes in hand must still reach the caller, so the error waits here for a later
            // receive that finds the inbox empty.
            pendingError_ = platform::lastSocketError();
        }
        // A close (0) shows again on the next call.
    }
    return static_cast<long>(n);
}

// A request as large as the inbox goes straight to the caller's memory and saves a copy; a smaller
// one fills the inbox, so the next small reads may need no system call. Filling overwrites the
// inbox, so its old bytes must have been taken.
long SocketChannel::receiveAvailable(char* data, std::size_t length, bool waiting) {
    const auto receiveCall = waiting ? platform::receiveWaiting : platform::receiveNow;
    if (length >= kInboxSize) {
        return receiveCall(socket_, data, length);
    }
    const long got = receiveCall(socket_, inbox_, kInboxSize);
    if (got <= 0) {
        return got;
    }
    inboxStart_ = 0;
    inboxEnd_ = static_cast<std::size_t>(got);
    return takeBuffered(data, length);
}

// Gives the number of bytes, often fewer than asked for, 0 when the peer closed, or -1 with the
// failure noted. The order of checks matters: a stop request comes first, then buffered bytes,
// then an error kept from behind them.
long SocketChannel::receive(void* data, std::size_t length) {
    if (socket_ == platform::kInvalidSocket) {
        noteFailure(FailureReason::closed, 0);
        return -1;
    }
    if (cancelled()) {
        noteFailure(FailureReason::cancelled, platform::cancelledError());
        return -1;
    }
    char* bytes = static_cast<char*>(data);
    if (inboxStart_ < inboxEnd_ && length > 0) {
        return takeBuffered(bytes, length);
    }
    if (pendingError_ != 0) {
        noteFailure(pendingError_);
        pendingError_ = 0;
        return -1;
    }
    std::uint64_t now = platform::monotonicMilliseconds();
    const std::uint64_t deadline = now + static_cast<std::uint64_t>(timeoutMs_);
    for (;;) {
        // The receive call waits a slice itself where the socket allows it
        // and a whole slice is left (one system call for an answer not yet
        // in); the time-out's last part is waited for in waitReady, which
        // ends it exactly.
        const bool waiting = receivesWait_ && now + kWaitSliceMs <= deadline;
        const long got = receiveAvailable(bytes, length, waiting);
        if (got > 0) {
            return got;
        }
        if (got == 0) {
            // The peer closed; a reader that asks again gets the same.
            noteFailure(FailureReason::closed, 0);
            return 0;
        }
        const int error = platform::lastSocketError();
        if (!platform::wouldBlock(error)) {
            noteFailure(error);
            return -1;
        }
        // A call that waited its slice itself needs no second wait. Were a slice 100 ms and the
        // time-out 250, two receive calls would wait 100 each and waitReady the last 50.
        if (!waiting && !waitReady(false, deadline)) {
            return -1;
        }
        if (cancelled()) {
            noteFailure(FailureReason::cancelled, platform::cancelledError());
            return -1;
        }
        now = platform::monotonicMilliseconds();
    }
}

long SocketChannel::send(const void* data, std::size_t length) {
    const platform::SendPiece piece{data, length};
    return sendPieces(&piece, 1);
}

long SocketChannel::sendPieces(const platform::SendPiece* pieces, std::size_t count) {
    if (socket_ == platform::kInvalidSocket) {
        noteFailure(FailureReason::closed, 0);
        return -1;
    }
    // As one blocking send: every byte, or what went before the time-out
    // or the failure. A call takes what the socket has room for: the
    // next starts at the first byte it left, inside a piece or not.
    const std::uint64_t deadline =
        platform::monotonicMilliseconds() + static_cast<std::uint64_t>(timeoutMs_);
    // `first` is the piece the next call starts in, `skip` the bytes of it already sent.
    std::size_t first = 0;
    std::size_t skip = 0;
    std::size_t sent = 0;
    for (;;) {
        // Passes finished pieces and empty ones, whose length equals a skip of 0.
        while (first < count && pieces[first].length == skip) {
            ++first;
            skip = 0;
        }
        if (first == count) {
            break;
        }
        if (cancelled()) {
            noteFailure(FailureReason::cancelled, platform::cancelledError());
            break;
        }
        // One call takes at most kMaxSendPieces pieces; `more` tells the platform layer that
        // others follow.
        const std::size_t window = std::min(count - first, platform::kMaxSendPieces);
        const bool more = first + window < count;
        const long taken = platform::sendPiecesNow(socket_, pieces + first, window, skip, more);
        if (taken > 0) {
            sent += static_cast<std::size_t>(taken);
            // Moves the position past the bytes taken. For pieces of 5 and 10 bytes with 8 taken,
            // the first uses up 5 and the other 3 become the skip into the second.
            for (std::size_t left = static_cast<std::size_t>(taken); left > 0;) {
                const std::size_t rest = pieces[first].length - skip;
                if (left < rest) {
                    skip += left;
                    break;
                }
                left -= rest;
                ++first;
                skip = 0;
            }
            continue;
        }
        const int error = platform::lastSocketError();
        if (taken == 0 || !platform::wouldBlock(error)) {
            noteFailure(error);
            break;
        }
        // The deadline stays the one set at the start, however much has gone since.
        if (!waitReady(true, deadline)) {
            break;
        }
    }
    // A failure after some bytes still gives their count, so callers must compare it with the
    // total; -1 means none went. With nothing to send the result is 0.
    return sent > 0 || first == count ? static_cast<long>(sent) : -1;
}

// Sleeps in slices so that a stop request ends the pause early; the caller is not told which of
// the two ended it.
void SocketChannel::pause(unsigned milliseconds) {
    const std::uint64_t end = platform::monotonicMilliseconds() + milliseconds;
    for (;;) {
        const std::uint64_t now = platform::monotonicMilliseconds();
        if (now >= end || cancelled()) {
            return;
        }
        platform::sleepMilliseconds(
            static_cast<unsigned>(std::min<std::uint64_t>(kWaitSliceMs, end - now)));
    }
}

std::size_t SocketChannel::available() {
    const std::size_t buffered = inboxEnd_ - inboxStart_;
    if (socket_ == platform::kInvalidSocket) {
        return buffered;
    }
    return buffered + platform::bytesWaiting(socket_);
}

// Clears the receive state too, so that no bytes or kept error of this connection show up in the
// next. The noted failure stays readable, and closing twice does no harm.
void SocketChannel::close() {
    receivesWait_ = false;
    inboxStart_ = 0;
    inboxEnd_ = 0;
    pendingError_ = 0;
    if (socket_ != platform::kInvalidSocket) {
        platform::closeSocket(socket_);
        socket_ = platform::kInvalidSocket;
    }
}

}  // namespace veldra::link
