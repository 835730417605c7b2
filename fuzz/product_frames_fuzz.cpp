// Sends product records over a channel whose peer acknowledges every frame,
// in both transfer modes, and unpacks what went out. The input's first line
// is the field names, the second their types (both comma-separated), each
// further line one record.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "link/byte_channel.h"
#include "link/frames.h"
#include "link/messages.h"
#include "link/product_transfer.h"
#include "link/result_codes.h"
#include "link/tcpclient.h"
#include "text/text.h"

namespace {

using namespace veldra;
using fuzz::check;
using link::Frame;

// Longest product message frame the scale takes.
constexpr std::size_t kMaxProductFrame = 1500;
// Largest frame the scale reads: its 2048-byte frame buffer.
constexpr std::size_t kScaleFrameBuffer = 2048;

// A peer that answers every acknowledgement read with a positive one (as a
// stream: each call gets what it asks for) and records every send whole.
class AcknowledgingChannel final : public link::ByteChannel {
public:
    long receive(void* data, std::size_t length) override {
        static const std::uint8_t kAck[] = {0xFF, 0xFE, 0x00, 0x00, 0x06, 0xFF, 0xEE};
        auto* out = static_cast<std::uint8_t*>(data);
        for (std::size_t i = 0; i < length; ++i) {
            out[i] = kAck[position_];
            position_ = (position_ + 1) % sizeof kAck;
        }
        return static_cast<long>(length);
    }
    long send(const void* data, std::size_t length) override {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        sent.emplace_back(bytes, bytes + length);
        return static_cast<long>(length);
    }
    void pause(unsigned) override {}
    int lastError() override { return 0; }
    void close() override {}

