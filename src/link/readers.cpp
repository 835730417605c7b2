#include "link/readers.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "job/console.h"
#include "link/frames.h"
#include "link/result_codes.h"

namespace veldra::link {

namespace {

// "发送应答帧失败，错误码：%d\n" in the GBK code page, as the console of the
// scales' host systems expects it.
constexpr const char* kRecordAckFailedFormat =
    "\xB7\xA2\xCB\xCD\xD3\xA6\xB4\xF0\xD6\xA1\xCA\xA7\xB0\xDC\xA3\xAC"
    "\xB4\xED\xCE\xF3\xC2\xEB\xA3\xBA%d\n";

// The 4-byte length that follows a reply's frame start; false when it did
// not arrive in one call.
bool readLength(ByteChannel& channel, std::uint32_t& length) {
    std::uint8_t bytes[4] = {};
    if (channel.receive(bytes, sizeof bytes) != 4) {
        return false;
    }
    length = static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
             static_cast<std::uint32_t>(bytes[2]) << 16 |
             static_cast<std::uint32_t>(bytes[3]) << 24;
    return true;
}

// The time bounds of one reply (see kProgressWindowMs), from the moment its
// reader started.
class ReplyBounds {
public:
    ReplyBounds(ByteChannel& channel, std::uint64_t boundMs)
        : channel_(channel),
          boundMs_(boundMs),
          start_(channel.milliseconds()),
          windowStart_(start_) {}

    void arrived(std::size_t bytes) { windowBytes_ += bytes; }

