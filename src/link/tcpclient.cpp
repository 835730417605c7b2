/*
 * Drives one scale connection: it opens the link, sends control and message frames, reads the
 * answers and fills in a report. Traffic passes through meter_, which counts the bytes and
 * forwards to the socket or to the channel given at construction. Failing sends and reads leave
 * their reason in lastWhy_, and settle later combines it with frame_ and the counters into
 * report_. openLink resets this shared state, so it comes before an operation's frames. frame_ is
 * advanced before a frame is sent, so a failure is reported against the frame that met it.
 */
#include "link/tcpclient.h"

#include <algorithm>

#include "link/byte_channel.h"
#include "link/frames.h"
#include "link/readers.h"
#include "link/result_codes.h"

namespace veldra {

namespace {
constexpr std::uint16_t kScalePort = 2000;

const char* kindText(int kindSelector) {
    return kindSelector == 2   ? link::kKindPresetKey
           : kindSelector == 3 ? link::kKindLabelFormat
                               : link::kKindProduct;
}
}  // namespace

std::vector<std::uint8_t> tcpclient::roomForControlFrames() {
    link::Frame frame;
    frame.reserve(link::kControlFrameRoom);
    return frame;
}

tcpclient::tcpclient() = default;

// meter_ starts out wrapping socket_ and is re-pointed here, so openLink also connects through
// `channel`. Only a pointer is kept and the destructor closes through it, so `channel` must
// outlive the client.
tcpclient::tcpclient(link::ByteChannel& channel) : channel_(&channel) { meter_.attach(channel); }

tcpclient::~tcpclient() {
    // Closing comes before the release, while this object's library reference is still held.
    closeLink();
    // Exactly one release per object, whatever the outcome: a parallel job
    // must never release the library under another scale's connection.
    if (libraryHeld_) {
        platform::releaseSocketLibrary();
    }
}

void tcpclient::setCancelToken(const link::CancelToken* token) {
    // Kept twice: cancel_ stops sends and the connect here, while the socket's copy serves its own
    // waits.
    cancel_ = token;
    socket_.setCancelToken(token);
}

long tcpclient::MeteredChannel::receive(void* data, std::size_t length) {
    const long got = inner_->receive(data, length);
    // Negative results report failures and must not lower the count.
    if (got > 0) {
        received += got;
    }
    return got;
}

long tcpclient::MeteredChannel::send(const void* data, std::size_t length) {
    const long taken = inner_->send(data, length);
    if (taken > 0) {
        sent += taken;
    }
    return taken;
}

long tcpclient::MeteredChannel::sendPieces(const platform::SendPiece* pieces, std::size_t count) {
    const long taken = inner_->sendPieces(pieces, count);
    if (taken > 0) {
        sent += taken;
    }
    return taken;
}

int tcpclient::openLink(const char* ip) {
    // Reset before the first early return, because settle reads the counters and startMs_ on every
    // path.
    report_ = link::LinkReport{};
    lastWhy_ = link::FailureReason::none;
    frame_ = 0;
    meter_.sent = 0;
    meter_.received = 0;
    startMs_ = meter_.milliseconds();
    // One library reference per object, however often this is called.
    if (!libraryHeld_) {
        if (!platform::startSocketLibrary()) {
            lastWhy_ = link::FailureReason::noRoute;
            return settle(link::kFailed);
        }
        // Set only after a successful start: a failed one is not released by the destructor, and a
        // later openLink tries again.
        libraryHeld_ = true;
    }
    if (cancelled()) {
        // No reason needs noting, since settle checks for cancellation itself.
        return settle(link::kFailed);
    }
    // Without its time-outs the link could block for ever on a silent scale.
    socket_.setTimeout(timeoutMs_);
    // A link connected before is closed first: one connection at a time.
    const link::FailureReason failure = meter_.connect(ip, kScalePort);
    if (failure != link::FailureReason::none) {
        lastWhy_ = failure;
        return settle(link::kFailed);
    }
    report_.connectMs = static_cast<long long>(meter_.milliseconds() - startMs_);
    return settle(link::kOk);
}

int tcpclient::settle(int code) {
    if (code != link::kOk) {
        // Cancellation replaces even a reason noted earlier; otherwise the first noted failure
        // stands, together with its frame number.
        if (cancelled()) {
            report_.reason = link::FailureReason::cancelled;
            report_.frame = frame_;
        } else if (report_.reason == link::FailureReason::none) {
            report_.reason =
                lastWhy_ == link::FailureReason::none ? link::FailureReason::reset : lastWhy_;
            report_.frame = frame_;
        }
    }
    report_.bytesSent = meter_.sent;
    report_.bytesReceived = meter_.received;
    report_.elapsedMs = static_cast<long long>(meter_.milliseconds() - startMs_);
    return code;
}

void tcpclient::noteOutcome(int code, link::FailureReason why) {
    if (code != link::kOk && report_.reason == link::FailureReason::none) {
        report_.reason = why == link::FailureReason::none ? link::FailureReason::reset : why;
        report_.frame = frame_;
    }
}

int tcpclient::waitAck() {
    link::FailureReason why = link::FailureReason::none;
    const int code = link::readAck(meter_, received_, why);
    if (code == link::kOk) {
        noteAcknowledged();
    } else {
        // Written only on failure, so after a success lastWhy_ may still hold an older reason.
        lastWhy_ = why;
    }
    return code;
}

int tcpclient::readReply(std::string& text) {
    link::FailureReason why = link::FailureReason::none;
    const int code = link::readReply(meter_, text, why);
    if (code == link::kOk) {
        noteAcknowledged();
    } else {
        lastWhy_ = why;
    }
    return code;
}

int tcpclient::readStream(std::string& text) {
    link::FailureReason why = link::FailureReason::none;
    const int code = link::readStream(meter_, text, why);
    if (code == link::kOk) {
        noteAcknowledged();
    } else {
        lastWhy_ = why;
    }
    return code;
}

int tcpclient::buildControlFrame(std::vector<std::uint8_t>& buffer, int frameSelector,
                                 std::int32_t value, int kindSelector) {
    // The buffer is zeroed at full size even for an unknown selector; the return value tells how
    // much of it is frame.
    buffer.assign(link::kControlBufferSize, 0);
    link::Frame frame;
    if (frameSelector == 0) {
        // A negative value wraps in the cast: -1 goes out as 4294967295.
        frame = link::headerFrame(static_cast<std::uint32_t>(value), kindText(kindSelector));
    } else if (frameSelector == 2) {
        frame = link::endFrame();
    } else {
        return 0;
    }
    std::copy(frame.begin(), frame.end(), buffer.begin());
    return static_cast<int>(frame.size());
}

bool tcpclient::sendFrame(const std::vector<std::uint8_t>& frame) {
    return !refusedAfterCancel() &&
           tookWhole(meter_.send(frame.data(), frame.size()), frame.size());
}

bool tcpclient::sendFrame(const link::DataFramePieces& frame) {
    return !refusedAfterCancel() &&
           tookWhole(meter_.sendPieces(frame.pieces(), frame.count()), frame.length());
}

bool tcpclient::refusedAfterCancel() {
    // A cancelled job sends nothing more, over any channel.
    if (cancelled()) {
        lastWhy_ = link::FailureReason::cancelled;
        return true;
    }
    return false;
}

bool tcpclient::tookWhole(long sent, std::size_t length) {
    // The sign is tested first because -1 cast to size_t would become a huge length. A partial
    // send, say 60 of 100 bytes, counts as a failure and the rest is not sent.
    if (sent >= 0 && static_cast<std::size_t>(sent) == length) {
        return true;
    }
    const link::FailureReason seen = meter_.lastFailure();
    // A short send may leave no failure on the channel; reset then stands in, so that a reason is
    // still given.
    lastWhy_ = seen == link::FailureReason::none ? link::FailureReason::reset : seen;
    return false;
}

void tcpclient::closeLink() { meter_.close(); }

int tcpclient::sendHeader(std::uint32_t value, int kindSelector) {
    link::writeHeaderFrame(control_, value, kindText(kindSelector));
    nextFrame();
    // Either failure gives the same code; lastWhy_ keeps what tells them apart.
    if (!sendFrame(control_) || waitAck() != link::kOk) {
        closeLink();
        return link::kHeaderFailed;
    }
    return link::kOk;
}

std::size_t tcpclient::piecesOf(const std::vector<std::uint8_t>& frame) {
    // Must agree with the test in sendMessagePieces, or frame totals would not match the frames
    // sent. A frame of exactly kPieceLimit bytes stays whole.
    return frame.size() <= link::kPieceLimit ? 1 : 2;
}

int tcpclient::sendMessagePieces(const std::vector<std::uint8_t>& frame) {
    if (frame.size() <= link::kPieceLimit) {
        nextFrame();
        return sendFrame(frame) ? waitAck() : link::kSendFailed;
    }
    link::FramePieces pieces = link::splitMessageFrame(frame);
    nextFrame();
    if (!sendFrame(pieces.first)) {
        return link::kSendFailed;
    }
    // The second piece goes only once the first is acknowledged; each counts as a frame of its
    // own.
    int ack = waitAck();
    if (ack != link::kOk) {
        return ack;
    }
    nextFrame();
    return sendFrame(pieces.second) ? waitAck() : link::kSendFailed;
}

int tcpclient::closeTransfer(int outcome) {
    int result = outcome;
    if (outcome == link::kOk) {
        link::writeEndFrame(control_);
        nextFrame();
        // A failure of the end frame turns a transfer that was good so far into a failed one. An
        // earlier failure skips the end frame and is returned unchanged.
        result = sendFrame(control_) ? waitAck() : link::kSendFailed;
    }
    closeLink();
    return result;
}

}  // namespace veldra