    std::vector<Frame> sent;

private:
    std::size_t position_ = 0;
};

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = std::min(text.find('\n', start), text.size());
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string textOfFrame(const Frame& frame, std::size_t from, std::size_t trailing) {
    return std::string(frame.begin() + static_cast<std::ptrdiff_t>(from),
                       frame.end() - static_cast<std::ptrdiff_t>(trailing));
}

std::uint32_t littleEndian(const Frame& frame, std::size_t at, int width) {
    std::uint32_t value = 0;
    for (int i = 0; i < width; ++i) value |= std::uint32_t{frame[at + i]} << (8 * i);
    return value;
}

void checkHeader(const Frame& frame, std::size_t count) {
    check(frame == link::headerFrame(static_cast<std::uint32_t>(count), link::kKindProduct));
}

// A data frame's records: FF F0, the 16-bit length, the data, FF EE.
std::string dataOf(const Frame& frame) {
    check(frame.size() >= 6 && frame.size() <= kScaleFrameBuffer);
    check(frame[0] == 0xFF && frame[1] == 0xF0);
    check(frame[frame.size() - 2] == 0xFF && frame[frame.size() - 1] == 0xEE);
    check(littleEndian(frame, 2, 2) == frame.size() - 6);
    return textOfFrame(frame, 4, 2);
}

// Raw mode: the data frames hold every non-empty record followed by 02, in
// order, none split across frames; only a last frame of at most 4 bytes is
// held back.
void checkRaw(const std::vector<std::string>& records) {
    std::vector<std::string> packed;
    const bool fits = link::packRawRecords(records, packed);
    std::size_t longest = 0;
    for (const std::string& record : records) longest = std::max(longest, record.size());
    check(fits == (longest + 1 <= link::kMaxDataLength));

    // The job's own path: the transfer built from views, then sent.
    AcknowledgingChannel channel;
    tcpclient client(channel);
    const std::vector<std::string_view> views = link::viewsOf(records);
    const int result = client.sendTransferFrames(link::rawTransfer(views));
    const std::size_t counted = link::countRecordFrames(views, "", "");
    if (records.empty() || !fits) {
        check(counted == 0);
        check(result == link::kFailed && channel.sent.empty());
        return;
    }
    check(result == link::kOk);
    check(channel.sent.size() >= 2);
    checkHeader(channel.sent.front(), records.size());
    check(channel.sent.back() == link::endFrame());

    std::string expected;
    for (const std::string& record : records) {
        if (!record.empty()) expected += record + link::kRecordSeparator;
    }
    std::string unpacked;
    for (std::size_t i = 1; i + 1 < channel.sent.size(); ++i) {
        const std::string data = dataOf(channel.sent[i]);
        check(!data.empty() && data.size() <= link::kMaxDataLength);
        check(data.back() == link::kRecordSeparator);
        // Records are never split: each frame ends where a record ends.
        unpacked += data;
        check(expected.compare(0, unpacked.size(), unpacked) == 0);
        check(unpacked.size() == expected.size() ||
              expected[unpacked.size() - 1] == link::kRecordSeparator);
    }
    check(counted == channel.sent.size() - 2);
    const std::string held = expected.substr(unpacked.size());
    check(unpacked + held == expected);
    check(held.size() <= link::kRawSmallestFrame);
}

// A product message frame: sent whole (only set-up messages go in pieces),
// within the scale's bound. The message is returned.
std::string messageOf(const Frame& frame) {
    check(frame.size() >= 6 && frame.size() <= kMaxProductFrame);
    check(frame[0] == 0xFF && frame[1] == 0xFE);
    check(littleEndian(frame, 2, 2) == frame.size() - 6);
    check(frame[frame.size() - 2] == 0xFF && frame[frame.size() - 1] == 0xEE);
    return textOfFrame(frame, 4, 2);
}

// Reads `expected` at `at` in `text`, moving past it.
bool take(const std::string& text, std::size_t& at, const std::string& expected) {
    if (text.compare(at, expected.size(), expected) != 0) return false;
    at += expected.size();
    return true;
}

// The record's values come back from the message, in order and unchanged,
// each under its field's name; a field without a name is left out.
void checkMessage(const std::string& message, const std::string& record,
                  const std::vector<std::string>& names, const std::vector<std::string>& types) {
    const std::vector<std::string> values = split(record, ',');
    std::size_t at = 0;
    check(take(message, at, "{\"url\":\"post\",\"type\":\"product\",\"no\":\"\",\"body\":{"));
    bool first = true;
    for (std::size_t j = 0; j < values.size() && j < names.size() && j < types.size(); ++j) {
        if (names[j].empty()) continue;
        if (!first) check(take(message, at, ","));
        first = false;
        check(take(message, at, "\"" + names[j] + "\":"));
        const std::string& type = types[j];
        if (type == "Integer" || type == "Double") {
            check(take(message, at, values[j].empty() ? "0" : values[j]));
        } else {
            const bool date = type == "Date";
            check(take(message, at,
                       "\"" + (values[j].empty() && date ? "2000-00-00" : values[j]) + "\""));
        }
    }
    check(take(message, at, "}}") && at == message.size());
}

void checkJson(const std::vector<std::string>& records, const std::string& names,
               const std::string& types) {
    AcknowledgingChannel channel;
    tcpclient client(channel);
    const std::vector<std::string_view> views = link::viewsOf(records);
    const int result = client.sendTransferFrames(link::jsonTransfer(views, names, types));
    // What `veldra check` counts: every message frame sent, in JSON mode.
    const bool jsonMode = link::selectsJsonMode(types);
    const std::size_t counted = jsonMode ? link::countRecordFrames(views, names, types) : 0;
    if (records.empty()) {
        check(result == link::kFailed && channel.sent.empty());
        return;
    }
    checkHeader(channel.sent.at(0), records.size());
    const std::vector<std::string> nameList = split(names, ',');
    const std::vector<std::string> typeList = split(types, ',');
    std::size_t at = 1;
    for (const std::string& record : records) {
        const std::string message = link::productMessage(record, nameList, typeList);
        if (message.size() + 6 > kMaxProductFrame) {
            // Refused before it is sent; the transfer ends there, unfinished.
            check(result == link::kMessageTooLong && at == channel.sent.size());
            check(!jsonMode || counted == at - 1);
            return;
        }
        check(at < channel.sent.size());
        checkMessage(messageOf(channel.sent[at++]), record, nameList, typeList);
    }
    check(result == link::kOk);
    check(at + 1 == channel.sent.size() && channel.sent.back() == link::endFrame());
    check(!jsonMode || counted == at - 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> lines = linesOf(fuzz::textOf(data, size));
    const std::string names = lines[0];
    const std::string types = lines.size() > 1 ? lines[1] : std::string();
    const std::vector<std::string> records(lines.begin() + std::min<std::size_t>(2, lines.size()),
                                           lines.end());
    checkRaw(records);
    checkJson(records, names, types);
    return 0;
}
