// Feeds the answer readers from a script of receive calls. The input is a
// sequence of calls: a byte 0 is a failed call, FF a closed peer (the call
// delivers nothing), any other byte n the next n input bytes, handed out as
// a stream socket does (cut to the length asked for, the rest kept for the
// next call). Calls past the end of the script fail, as time-outs do.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "link/byte_channel.h"
#include "link/frames.h"
#include "link/readers.h"
#include "link/result_codes.h"

namespace {

using namespace veldra::link;

constexpr std::uint8_t kFailedCall = 0x00;
constexpr std::uint8_t kClosedCall = 0xFF;

struct Step {
    bool fails = false;
    std::size_t begin = 0;  // slice of the input this call delivers
    std::size_t size = 0;
};

std::vector<Step> parseScript(const std::uint8_t* data, std::size_t size) {
    std::vector<Step> steps;
    std::size_t i = 0;
    while (i < size) {
        const std::uint8_t head = data[i++];
        if (head == kFailedCall) {
            steps.push_back(Step{true, i, 0});
        } else if (head == kClosedCall) {
            steps.push_back(Step{false, i, 0});
        } else {
            const std::size_t n = head < size - i ? head : size - i;
            steps.push_back(Step{false, i, n});
            i += n;
        }
    }
    return steps;
}

// Records everything the reader got and sent; pauses cost nothing.
class ScriptChannel final : public ByteChannel {
public:
    ScriptChannel(const std::uint8_t* data, std::vector<Step> steps)
        : data_(data), steps_(std::move(steps)) {}

    long receive(void* buffer, std::size_t length) override {
        ++receiveCalls;
        if (length == kStreamChunk && streamStart == std::string::npos) {
            streamStart = delivered.size();
        }
        if (next_ >= steps_.size()) return -1;
        Step& step = steps_[next_];
        if (step.fails) {
            ++next_;
            return -1;
        }
        const std::size_t n = length < step.size ? length : step.size;
        if (n > 0) std::memcpy(buffer, data_ + step.begin, n);
        delivered.append(reinterpret_cast<const char*>(data_ + step.begin), n);
        step.begin += n;
        step.size -= n;
        if (step.size == 0) ++next_;
        return static_cast<long>(n);
    }

    long send(const void* buffer, std::size_t length) override {
        const auto* bytes = static_cast<const std::uint8_t*>(buffer);
        sent.emplace_back(bytes, bytes + length);
        return static_cast<long>(length);
    }

    void pause(unsigned) override { ++pauses; }
    int lastError() override { return 10060; }
    void close() override {}

    int receiveCalls = 0;
    int pauses = 0;
    std::string delivered;
    // Where the streamed text starts: the first call asking for a stream chunk.
    std::size_t streamStart = std::string::npos;
    std::vector<Frame> sent;

private:
    const std::uint8_t* data_;
    std::vector<Step> steps_;
    std::size_t next_ = 0;
};

void check(bool holds) {
    if (!holds) std::abort();
}

bool endsWithClose(const std::string& bytes, std::size_t at) {
    return at + 2 <= bytes.size() && static_cast<std::uint8_t>(bytes[at]) == 0xFF &&
           static_cast<std::uint8_t>(bytes[at + 1]) == 0xEE;
}

std::uint32_t littleEndian(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        value |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + k])) << (8 * k);
    }
    return value;
}

std::size_t countRecordEnds(const std::string& text) {
    std::size_t count = 0;
    for (std::size_t at = text.find("},"); at != std::string::npos; at = text.find("},", at + 2)) {
        ++count;
    }
    return count;
}

void checkAck(const std::uint8_t* data, const std::vector<Step>& steps) {
    ScriptChannel channel(data, steps);
    std::uint32_t received = 99;
    const int result = readAck(channel, received);
    check(result == kOk || result == kFailed || result == kMalformed || result == kNoAnswer);
    check(received <= kAckTailLength);
    check(channel.receiveCalls <= kAckCallBudget);
    check(channel.sent.empty());
    if (result == kOk || result == kFailed) {
        // Every receive call is cut to the bytes still missing, so the tail
        // is what the last calls delivered.
        check(received == kAckTailLength);
        const std::string& bytes = channel.delivered;
        check(bytes.size() >= 2 + kAckTailLength);
        check(endsWithClose(bytes, bytes.size() - 2));
        check((static_cast<std::uint8_t>(bytes[bytes.size() - 3]) == 0x06) == (result == kOk));
    }
}

void checkReply(const std::uint8_t* data, const std::vector<Step>& steps) {
    ScriptChannel channel(data, steps);
    std::string text = "stale";
    const int result = readReply(channel, text);
    check(result == kOk || result == kMalformed || result == kLengthMissing ||
          result == kReplyShort || result == kNoAnswer);
    check(channel.sent.empty());
    if (result != kOk) {
        check(text.empty());
        return;
    }
    // FF FE, the 4-byte length, the text, FF EE: the text is exactly as long
    // as announced and the frame ends the bytes taken.
    const std::string& bytes = channel.delivered;
    check(text.size() <= kMaxReplyLength);
    check(bytes.size() >= text.size() + 8);
    const std::size_t textAt = bytes.size() - 2 - text.size();
    check(endsWithClose(bytes, bytes.size() - 2));
    check(bytes.compare(textAt, text.size(), text) == 0);
    check(littleEndian(bytes, textAt - 4) == text.size());
    check(static_cast<std::uint8_t>(bytes[textAt - 6]) == 0xFF);
    check(static_cast<std::uint8_t>(bytes[textAt - 5]) == 0xFE);
}

void checkStream(const std::uint8_t* data, const std::vector<Step>& steps) {
    ScriptChannel channel(data, steps);
    std::string text = "stale";
    const int result = readStream(channel, text);
    check(result == kOk || result == kMalformed || result == kLengthMissing || result == kNoAnswer);
    const Frame ack = recordAckFrame();
    for (const Frame& frame : channel.sent) check(frame == ack);
    if (result != kOk) {
        check(text.empty());
        return;
    }
    // The text is what followed the length up to the first FF EE, and every
    // "}," in it was answered once.
    check(channel.streamStart != std::string::npos);
    check(text.find("\xFF\xEE") == std::string::npos);
    const std::string& bytes = channel.delivered;
    check(bytes.compare(channel.streamStart, text.size(), text) == 0);
    check(endsWithClose(bytes, channel.streamStart + text.size()));
    check(channel.sent.size() == countRecordEnds(text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<Step> steps = parseScript(data, size);
    checkAck(data, steps);
    checkReply(data, steps);
    checkStream(data, steps);
    return 0;
}
