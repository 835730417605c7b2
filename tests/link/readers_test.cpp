// The answer readers, fed call by call from a script so that their receive
// budgets and pauses are checked exactly.
#include "link/readers.h"

#include <gtest/gtest.h>

#include "link/frames.h"
#include "link/result_codes.h"
#include "scripted_channel.h"
#include "support/capture.h"

namespace veldra::test {
namespace {

using link::kFailed;
using link::kLengthMissing;
using link::kMalformed;
using link::kNoAnswer;
using link::kOk;
using link::kReplyShort;

// Drives link::readAck, link::readReply and link::readStream with scripted receive calls and
// compares the result code and, depending on the case, the text, the byte count, the number of
// calls, the pauses and the frames sent. A test lays out the bytes as they would arrive, runs the
// reader over a ScriptedChannel and then looks at what the channel recorded. One receive call
// never joins two scripted steps, so the place where a chunk ends decides what a call can deliver.
// Acknowledgements run mostly from a table, replies and streams as single tests.
const Bytes kPositiveAck = wire::kAck;

// A script may be shorter than the reader's appetite: calls after its last step fail, so an empty
// list is a peer that stays silent.
struct AckCase {
    // GoogleTest finds this through the argument's type and prints the case name in failure
    // messages, where it would otherwise dump the struct as raw bytes.
    friend void PrintTo(const AckCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    std::vector<Step> steps;
    int expected;
    int calls;  // receive calls the reader may make for this answer
};

class AckReader : public testing::TestWithParam<AckCase> {};

TEST_P(AckReader, GivesCodeWithinCallBudget) {
    const AckCase& c = GetParam();
    ScriptedChannel channel(c.steps);
    std::uint32_t received = 99;
    EXPECT_EQ(link::readAck(channel, received), c.expected);
    EXPECT_EQ(channel.receiveCalls, c.calls);
    // Passes for an answer read without pauses too; how many pauses there are is checked in
    // AckReaderDetail.
    for (unsigned pause : channel.pauses) {
        EXPECT_EQ(pause, 20u);
    }
}

// The search for 0xFF 0xFE takes one byte per call and at most three calls; the other five bytes
// must arrive before five calls are used in all. StrayByteAndPiecesUseWholeBudget spends three
// calls on 41 FF FE, then gets 2 bytes and the last 3. TailBeyondBudget gets 1 and 1 instead and
// ends with three bytes missing. When no start is found, a failed call during the search gives
// kNoAnswer, while three delivered bytes without a start give kMalformed.
INSTANTIATE_TEST_SUITE_P(
    Variants, AckReader,
    testing::Values(
        AckCase{"Positive", {chunk(kPositiveAck)}, kOk, 3},
        AckCase{"Negative", {chunk(Bytes{0xFF, 0xFE, 0x00, 0x00, 0x15, 0xFF, 0xEE})}, kFailed, 3},
        AckCase{
            "BadClose", {chunk(Bytes{0xFF, 0xFE, 0x00, 0x00, 0x06, 0x00, 0x00})}, kMalformed, 3},
        AckCase{"ClosingBytesSwapped",
                {chunk(Bytes{0xFF, 0xFE, 0x00, 0x00, 0x06, 0xEE, 0xFF})},
                kMalformed,
                3},
        AckCase{
            "OneStrayByte", {chunk(Bytes{0x41, 0xFF, 0xFE, 0x00, 0x00, 0x06, 0xFF, 0xEE})}, kOk, 4},
        AckCase{"TwoStrayBytes",
                {chunk(Bytes{0x41, 0x42, 0xFF, 0xFE, 0x00, 0x00, 0x06, 0xFF, 0xEE})},
                kMalformed,
                3},
        AckCase{
            "InPieces",
            {chunk(Bytes{0xFF, 0xFE}), chunk(Bytes{0x00, 0x00}), chunk(Bytes{0x06, 0xFF, 0xEE})},
            kOk,
            4},
        AckCase{"StrayByteAndPiecesUseWholeBudget",
                {chunk(Bytes{0x41, 0xFF, 0xFE}), chunk(Bytes{0x00, 0x00}),
                 chunk(Bytes{0x06, 0xFF, 0xEE})},
                kOk,
                5},
        AckCase{"TailBeyondBudget",
                {chunk(Bytes{0x41, 0xFF, 0xFE}), chunk(Bytes{0x00}), chunk(Bytes{0x00}),
                 chunk(Bytes{0x06, 0xFF, 0xEE})},
                kMalformed,
                5},
        AckCase{"FailureBeforeStart", {failure(), chunk(kPositiveAck)}, kOk, 4},
        AckCase{"Silent", {}, kNoAnswer, 3},
        AckCase{"ClosedPeer", {closed(), closed(), closed()}, kNoAnswer, 3},
        AckCase{"BytesButNoStartAfterFailure", {failure(), chunk(Bytes{0x41, 0x42})}, kNoAnswer, 3},
        AckCase{"TailTimesOut", {chunk(Bytes{0xFF, 0xFE})}, kMalformed, 5},
        AckCase{"PartialTailTimesOut",
                {chunk(Bytes{0xFF, 0xFE, 0x00, 0x00, 0x06, 0xFF})},
                kMalformed,
                5}),
    [](const testing::TestParamInfo<AckCase>& caseInfo) {
        // Becomes part of the test's full name, so case names must be unique in the table and free
        // of spaces and hyphens.
        return std::string(caseInfo.param.name);
    });

// Two one-byte calls find the start, a call for 5 bytes gets 2, and a call for the missing 3
// completes the answer. Asking for more than is missing could take bytes of the next answer from
// the stream.
TEST(AckReaderDetail, AsksForTheMissingTailBytesAndPausesBetweenCalls) {
    ScriptedChannel channel(
        {chunk(Bytes{0xFF, 0xFE}), chunk(Bytes{0x00, 0x00}), chunk(Bytes{0x06, 0xFF, 0xEE})});
    std::uint32_t received = 0;
    ASSERT_EQ(link::readAck(channel, received), kOk);
    // Counts only what follows the frame start: 5 of the frame's 7 bytes.
    EXPECT_EQ(received, 5u);
    EXPECT_EQ(channel.requested, (std::vector<std::size_t>{1, 1, 5, 3}));
    // The single pause lies between the two tail calls; neither the search nor the completing call
    // adds one.
    EXPECT_EQ(channel.pauses, (std::vector<unsigned>{20}));
}

// The second answer breaks off after one tail byte. A count carried over from the first would come
// out as 6 instead of 1.
TEST(AckReaderDetail, ReceivedCountStartsAfresh) {
    ScriptedChannel channel({chunk(kPositiveAck), chunk(Bytes{0xFF, 0xFE, 0x00})});
    std::uint32_t received = 0;
    ASSERT_EQ(link::readAck(channel, received), kOk);
    EXPECT_EQ(link::readAck(channel, received), kMalformed);
    EXPECT_EQ(received, 1u);
}

using wire::reply;

TEST(ReplyReader, CompleteFrameGivesItsText) {
    ScriptedChannel channel({chunk(reply("abcde"))});
    // Starts filled, so a reader that appended to the text or left it alone would be noticed.
    std::string text = "old";
    EXPECT_EQ(link::readReply(channel, text), kOk);
    EXPECT_EQ(text, "abcde");
}

TEST(ReplyReader, EmptyText) {
    ScriptedChannel channel({chunk(reply(""))});
    std::string text = "old";
    EXPECT_EQ(link::readReply(channel, text), kOk);
    EXPECT_EQ(text, "");
}

TEST(ReplyReader, TextInPiecesWithPausesBetween) {
    Bytes frame = reply("abcdefgh");
    // The first piece holds the two start bytes, the four length bytes and "abc"; "defgh" and the
    // closing bytes follow in the second.
    ScriptedChannel channel({chunk(Bytes(frame.begin(), frame.begin() + 9)),
                             chunk(Bytes(frame.begin() + 9, frame.end()))});
    std::string text;
    EXPECT_EQ(link::readReply(channel, text), kOk);
    EXPECT_EQ(text, "abcdefgh");
    // A pause after every call that delivered text, the last one included.
    EXPECT_EQ(channel.pauses, (std::vector<unsigned>{20, 20}));
}

// A short delivery is continued, but a failed call is not retried: the result is kReplyShort even
// though the rest of the text comes next in the script.
TEST(ReplyReader, FailedCallEndsTheFillingWithoutPause) {
    Bytes frame = reply("abcdefgh");
    ScriptedChannel channel({chunk(Bytes(frame.begin(), frame.begin() + 9)), failure(),
                             chunk(Bytes(frame.begin() + 9, frame.end()))});
    std::string text;
    EXPECT_EQ(link::readReply(channel, text), kReplyShort);
    EXPECT_EQ(channel.pauses, (std::vector<unsigned>{20}));
    EXPECT_EQ(channel.stepsLeft(), 1u);
}

TEST(ReplyReader, CutTextIsShort) {
    // Announces 5 bytes but carries 3 and no closing bytes, so the next call runs past the script
    // and fails. The partial "abc" must not reach the caller.
    ScriptedChannel channel({chunk(reply("abc", 5, {}))});
    std::string text = "old";
    EXPECT_EQ(link::readReply(channel, text), kReplyShort);
    EXPECT_EQ(text, "");
}

// The text is complete here, yet a wrong second closing byte is enough to withhold it.
TEST(ReplyReader, BadClosingBytes) {
    ScriptedChannel channel({chunk(reply("abcde", 5, {0xFF, 0x00}))});
    std::string text;
    EXPECT_EQ(link::readReply(channel, text), kMalformed);
    EXPECT_EQ(text, "");
}

// The four length bytes have to come from one call. That call gets only 05 00, and the reader
// gives up although the next chunk holds the other two.
TEST(ReplyReader, LengthNotInOneCall) {
    ScriptedChannel channel({chunk(Bytes{0xFF, 0xFE}), chunk(Bytes{0x05, 0x00}),
                             chunk(Bytes{0x00, 0x00, 'a', 'b', 'c', 'd', 'e', 0xFF, 0xEE})});
    std::string text;
    EXPECT_EQ(link::readReply(channel, text), kLengthMissing);
}

TEST(ReplyReader, AnnouncedLengthOverBoundIsRefusedBeforeReadingOn) {
    // The first value sits just past the bound. The second would expose 32-bit size arithmetic
    // that wraps, since adding 2 to it gives 1.
    for (std::uint32_t announced : {link::kMaxReplyLength + 1, 0xFFFFFFFFu}) {
        ScriptedChannel channel({chunk(reply("abc", announced))});
        std::string text;
        EXPECT_EQ(link::readReply(channel, text), kReplyShort);
        // Frame start (2 calls) and length (1 call): nothing is read for the text.
        EXPECT_EQ(channel.receiveCalls, 3);
    }
}

// Silence and noise get different codes: failed calls give kNoAnswer, while "xyz" uses up the
// three search calls and gives kMalformed.
TEST(ReplyReader, NoFrameStart) {
    ScriptedChannel silent({});
    ScriptedChannel garbage({chunk("xyzzy")});
    std::string text;
    EXPECT_EQ(link::readReply(silent, text), kNoAnswer);
    EXPECT_EQ(link::readReply(garbage, text), kMalformed);
}

TEST(StreamReader, ArrayOfTwoObjectsGetsOneRecordAcknowledgement) {
    const std::string array = R"([{"a":1},{"b":2}])";
    // Announces length 0, yet the whole text is expected: the stream reader goes by the closing
    // bytes, not by the length. The "}," between the objects brings the one acknowledgement; the
    // last object is followed by "]" and gets none.
    ScriptedChannel channel({chunk(reply(array, 0))});
    std::string text = "old";
    EXPECT_EQ(link::readStream(channel, text), kOk);
    EXPECT_EQ(text, array);
    ASSERT_EQ(channel.sent.size(), 1u);
    EXPECT_EQ(channel.sent[0], link::recordAckFrame());
    // Spelled out as well, because the comparison with recordAckFrame() alone would still pass if
    // that function's bytes changed.
    EXPECT_EQ(channel.sent[0], (Bytes{0xFF, 0xE2, 0x07, 0x00, 0x01, 0xFF, 0xEE}));
}

TEST(StreamReader, RecordEndSplitAcrossCalls) {
    // The first "}" ends one chunk and its comma opens the next, with a failed call between them,
    // so a record end must be recognised across calls. The closing pair is split as well. Three
    // objects have two "}," between them, hence two acknowledgements.
    ScriptedChannel channel({chunk(Bytes{0xFF, 0xFE, 0, 0, 0, 0}), chunk(R"([{"a":1})"), failure(),
                             chunk(R"(,{"b":2},{"c":3}])"), chunk(Bytes{0xFF}),
                             chunk(Bytes{0xEE})});
    std::string text;
    EXPECT_EQ(link::readStream(channel, text), kOk);
    EXPECT_EQ(text, R"([{"a":1},{"b":2},{"c":3}])");
    EXPECT_EQ(channel.sent.size(), 2u);
    // 10 ms after each of the four calls that delivered, the closing one
    // included, and after the failed one.
    EXPECT_EQ(channel.pauses, std::vector<unsigned>(5, 10));
}

TEST(StreamReader, BytesAfterTheCloseAreDropped) {
    Bytes frame = reply("{}", 2);
    // With the leading "}," in these bytes, a reader that scanned on past the close would be open
    // to sending an acknowledgement, not just to returning too much text.
    frame.insert(frame.end(), {'}', ',', 'x'});
    ScriptedChannel channel({chunk(frame)});
    std::string text;
    EXPECT_EQ(link::readStream(channel, text), kOk);
    EXPECT_EQ(text, "{}");
    EXPECT_TRUE(channel.sent.empty());
}

TEST(StreamReader, SingleObjectNeedsNoAcknowledgement) {
    ScriptedChannel channel({chunk(reply(R"({"Total":3})"))});
    std::string text;
    EXPECT_EQ(link::readStream(channel, text), kOk);
    EXPECT_EQ(text, R"({"Total":3})");
    EXPECT_TRUE(channel.sent.empty());
}

TEST(StreamReader, GivesUpAfterFiveHundredFailedCallsInTotal) {
    std::vector<Step> steps{chunk(Bytes{0xFF, 0xFE, 0, 0, 0, 0})};
    // Gives 250 failures, one chunk of text, then 248 more failures. The chunk must not restart
    // the count, or the limit would be far away after the loop.
    for (int i = 0; i < 499; ++i) {
        steps.push_back(i == 250 ? chunk("[{") : failure());
    }
    // 498 failures so far, data in between; two more failures end the reply.
    steps.push_back(failure());
    steps.push_back(failure());
    steps.push_back(chunk(Bytes{0xFF, 0xEE}));
    ScriptedChannel channel(steps);
    std::string text;
    EXPECT_EQ(link::readStream(channel, text), kNoAnswer);
    // Three calls for start and length, then 500 failures and the one delivery.
    EXPECT_EQ(channel.receiveCalls, 3 + 501);
    EXPECT_EQ(channel.stepsLeft(), 1u);
}

TEST(StreamReader, CompletesOnTheLastAllowedCall) {
    std::vector<Step> steps{chunk(Bytes{0xFF, 0xFE, 0, 0, 0, 0})};
    for (int i = 0; i < 499; ++i) {
        steps.push_back(failure());
    }
    // With 499 failures behind it, one more would end the reply; this call brings text and close
    // together, so the reply still counts.
    steps.push_back(chunk(Bytes{'{', '}', 0xFF, 0xEE}));
    ScriptedChannel channel(steps);
    std::string text;
    EXPECT_EQ(link::readStream(channel, text), kOk);
    EXPECT_EQ(text, "{}");
    for (unsigned pause : channel.pauses) {
        EXPECT_EQ(pause, 10u);
    }
}

TEST(StreamReader, LengthNotInOneCall) {
    ScriptedChannel channel({chunk(Bytes{0xFF, 0xFE}), chunk(Bytes{0x00, 0x00}),
                             chunk(Bytes{0x00, 0x00, '{', '}', 0xFF, 0xEE})});
    std::string text;
    EXPECT_EQ(link::readStream(channel, text), kLengthMissing);
}

// The GBK line is printed, then the reply is given up: a scale that no
// longer takes our acknowledgements would block every later one too.
TEST(StreamReader, FailedRecordAcknowledgementIsReportedInGbkAndEndsTheReply) {
    // The text has two record ends, but the first failed send stops the reader, which leaves one
    // recorded frame and an empty text.
    ScriptedChannel channel({chunk(reply(R"([{},{},{}])"))});
    channel.sendFails = true;
    std::string text;
    int code = 0;
    std::string out = captureStdout([&] { code = link::readStream(channel, text); });
    EXPECT_EQ(code, link::kSendFailed);
    EXPECT_EQ(text, "");
    EXPECT_EQ(channel.sent.size(), 1u);
    // The literal is split before 10054 because a hex escape takes in all hex digits that follow
    // it, so the number would become part of \xBA. 10054 is what the scripted channel's
    // lastError() returns.
    EXPECT_EQ(out,
              "\xB7\xA2\xCB\xCD\xD3\xA6\xB4\xF0\xD6\xA1\xCA\xA7\xB0\xDC\xA3\xAC"
              "\xB4\xED\xCE\xF3\xC2\xEB\xA3\xBA"
              "10054\n");
}

// A peer that streams text without ever closing its reply.
class EndlessChannel : public ScriptedChannel {
public:
    EndlessChannel() : ScriptedChannel({chunk(Bytes{0xFF, 0xFE, 0, 0, 0, 0})}) {}
    // Serves the scripted start and length through the base class, then fills each request
    // completely. From then on the base class is bypassed, so the call has to be counted here.
    long receive(void* data, std::size_t length) override {
        if (stepsLeft() > 0) {
            return ScriptedChannel::receive(data, length);
        }
        ++receiveCalls;
        std::memset(data, 'a', length);
        return static_cast<long>(length);
    }
};

// The division rounds down and one chunk is added, which holds whether or not the bound is a
// multiple of the chunk size. With a bound of 8 and chunks of 4, two chunks only reach the bound
// and the third passes it.
TEST(StreamReader, EndlessReplyIsCutOff) {
    EndlessChannel channel;
    std::string text = "old";
    EXPECT_EQ(link::readStream(channel, text), kMalformed);
    EXPECT_EQ(text, "");
    // Frame start and length, then just enough chunks to pass the bound.
    EXPECT_EQ(channel.receiveCalls,
              3 + static_cast<int>(link::kMaxReplyLength / link::kStreamChunk) + 1);
}

TEST(StreamReader, NoFrameStart) {
    ScriptedChannel silent({});
    ScriptedChannel garbage({chunk("xyz")});
    std::string text;
    EXPECT_EQ(link::readStream(silent, text), kNoAnswer);
    EXPECT_EQ(link::readStream(garbage, text), kMalformed);
}

}  // namespace
}  // namespace veldra::test
