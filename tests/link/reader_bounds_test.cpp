// The readers' bounds on time and memory, on a scripted channel whose clock
// is simulated: a scale that drips, stalls or stops reading our record
// acknowledgements is given up within two minutes, while genuine replies up
// to the 64 MiB bound, fast or slowly paced, complete.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "link/readers.h"
#include "link/result_codes.h"
#include "scripted_channel.h"
#include "support/capture.h"

namespace veldra::test {
namespace {

using wire::reply;

// The scale's share of a job's two minutes: the request's send and the
// connect take the rest.
constexpr std::uint64_t kFaultEndsWithinMs = 2 * link::kProgressWindowMs + 6000;

Bytes repeated(char c, std::size_t n) { return Bytes(n, static_cast<std::uint8_t>(c)); }

// `count` steps of `bytes` each, every one taking `ms`.
std::vector<Step> drip(std::size_t count, const Bytes& bytes, std::uint64_t ms) {
    return std::vector<Step>(count, after(ms, bytes));
}

std::vector<Step> script(std::initializer_list<std::vector<Step>> parts) {
    std::vector<Step> all;
    for (const std::vector<Step>& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

using Reader = std::function<int(link::ByteChannel&, std::string&)>;
const Reader kReply = [](link::ByteChannel& c, std::string& t) { return link::readReply(c, t); };
const Reader kStream = [](link::ByteChannel& c, std::string& t) { return link::readStream(c, t); };

struct FaultCase {
    friend void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    Reader reader;
    std::vector<Step> steps;
    std::uint64_t silentCallMs;  // each call past the script: a time-out
    std::uint64_t sendMs;        // each record acknowledgement's send
    bool sendsFail;
    int expected;
    // When the fault began on the simulated clock; the reader must end
    // within kFaultEndsWithinMs of it.
    std::uint64_t faultFromMs;
};

class FaultyScale : public testing::TestWithParam<FaultCase> {};

TEST_P(FaultyScale, ReaderEndsWithFailureWithinBound) {
    const FaultCase& c = GetParam();
    ScriptedChannel channel(c.steps);
    channel.silentCallMs = c.silentCallMs;
    channel.sendMs = c.sendMs;
    channel.sendFails = c.sendsFail;
    std::string text = "old";
    int code = 0;
    captureStdout([&] { code = c.reader(channel, text); });
    EXPECT_EQ(code, c.expected);
    EXPECT_EQ(text, "");
    EXPECT_LE(channel.now, c.faultFromMs + kFaultEndsWithinMs);
}

// 64 KiB arriving in 5 ms: a LAN at about 13 MB/s.
const Bytes kFastChunk = repeated('a', 64 * 1024);

// Records of a streamed reply, each closed by "},": 20 bytes.
const std::string kRecord = R"({"Total":"12345678"})";
std::string records(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += kRecord + ",";
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FaultyScale,
    testing::Values(
        // One byte every 5 s: each receive call succeeds.
        FaultCase{"ReplyDrip", kReply,
                  script({{chunk(reply("", 1000, {}))}, drip(300, {'a'}, 5000)}), 0, 0, false,
                  link::kReplyShort, 0},
        FaultCase{"ReplyDripAfterAGenuinePart", kReply,
                  script({{chunk(reply("", 4 * 1024 * 1024, {}))},
                          drip(16, kFastChunk, 5),
                          drip(300, {'a'}, 5000)}),
                  0, 0, false, link::kReplyShort, 16 * 25},
        FaultCase{"StreamDrip", kStream,
                  script({{chunk(reply("", 1000, {}))}, drip(300, {'['}, 5000)}), 0, 0, false,
                  link::kNoAnswer, 0},
        // Today's budget alone: 500 time-outs of 6 s, 50 minutes.
        FaultCase{"StreamStallsAfterAPart",
                  kStream,
                  {chunk(reply("[" + records(2000), 1000000, {}))},
                  6000,
                  0,
                  false,
                  link::kNoAnswer,
                  0},
        FaultCase{"StreamStallsAtOnce",
                  kStream,
                  {chunk(reply("", 1000, {}))},
                  6000,
                  0,
                  false,
                  link::kNoAnswer,
                  0},
        // The scale stops reading: our send waits out its time-out and fails.
        FaultCase{"StreamScaleStopsReadingAcknowledgements",
                  kStream,
                  {chunk(reply("[" + records(2000), 1000000, {}))},
                  6000,
                  6000,
                  true,
                  link::kSendFailed,
                  0},
        // The scale reads each acknowledgement only just before our send's
        // time-out: every send succeeds, thousands of times.
        FaultCase{"StreamScaleReadsAcknowledgementsBarely",
                  kStream,
                  {chunk(reply("[" + records(500), 1000000, {}))},
                  6000,
                  5900,
                  false,
                  link::kNoAnswer,
                  0}),
    [](const testing::TestParamInfo<FaultCase>& caseInfo) {
        return std::string(caseInfo.param.name);
    });

// Enough to keep each window, but a reply that never ends is given up at
// the whole bound.
TEST(ReaderBounds, SteadyTrickleEndsAtTheWholeBound) {
    const std::size_t perSecond = link::kProgressBytes / 25;
    std::size_t seconds = link::kStreamBoundMs / 1000 + 60;
    ScriptedChannel channel(script({{chunk(reply("", link::kMaxReplyLength, {}))},
                                    drip(seconds, repeated('a', perSecond), 1000)}));
    std::string text;
    EXPECT_EQ(link::readStream(channel, text), link::kNoAnswer);
    EXPECT_GE(channel.now, link::kStreamBoundMs);
    EXPECT_LE(channel.now, link::kStreamBoundMs + 6000);
}

// The acknowledgement reader is bounded by its five calls.
TEST(ReaderBounds, AcknowledgementDripEndsWithinItsCallBudget) {
    ScriptedChannel channel({after(5900, {0xFF}), after(5900, {0xFE}), after(5900, {0x00}),
                             after(5900, {0x00}), after(5900, {0x06}), after(5900, {0xFF}),
                             after(5900, {0xEE})});
    std::uint32_t received = 0;
    EXPECT_EQ(link::readAck(channel, received), link::kMalformed);
    EXPECT_EQ(channel.receiveCalls, link::kAckCallBudget);
    EXPECT_LE(channel.now, link::kAckCallBudget * 6000u + 4 * link::kAckPauseMs);
}

TEST(ReaderBounds, AcknowledgementOfASilentScaleEndsAfterThreeTimeouts) {
    ScriptedChannel channel({});
    channel.silentCallMs = 6000;
    std::uint32_t received = 0;
    EXPECT_EQ(link::readAck(channel, received), link::kNoAnswer);
    EXPECT_EQ(channel.now, 3u * 6000u);
}

TEST(ReaderBounds, GenuineLargestReplyAtLanSpeedCompletes) {
    const std::size_t length = link::kMaxReplyLength;
    std::vector<Step> steps{chunk(reply("", static_cast<std::uint32_t>(length), {}))};
    for (std::size_t sent = 0; sent < length; sent += kFastChunk.size()) {
        steps.push_back(after(5, kFastChunk));
    }
    steps.push_back(chunk(Bytes{0xFF, 0xEE}));
    ScriptedChannel channel(std::move(steps));
    std::string text;
    ASSERT_EQ(link::readReply(channel, text), link::kOk);
    EXPECT_EQ(text.size(), length);
    EXPECT_EQ(text.find_first_not_of('a'), std::string::npos);
    // Grown to the announced length, not past it.
    EXPECT_LE(text.capacity(), length + 2);
}

TEST(ReaderBounds, GenuineLargestStreamAtLanSpeedCompletes) {
    // Pieces of one receive call each, every one closing a record.
    const std::string piece = std::string(link::kStreamChunk - 3, 'a') + "},";
    const std::size_t pieces = link::kMaxReplyLength / piece.size();
    const std::size_t length = 1 + pieces * piece.size() + 1;
    std::vector<Step> steps{chunk(reply("", static_cast<std::uint32_t>(length), {})), chunk("[")};
    for (std::size_t i = 0; i < pieces; ++i) {
        steps.push_back(after(1, bytesOf(piece)));
    }
    steps.push_back(chunk(Bytes{']', 0xFF, 0xEE}));
    ScriptedChannel channel(std::move(steps));
    std::string text;
    ASSERT_EQ(link::readStream(channel, text), link::kOk);
    EXPECT_EQ(text.size(), length);
    EXPECT_EQ(channel.sent.size(), pieces);
    // An honest announced length: no room beyond it.
    EXPECT_LE(text.capacity(), length + 2);
}

// A streamed reply paced by our acknowledgements, a small record at a time,
// runs far longer than any flat time limit a drip could be given.
TEST(ReaderBounds, SlowlyPacedGenuineStreamCompletes) {
    const int count = 40000;
    std::vector<Step> steps{chunk(reply("", 0, {})), chunk("[")};
    for (int i = 0; i < count; ++i) {
        steps.push_back(after(15, bytesOf(kRecord + ",")));
    }
    steps.push_back(chunk(Bytes{'{', '}', ']', 0xFF, 0xEE}));
    ScriptedChannel channel(std::move(steps));
    std::string text;
    ASSERT_EQ(link::readStream(channel, text), link::kOk);
    EXPECT_EQ(text, "[" + records(count) + "{}]");
    EXPECT_EQ(channel.sent.size(), static_cast<std::size_t>(count));
    EXPECT_GT(channel.now, 5 * link::kProgressWindowMs);
}

// Each receive call asks for as much of the rest as the buffer holds, and
// the buffer doubles from its first room as the bytes arrive.
TEST(ReaderBounds, ReplyBufferGrowsAsBytesArrive) {
    const std::uint32_t length = 200 * 1024;
    ScriptedChannel channel({chunk(reply("", length, {})), chunk(kFastChunk), chunk(kFastChunk),
                             chunk(kFastChunk),
                             chunk(concat({repeated('a', 8192), {0xFF, 0xEE}}))});
    std::string text;
    ASSERT_EQ(link::readReply(channel, text), link::kOk);
    EXPECT_EQ(text.size(), length);
    EXPECT_EQ(channel.requested, (std::vector<std::size_t>{1, 1, 4, 65536, 65536, 73730, 8194}));
}

// Where the channel tells what it holds, the buffer makes room for all of
// it: each call ends because the socket had no more, and so the reply takes
// one call and one pause for each piece that arrived, not one for each
// doubling of the buffer. Never past the announced length.
TEST(ReaderBounds, ReplyBufferTakesAllTheSocketHolds) {
    const std::uint32_t length = 200 * 1024;
    const Bytes text = repeated('a', length);
    ScriptedChannel whole({chunk(reply("", length, {})),
                           chunk(concat({text, {0xFF, 0xEE}, bytesOf("after the frame")}))});
    whole.reportsAvailable = true;
    std::string got;
    ASSERT_EQ(link::readReply(whole, got), link::kOk);
    EXPECT_EQ(got.size(), length);
    EXPECT_EQ(whole.requested, (std::vector<std::size_t>{1, 1, 4, length + 2}));
    EXPECT_EQ(whole.pauses, std::vector<unsigned>{link::kReplyPauseMs});

    // Room for what may come besides: here the whole rest, of which the
    // first call finds half.
    ScriptedChannel halves({chunk(reply("", length, {})), chunk(repeated('a', length / 2)),
                            chunk(concat({repeated('a', length / 2), {0xFF, 0xEE}}))});
    halves.reportsAvailable = true;
    ASSERT_EQ(link::readReply(halves, got), link::kOk);
    EXPECT_EQ(halves.requested, (std::vector<std::size_t>{1, 1, 4, length + 2, length / 2 + 2}));
    EXPECT_EQ(halves.pauses, (std::vector<unsigned>{link::kReplyPauseMs, link::kReplyPauseMs}));
}

// A socket whose look comes before the sender's next write: the call finds
// more than the look saw, and the buffer still holds all of it, so the reply
// takes one call and one pause, not one for a full buffer and one more.
class LookBeforeTheWrite final : public ScriptedChannel {
public:
    using ScriptedChannel::ScriptedChannel;
    std::size_t available() override { return ScriptedChannel::available() / 4; }
};

TEST(ReaderBounds, ReplyBufferHoldsWhatArrivesAfterTheLook) {
    const std::uint32_t length = 300 * 1024;
    LookBeforeTheWrite channel(
        {chunk(reply("", length, {})), chunk(concat({repeated('b', length), {0xFF, 0xEE}}))});
    channel.reportsAvailable = true;
    std::string got;
    ASSERT_EQ(link::readReply(channel, got), link::kOk);
    EXPECT_EQ(got, std::string(length, 'b'));
    EXPECT_EQ(channel.requested, (std::vector<std::size_t>{1, 1, 4, length + 2}));
    EXPECT_EQ(channel.pauses, std::vector<unsigned>{link::kReplyPauseMs});
}

TEST(ReaderBounds, SixBytesDoNotSetTheLargestReplyAside) {
    ScriptedChannel channel(
        {chunk(reply("", link::kMaxReplyLength, {})), chunk("abcdef"), closed()});
    std::string text;
    EXPECT_EQ(link::readReply(channel, text), link::kReplyShort);
    ASSERT_EQ(channel.requested.size(), 5u);
    EXPECT_EQ(channel.requested[3], link::kReplyFirstRoom);
    EXPECT_EQ(channel.requested[4], link::kReplyFirstRoom - 6);
}

// A streamed reply paced as the protocol paces it: one record of
// kPacedRecordBytes per receive call, each acknowledged, the reader's pause
// after each call, up to the largest reply. Generated call by call: the
// script would hold the whole 64 MiB twice.
class PacedRecords : public link::ByteChannel {
public:
    explicit PacedRecords(std::size_t records) : records_(records) {
        record_ = "{\"Total\":\"" + std::string(link::kPacedRecordBytes - 13, '1') + "\"},";
        pending_ = concat({{0xFF, 0xFE}, wire::littleEndian(0, 4), {'['}});
    }

    long receive(void* data, std::size_t length) override {
        if (pending_.empty()) {
            if (sent_ < records_) {
                pending_ = bytesOf(record_);
                ++sent_;
            } else if (!closed_) {
                pending_ = Bytes{']', 0xFF, 0xEE};
                closed_ = true;
            } else {
                now += 6000;
                return -1;
            }
        }
        const std::size_t n = std::min(length, pending_.size());
        std::memcpy(data, pending_.data(), n);
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(n));
        return static_cast<long>(n);
    }
    long send(const void*, std::size_t length) override {
        ++acks;
        return static_cast<long>(length);
    }
    void pause(unsigned milliseconds) override { now += milliseconds; }
    int lastError() override { return 0; }
    void close() override {}
    std::uint64_t milliseconds() override { return now; }

    std::size_t acks = 0;
    std::uint64_t now = 0;

private:
    std::size_t records_;
    std::size_t sent_ = 0;
    bool closed_ = false;
    std::string record_;
    Bytes pending_;
};

TEST(StreamBounds, GenuineStreamOfSmallRecordsUpToTheCapCompletes) {
    // "[", the records, "]": as many records as the cap holds.
    const std::size_t records = (link::kMaxReplyLength - 2) / link::kPacedRecordBytes;
    PacedRecords channel(records);
    std::string text;
    ASSERT_EQ(link::readStream(channel, text), link::kOk);
    EXPECT_EQ(text.size(), 2 + records * link::kPacedRecordBytes);
    EXPECT_EQ(channel.acks, records);
    // Far longer than a single reply may take, within the stream's bound.
    EXPECT_GT(channel.now, link::kReplyBoundMs);
    EXPECT_LT(channel.now, link::kStreamBoundMs);
}

TEST(StreamBounds, AnnouncingOneByteOverTheCapFailsAtOnce) {
    ScriptedChannel channel(
        {chunk(concat({{0xFF, 0xFE}, wire::littleEndian(link::kMaxReplyLength + 1, 4)})),
         chunk("[{}]"), chunk(Bytes{0xFF, 0xEE})});
    std::string text;
    link::FailureReason why = link::FailureReason::none;
    EXPECT_EQ(link::readStream(channel, text, why), link::kMalformed);
    EXPECT_EQ(why, link::FailureReason::replyTooLarge);
    // The frame start (two calls) and the length: nothing after them is read.
    EXPECT_EQ(channel.receiveCalls, 3);
    EXPECT_EQ(text, "");
}

TEST(StreamBounds, StreamGrowingPastTheCapFailsBeforeItsClose) {
    // Announces the cap, sends one byte more than it, then closes.
    std::vector<Step> steps{chunk(reply("", link::kMaxReplyLength, {}))};
    const std::size_t pieces = link::kMaxReplyLength / kFastChunk.size();
    for (std::size_t i = 0; i < pieces; ++i) steps.push_back(chunk(kFastChunk));
    steps.push_back(chunk(Bytes{'a', 0xFF, 0xEE}));
    ScriptedChannel channel(std::move(steps));
    std::string text;
    link::FailureReason why = link::FailureReason::none;
    EXPECT_EQ(link::readStream(channel, text, why), link::kMalformed);
    EXPECT_EQ(why, link::FailureReason::replyTooLarge);
    EXPECT_EQ(text, "");
}

TEST(StreamBounds, ReplyOfExactlyTheCapCompletes) {
    std::vector<Step> steps{chunk(reply("", link::kMaxReplyLength, {}))};
    const std::size_t pieces = link::kMaxReplyLength / kFastChunk.size();
    for (std::size_t i = 0; i < pieces; ++i) steps.push_back(chunk(kFastChunk));
    steps.push_back(chunk(Bytes{0xFF, 0xEE}));
    ScriptedChannel channel(std::move(steps));
    std::string text;
    EXPECT_EQ(link::readStream(channel, text), link::kOk);
    EXPECT_EQ(text.size(), link::kMaxReplyLength);
}

}  // namespace
}  // namespace veldra::test