    // False once the reply has taken too long in all, or a whole window has
    // gone by without its share of bytes.
    bool kept() {
        const std::uint64_t now = channel_.milliseconds();
        if (now - start_ >= boundMs_) {
            return false;
        }
        if (now - windowStart_ >= kProgressWindowMs) {
            if (windowBytes_ < kProgressBytes) {
                return false;
            }
            windowStart_ = now;
            windowBytes_ = 0;
        }
        return true;
    }

private:
    ByteChannel& channel_;
    std::uint64_t boundMs_;
    std::uint64_t start_;
    std::uint64_t windowStart_;
    std::size_t windowBytes_ = 0;
};

// The room to give a buffer that must hold `needed` bytes: double what it
// has (kReplyFirstRoom at first), but no more than `limit`.
std::size_t nextRoom(std::size_t current, std::size_t needed, std::size_t limit) {
    std::size_t doubled = current < kReplyFirstRoom ? kReplyFirstRoom : current * 2;
    return std::max(needed, std::min(doubled, limit));
}

// Moves `buffer`'s bytes into a fresh string that holds exactly `room`
// bytes: growing in place may round the room up to twice the old one.
void regather(std::string& buffer, std::size_t room) {
    std::string grown;
    grown.reserve(room);
    grown.append(buffer);
    buffer.swap(grown);
}

// Why receive calls gave a reader nothing: what the channel saw, a
// time-out when it cannot tell.
FailureReason channelFailure(ByteChannel& channel) {
    const FailureReason seen = channel.lastFailure();
    return seen == FailureReason::none ? FailureReason::timedOut : seen;
}

// The reason behind a frame-start or length failure.
FailureReason headFailure(ByteChannel& channel, int code) {
    return code == kMalformed || code == kLengthMissing ? FailureReason::malformedReply
                                                        : channelFailure(channel);
}

bool endsWith(const std::string& text, char a, char b) {
    std::size_t n = text.size();
    return n >= 2 && text[n - 2] == a && text[n - 1] == b;
}

}  // namespace

int findFrameStart(ByteChannel& channel, int& calls) {
    std::uint8_t previous = 0;
    std::uint8_t current = 0;
    bool failed = false;
    for (calls = 0; calls < kFrameStartCalls;) {
        std::uint8_t byte = 0;
        long got = channel.receive(&byte, 1);
        ++calls;
        if (got == 1) {
            previous = current;
            current = byte;
        } else {
            failed = true;
        }
        if (previous == 0xFF && current == 0xFE) {
            return kOk;
        }
    }
    return failed ? kNoAnswer : kMalformed;
}

int readAck(ByteChannel& channel, std::uint32_t& received) {
    FailureReason why = FailureReason::none;
    return readAck(channel, received, why);
}

int readAck(ByteChannel& channel, std::uint32_t& received, FailureReason& why) {
    why = FailureReason::none;
    received = 0;
    int calls = 0;
    int start = findFrameStart(channel, calls);
    if (start != kOk) {
        why = headFailure(channel, start);
        return start;
    }
    std::uint8_t tail[kAckTailLength] = {};
    while (calls < kAckCallBudget) {
        std::size_t missing = kAckTailLength - received;
        long got = channel.receive(tail + received, missing);
        ++calls;
        if (got > 0 && static_cast<std::size_t>(got) <= missing) {
            received += static_cast<std::uint32_t>(got);
        }
        if (received == kAckTailLength) {
            break;
        }
        if (calls < kAckCallBudget) {
            channel.pause(kAckPauseMs);
        }
    }
    if (tail[3] == 0xFF && tail[4] == 0xEE) {
        if (tail[2] == 0x06) {
            return kOk;
        }
        why = FailureReason::rejected;
        return kFailed;
    }
    why = received < kAckTailLength ? channelFailure(channel) : FailureReason::malformedReply;
    return kMalformed;
}

namespace {

// A reply's frame start and its announced length: kOk, or the code of what
// was missing.
int readReplyHead(ByteChannel& channel, std::uint32_t& length) {
    int calls = 0;
    const int start = findFrameStart(channel, calls);
    if (start != kOk) {
        return start;
    }
    return readLength(channel, length) ? kOk : kLengthMissing;
}

}  // namespace

int readReply(ByteChannel& channel, std::string& text) {
    FailureReason why = FailureReason::none;
    return readReply(channel, text, why);
}

int readReply(ByteChannel& channel, std::string& text, FailureReason& why) {
    why = FailureReason::none;
    text.clear();
    ReplyBounds bounds(channel, kReplyBoundMs);
    std::uint32_t length = 0;
    const int head = readReplyHead(channel, length);
    if (head != kOk) {
        why = headFailure(channel, head);
        return head;
    }
    if (length > kMaxReplyLength) {
        why = FailureReason::replyTooLarge;
        return kReplyShort;
    }
    const std::size_t wanted = static_cast<std::size_t>(length) + 2;
    std::string buffer;
    std::size_t filled = 0;
    bool kept = true;
    while (filled < wanted && (kept = bounds.kept())) {
        // Room for all the channel has at once and what may come before the
        // call, so that the call ends because the socket had no more, not
        // because the buffer was full; never past the announced length, which
        // was checked against the cap, and never far beyond bytes that came.
        const std::size_t waiting = std::min(channel.available(), wanted - filled);
        const std::size_t toTake =
            waiting == 0 ? 0 : std::min(waiting + kReplyLookAhead, wanted - filled);
        if (filled == buffer.size() || filled + toTake > buffer.size()) {
            const std::size_t needed = filled + std::max<std::size_t>(toTake, 1);
            const std::size_t room = nextRoom(buffer.size(), needed, wanted);
            regather(buffer, room);
            buffer.resize(room);
        }
        // As much of the rest as the buffer holds.
        const std::size_t free = buffer.size() - filled;
        long got = channel.receive(&buffer[filled], free);
        if (got <= 0 || static_cast<std::size_t>(got) > free) {
            why = channelFailure(channel);
            break;
        }
        filled += static_cast<std::size_t>(got);
        bounds.arrived(static_cast<std::size_t>(got));
        channel.pause(kReplyPauseMs);
    }
    if (filled < wanted) {
        if (!kept) {
            why = FailureReason::stalled;
        }
        return kReplyShort;
    }
    if (static_cast<std::uint8_t>(buffer[length]) != 0xFF ||
        static_cast<std::uint8_t>(buffer[length + 1]) != 0xEE) {
        why = FailureReason::malformedReply;
        return kMalformed;
    }
    buffer.resize(length);
    text.swap(buffer);
    return kOk;
}

int readStream(ByteChannel& channel, std::string& text) {
    FailureReason why = FailureReason::none;
    return readStream(channel, text, why);
}

int readStream(ByteChannel& channel, std::string& text, FailureReason& why) {
    why = FailureReason::none;
    text.clear();
    ReplyBounds bounds(channel, kStreamBoundMs);
    std::uint32_t announced = 0;
    const int head = readReplyHead(channel, announced);
    if (head != kOk) {
        why = headFailure(channel, head);
        return head;
    }
    // The announced length is not trusted, only used to size the buffer: an
    // honest reply then fits without room to spare. One that announces more
    // than any reply may hold is refused before anything else is read.
    if (announced > kMaxReplyLength) {
        why = FailureReason::replyTooLarge;
        return kMalformed;
    }
    const std::size_t honest = static_cast<std::size_t>(announced) + 2;
    // The text and its closing FF EE.
    const std::size_t longest = static_cast<std::size_t>(kMaxReplyLength) + 2;
    const Frame ack = recordAckFrame();
    const char close1 = static_cast<char>(0xFF);
    const char close2 = static_cast<char>(0xEE);
    std::vector<char> chunk(kStreamChunk);
    std::string reply;
    int failures = 0;
    while (failures < kStreamFailureBudget) {
        if (!bounds.kept()) {
            why = FailureReason::stalled;
            return kNoAnswer;
        }
        long got = channel.receive(chunk.data(), chunk.size());
        if (got <= 0 || static_cast<std::size_t>(got) > chunk.size()) {
            why = channelFailure(channel);
            channel.pause(kStreamPauseMs);
            ++failures;
            continue;
        }
        bounds.arrived(static_cast<std::size_t>(got));
        // Never more than the longest reply and its close: a chunk that
        // would carry the text past it is accepted only as far as the close
        // can still come.
        const std::size_t needed = std::min(reply.size() + static_cast<std::size_t>(got), longest);
        if (needed > reply.capacity()) {
            regather(reply,
                     nextRoom(reply.capacity(), needed, needed <= honest ? honest : longest));
        }
        bool complete = false;
        for (long i = 0; i < got; ++i) {
            if (reply.size() == longest) {
                // A full reply and its close are in hand without the close.
                why = FailureReason::replyTooLarge;
                return kMalformed;
            }
            reply.push_back(chunk[static_cast<std::size_t>(i)]);
            if (endsWith(reply, close1, close2)) {
                // The frame ends here; whatever else came with this call is dropped.
                reply.resize(reply.size() - 2);
                complete = true;
                break;
            }
            if (endsWith(reply, '}', ',')) {
                if (!bounds.kept()) {
                    why = FailureReason::stalled;
                    return kNoAnswer;
                }
                if (channel.send(ack.data(), ack.size()) != static_cast<long>(ack.size())) {
                    // The scale no longer takes what we send: the link is broken.
                    jobPrintf(kRecordAckFailedFormat, channel.lastError());
                    why = channelFailure(channel);
                    return kSendFailed;
                }
            }
        }
        channel.pause(kStreamPauseMs);
        if (complete) {
            text.swap(reply);
            why = FailureReason::none;
            return kOk;
        }
        // The close can no longer come within the longest reply.
        if (reply.size() > kMaxReplyLength + 1 ||
            (reply.size() == kMaxReplyLength + 1 && reply.back() != close1)) {
            why = FailureReason::replyTooLarge;
            return kMalformed;
        }
    }
    return kNoAnswer;
}

}  // namespace veldra::link
