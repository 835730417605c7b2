// Delete, label format, preset keys and requests.
#include "link/frames.h"
#include "link/messages.h"
#include "link/result_codes.h"
#include "link/tcpclient.h"

namespace veldra {

namespace {
constexpr int kLabelFormatKind = 3;
constexpr int kPresetKeyKind = 2;
// A label format body must be longer than this to be worth sending.
constexpr std::size_t kShortestFormatBody = 20;
}  // namespace

// A failed open is returned as openLink gave it, without passing through settle, and sendDelete is
// not reached.
int tcpclient::deletePlu(int pluNo, const char* ip) {
    int opened = openLink(ip);
    if (opened != link::kOk) {
        return opened;
    }
    return sendDelete(pluNo);
}

// Expects an open link, which deletePlu provides. A negative number is refused before a frame is
// built, while 0 is accepted. Once the send has been tried, the link is closed whether or not it
// succeeded.
int tcpclient::sendDelete(int pluNo) {
    if (pluNo < 0) {
        lastWhy_ = link::FailureReason::nothingToSend;
        return settle(link::kFailed);
    }
    const link::Frame frame = link::messageFrame(link::deleteMessage(pluNo));
    report_.framesTotal = static_cast<long long>(piecesOf(frame));
    int result = sendMessagePieces(frame);
    closeLink();
    return settle(result);
}

// A body of 20 bytes is refused and one of 21 goes on. Both size checks come before the header, so
// a refused format puts nothing on the wire.
int tcpclient::sendLabelFormat(std::string body, int formatNo) {
    if (body.size() <= kShortestFormatBody) {
        lastWhy_ = link::FailureReason::nothingToSend;
        return settle(link::kFailed);
    }
    std::string message = link::labelFormatMessage(body, formatNo);
    // Refused before anything goes out: the length field could not say how
    // long the message is.
    if (message.size() > link::kMaxMessageLength) {
        lastWhy_ = link::FailureReason::frameTooLong;
        return settle(link::kFailed);
    }
    const link::Frame frame = link::messageFrame(message);
    // Header, the message's pieces, end frame.
    report_.framesTotal = static_cast<long long>(piecesOf(frame)) + 2;
    // The header announces the size of the body, not of the message built around it. If it fails,
    // neither the message nor closeTransfer follows.
    int header = sendHeader(static_cast<std::uint32_t>(body.size()), kLabelFormatKind);
    if (header != link::kOk) {
        return settle(header);
    }
    return settle(closeTransfer(sendMessagePieces(frame)));
}

// Every message is built and measured before the header goes out, so one key that is too long
// refuses the whole list with nothing sent.
int tcpclient::sendPreKey(std::vector<KeyAssignment> keys) {
    if (keys.empty()) {
        lastWhy_ = link::FailureReason::nothingToSend;
        return settle(link::kFailed);
    }
    std::vector<std::string> messages;
    messages.reserve(keys.size());
    for (const KeyAssignment& key : keys) {
        messages.push_back(link::presetKeyMessage(key));
        if (messages.back().size() > link::kMaxMessageLength) {
            lastWhy_ = link::FailureReason::frameTooLong;
            return settle(link::kFailed);
        }
    }
    // One frame per key plus the header and the end frame: three keys give 5.
    report_.framesTotal = static_cast<long long>(messages.size()) + 2;
    int header = sendHeader(static_cast<std::uint32_t>(keys.size()), kPresetKeyKind);
    if (header != link::kOk) {
        return settle(header);
    }
    int outcome = link::kOk;
    for (const std::string& message : messages) {
        // Preset-key messages always go whole, never in pieces.
        nextFrame();
        // The acknowledgement is awaited only if the frame went out, and the next key waits for
        // it. The first failure ends the loop, and closeTransfer still receives that outcome.
        outcome = sendFrame(link::messageFrame(message)) ? waitAck() : link::kSendFailed;
        if (outcome != link::kOk) {
            break;
        }
    }
    return settle(closeTransfer(outcome));
}

// Whatever code openLink fails with, the caller gets kFailed, unlike deletePlu, which passes the
// code on.
int tcpclient::request(const std::string& message, std::string& reply, const char* ip,
                       std::string type) {
    if (openLink(ip) != link::kOk) {
        return link::kFailed;
    }
    progress_.setAddress(ip);
    return sendRequest(buildRequestFrame(message), reply, std::move(type));
}

std::vector<std::uint8_t> tcpclient::buildRequestFrame(const std::string& message) {
    return link::messageFrame(message);
}

// Only the exact type "report" selects readReply; any other text, an empty one included, is read
// as a stream.
int tcpclient::sendRequest(const std::vector<std::uint8_t>& frame, std::string& reply,
                           std::string type) {
    report_.framesTotal = 1;
    nextFrame();
    if (!sendFrame(frame)) {
        return settle(link::kFailed);
    }
    progress_.replyAwaited();
    // The socket stays open; the destructor closes it.
    return settle(type == "report" ? readReply(reply) : readStream(reply));
}

}  // namespace veldra
