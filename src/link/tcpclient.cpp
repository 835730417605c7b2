#include "link/tcpclient.h"

#include <algorithm>

#include "link/byte_channel.h"
#include "link/frames.h"
#include "link/readers.h"
#include "link/result_codes.h"

namespace veldra {

namespace {
constexpr std::uint16_t kScalePort = 2000;
}  // namespace

tcpclient::tcpclient() = default;

tcpclient::tcpclient(link::ByteChannel& channel) : channel_(&channel) {}

tcpclient::~tcpclient() {
    closeLink();
    // Exactly one release per object, whatever the outcome: a parallel job
    // must never release the library under another scale's connection.
    if (libraryHeld_) {
        platform::releaseSocketLibrary();
    }
}

int tcpclient::openLink(const char* ip) {
    // One library reference per object, however often this is called.
    if (!libraryHeld_) {
        if (!platform::startSocketLibrary()) {
            return link::kFailed;
        }
        libraryHeld_ = true;
    }
    // A socket opened before is closed by adopt: one connection at a time.
    channel_ = &socket_;
    socket_.adopt(platform::openTcpSocket());
    if (socket_.socket() == platform::kInvalidSocket) {
        return link::kFailed;
    }
    // Without its time-outs the link could block for ever on a silent scale.
    if (!platform::setSocketTimeouts(socket_.socket(), timeoutMs_)) {
        return link::kFailed;
    }
    return platform::connectSocket(socket_.socket(), ip, kScalePort) ? link::kOk : link::kFailed;
}

int tcpclient::waitAck() { return link::readAck(*channel_, received_); }

int tcpclient::readReply(std::string& text) { return link::readReply(*channel_, text); }

int tcpclient::readStream(std::string& text) { return link::readStream(*channel_, text); }

int tcpclient::buildControlFrame(std::vector<std::uint8_t>& buffer, int frameSelector,
                                 std::int32_t value, int kindSelector) {
    buffer.assign(link::kControlBufferSize, 0);
    link::Frame frame;
    if (frameSelector == 0) {
        const char* kind = kindSelector == 2   ? link::kKindPresetKey
                           : kindSelector == 3 ? link::kKindLabelFormat
                                               : link::kKindProduct;
        frame = link::headerFrame(static_cast<std::uint32_t>(value), kind);
    } else if (frameSelector == 2) {
        frame = link::endFrame();
    } else {
        return 0;
    }
    std::copy(frame.begin(), frame.end(), buffer.begin());
    return static_cast<int>(frame.size());
}

bool tcpclient::sendFrame(const std::vector<std::uint8_t>& frame) {
    long sent = channel_->send(frame.data(), frame.size());
    return sent >= 0 && static_cast<std::size_t>(sent) == frame.size();
}

void tcpclient::closeLink() { channel_->close(); }

int tcpclient::sendHeader(std::uint32_t value, int kindSelector) {
    std::vector<std::uint8_t> buffer;
    int length = buildControlFrame(buffer, 0, static_cast<std::int32_t>(value), kindSelector);
    buffer.resize(static_cast<std::size_t>(length));
    if (!sendFrame(buffer) || waitAck() != link::kOk) {
        closeLink();
        return link::kHeaderFailed;
    }
    return link::kOk;
}

int tcpclient::sendMessagePieces(const std::vector<std::uint8_t>& frame) {
    if (frame.size() <= link::kPieceLimit) {
        return sendFrame(frame) ? waitAck() : link::kSendFailed;
    }
    link::FramePieces pieces = link::splitMessageFrame(frame);
    if (!sendFrame(pieces.first)) {
        return link::kSendFailed;
    }
    int ack = waitAck();
    if (ack != link::kOk) {
        return ack;
    }
    return sendFrame(pieces.second) ? waitAck() : link::kSendFailed;
}

int tcpclient::closeTransfer(int outcome) {
    int result = outcome;
    if (outcome == link::kOk) {
        std::vector<std::uint8_t> buffer;
        int length = buildControlFrame(buffer, 2, 0, 0);
        buffer.resize(static_cast<std::size_t>(length));
        result = sendFrame(buffer) ? waitAck() : link::kSendFailed;
    }
    closeLink();
    return result;
}

}  // namespace veldra
