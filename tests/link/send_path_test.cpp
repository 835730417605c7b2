// The send path (whole frames, pieces, the single resend of a record frame,
// the end frame and the close) over a scripted channel: the scale's answers
// come from a script, a time-out is a failed receive call, and every frame
// sent and every close is recorded, so each case runs in milliseconds.
#include <gtest/gtest.h>

#include <functional>

#include "link/result_codes.h"
#include "link/tcpclient.h"
#include "scripted_channel.h"
#include "support/capture.h"

namespace veldra::test {
namespace {

// Runs complete client operations (product transfers, a label format, a delete) and compares the
// result code, the exact sequence of frames and the moment the link is closed. A table row pairs
// an operation with the scale's answers and the sends that fail; the test body hands them to a
// ScriptedChannel, runs the operation through a tcpclient and checks what was recorded. A transfer
// sends a header, its records or pieces and an end frame and reads an answer after each frame that
// went out, so answers must be listed in sending order. Requests, whose link outlives the call,
// have their own tests at the end.
const std::string kNames = "PLU,Name";
// Matches kNames by position: the record "1,a" becomes PLU 1 without quotes, as an Integer, and
// Name "a" in quotes, as a String.
const std::string kTypes = "Integer,String";

// Builds the expected JSON by hand instead of asking the client for it. Frames are compared byte
// for byte, so key order and the absence of spaces matter. The name is inserted unescaped and must
// not contain quotes or backslashes.
std::string productMessage(int plu, const std::string& name) {
    return R"({"url":"post","type":"product","no":"","body":{"PLU":)" + std::to_string(plu) +
           R"(,"Name":")" + name + R"("}})";
}

const Bytes kRecord1 = wire::message(productMessage(1, "a"));
const Bytes kRecord2 = wire::message(productMessage(2, "b"));
// The number travels as a string in "no", and the body is the string "null", not a JSON null.
const Bytes kDelete25 =
    wire::message(R"({"url":"delete","type":"product","no":"25","body":"null"})");

// Raw records of 100 bytes: 11 fill a data frame, so 25 make three frames.
const std::string kRawRecord = std::string(100, 'r') + '\x02';
// The 0x02 stays on the last record too, so 11 records make 11 * 101 = 1111 bytes.
std::string rawRecords(int count) {
    std::string data;
    for (int i = 0; i < count; ++i) data += kRawRecord;
    return data;
}
// Computed at program start from kRawRecord. Such constants are initialized from top to bottom
// within a file, so kRawRecord has to stay above this line.
const Bytes kData11 = wire::data(rawRecords(11));
const Bytes kData3 = wire::data(rawRecords(3));

// A label format body that makes a 200-byte message for format 1.
const std::string kLabelBody = std::string(200 - 56, 'L');
// Brackets and JSON surround the body only in the message; the header frame in the label cases
// announces the 144 bytes of kLabelBody alone.
const std::string kLabelMessage =
    R"({"url":"post","type":"labelformat","no":"1","body":[)" + kLabelBody + "]}";

using Operation = std::function<int(tcpclient&)>;

int jsonTransfer(tcpclient& client, std::vector<std::string> records) {
    return client.sendProductJson(std::move(records), kNames, kTypes);
}

// The operations are stored as functions so that the test body can run each of them on a client of
// its own.
const Operation kTwoJsonRecords = [](tcpclient& c) { return jsonTransfer(c, {"1,a", "2,b"}); };
const Operation kOneJsonRecord = [](tcpclient& c) { return jsonTransfer(c, {"1,a"}); };
// The records go in without the 0x02 that the expected frames contain, so adding it is the
// client's job.
const Operation kRawTransfer = [](tcpclient& c) {
    return c.sendProductRaw(std::vector<std::string>(25, std::string(100, 'r')));
};
const Operation kLabelFormat = [](tcpclient& c) { return c.sendLabelFormat(kLabelBody, 1); };
const Operation kDelete = [](tcpclient& c) { return c.sendDelete(25); };

Step ack() { return chunk(wire::kAck); }
// A refusal counts as an answer: on a first send it gives kFailed and stops the transfer, whereas
// silence() leads to a resend.
Step nak() { return chunk(wire::kNak); }

// An unanswered frame: the three receive calls of the frame-start search
// all time out.
std::vector<Step> silence() { return {failure(), failure(), failure()}; }

// Flattens the parts because silence() stands for three steps and ack() for one. The parts
// {ack()}, silence() and {ack(), ack(), ack()} become 1 + 3 + 3 = 7 steps. A missing failure would
// let the search for one answer eat into the next one.
std::vector<Step> script(std::initializer_list<std::vector<Step>> parts) {
    std::vector<Step> all;
    for (const std::vector<Step>& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The expected frames include those whose send fails, because the channel records a frame before
// it decides the outcome. A failed send is followed by no read, so it has no entry in the answers.
struct SendCase {
    friend void PrintTo(const SendCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    Operation operation;
    std::vector<Step> answers;
    // Resends count too: in FailedResendFailsTheTransferThatGoesOn, send 1 is the header, 2 the
    // first record and 3 its resend.
    std::vector<std::size_t> failingSends;  // counted from 1
    int expected;
    std::vector<Bytes> sent;
    // Frames sent before each close of the link.
    std::vector<std::size_t> closedAfter;
};

class SendPath : public testing::TestWithParam<SendCase> {};

TEST_P(SendPath, SendsTheFramesAndGivesTheOutcome) {
    const SendCase& c = GetParam();
    ScriptedChannel channel(c.answers);
    channel.failingSends = c.failingSends;
    // Declared after the channel, so the client is destroyed first; its end may still close the
    // link through the channel.
    tcpclient client(channel);
    int code = 0;
    // Captures what the operation prints and drops it, as only the result code and the channel's
    // records are compared.
    captureStdout([&] { code = c.operation(client); });
    EXPECT_EQ(code, c.expected);
    EXPECT_EQ(channel.sent, c.sent);
    // Checked while the client still exists, so a close seen here was made by the operation itself
    // and not by the client's end.
    EXPECT_EQ(channel.closedAfterSends, c.closedAfter);
    // A step left over means the client read fewer answers than the case lays out. The opposite,
    // reading past the script, is not reported here and looks like further time-outs.
    EXPECT_EQ(channel.stepsLeft(), 0u);
}

// The header announces records, not frames: the raw transfer announces 25 although its data
// travels in three frames.
const Bytes kHeader1 = wire::header(1, "PRODUCT");
const Bytes kHeader2 = wire::header(2, "PRODUCT");

// An unanswered record or data frame is sent once more. If the resend is lost too, the transfer
// goes on but its result is fixed: in FirstLostRecordOutranksLaterLoss, record 1 meets silence and
// then a refusal, record 2 meets silence twice, and the code is kFailed from record 1, not
// kNoAnswer. When the last record is lost, the link closes without an end frame. A refusal or
// failed send at the first try stops the transfer at once. Headers, label pieces and deletes are
// not repeated.
INSTANTIATE_TEST_SUITE_P(
    Cases, SendPath,
    testing::Values(
        SendCase{"JsonTransfer",
                 kTwoJsonRecords,
                 {ack(), ack(), ack(), ack()},
                 {},
                 link::kOk,
                 {kHeader2, kRecord1, kRecord2, wire::end()},
                 {4}},
        SendCase{"UnansweredRecordIsSentOnceMore",
                 kTwoJsonRecords,
                 script({{ack()}, silence(), {ack(), ack(), ack()}}),
                 {},
                 link::kOk,
                 {kHeader2, kRecord1, kRecord1, kRecord2, wire::end()},
                 {5}},
        // A record the scale never took fails the transfer, although the
        // frames after it still go and the end frame closes it.
        SendCase{"RefusedResendFailsTheTransferThatGoesOn",
                 kTwoJsonRecords,
                 script({{ack()}, silence(), {nak(), ack(), ack()}}),
                 {},
                 link::kFailed,
                 {kHeader2, kRecord1, kRecord1, kRecord2, wire::end()},
                 {5}},
        SendCase{"UnansweredResendFailsTheTransferThatGoesOn",
                 kTwoJsonRecords,
                 script({{ack()}, silence(), silence(), {ack(), ack()}}),
                 {},
                 link::kNoAnswer,
                 {kHeader2, kRecord1, kRecord1, kRecord2, wire::end()},
                 {5}},
        SendCase{
            "MalformedAnswerToResendFailsTheTransferThatGoesOn",
            kTwoJsonRecords,
            script({{ack()}, silence(), {chunk(Bytes{0xFF, 0xFE, 0, 0, 6, 0, 0}), ack(), ack()}}),
            {},
            link::kMalformed,
            {kHeader2, kRecord1, kRecord1, kRecord2, wire::end()},
            {5}},
        // The first frame lost is the result, whatever the end frame gets.
        SendCase{"FirstLostRecordOutranksRefusedEndFrame",
                 kTwoJsonRecords,
                 script({{ack()}, silence(), silence(), {ack(), nak()}}),
                 {},
                 link::kNoAnswer,
                 {kHeader2, kRecord1, kRecord1, kRecord2, wire::end()},
                 {5}},
        SendCase{"FirstLostRecordOutranksLaterLoss",
                 kTwoJsonRecords,
                 script({{ack()}, silence(), {nak()}, silence(), silence()}),
                 {},
                 link::kFailed,
                 {kHeader2, kRecord1, kRecord1, kRecord2, kRecord2},
                 {5}},
        SendCase{"RefusedResendOfTheLastRecordEndsWithoutEndFrame",
                 kOneJsonRecord,
                 script({{ack()}, silence(), {nak()}}),
                 {},
                 link::kFailed,
                 {kHeader1, kRecord1, kRecord1},
                 {3}},
        SendCase{"UnansweredResendOfTheLastRecordEndsWithoutEndFrame",
                 kOneJsonRecord,
                 script({{ack()}, silence(), silence()}),
                 {},
                 link::kNoAnswer,
                 {kHeader1, kRecord1, kRecord1},
                 {3}},
        SendCase{"FailedResendFailsTheTransferThatGoesOn",
                 kTwoJsonRecords,
                 script({{ack()}, silence(), {ack(), ack()}}),
                 {3},
                 link::kSendFailed,
                 {kHeader2, kRecord1, kRecord1, kRecord2, wire::end()},
                 {5}},
        SendCase{"FailedRecordSendStopsTheTransfer",
                 kTwoJsonRecords,
                 {ack()},
                 {2},
                 link::kSendFailed,
                 {kHeader2, kRecord1},
                 {2}},
        SendCase{"RefusedRecordStopsTheTransfer",
                 kTwoJsonRecords,
                 {ack(), nak()},
                 {},
                 link::kFailed,
                 {kHeader2, kRecord1},
                 {2}},
        SendCase{"FailedHeaderSend", kOneJsonRecord, {}, {1}, link::kHeaderFailed, {kHeader1}, {1}},
        SendCase{"UnansweredHeader",
                 kOneJsonRecord,
                 silence(),
                 {},
                 link::kHeaderFailed,
                 {kHeader1},
                 {1}},
        SendCase{"FailedEndFrameSend",
                 kOneJsonRecord,
                 {ack(), ack()},
                 {3},
                 link::kSendFailed,
                 {kHeader1, kRecord1, wire::end()},
                 {3}},
        SendCase{"EndFrameAnswerIsTheResult",
                 kOneJsonRecord,
                 {ack(), ack(), nak()},
                 {},
                 link::kFailed,
                 {kHeader1, kRecord1, wire::end()},
                 {3}},
        SendCase{"UnansweredDataFrameIsSentOnceMore",
                 kRawTransfer,
                 script({{ack(), ack()}, silence(), {ack(), ack(), ack()}}),
                 {},
                 link::kOk,
                 {wire::header(25, "PRODUCT"), kData11, kData11, kData11, kData3, wire::end()},
                 {6}},
        SendCase{"UnansweredDataFrameAndResendFailTheTransferThatGoesOn",
                 kRawTransfer,
                 script({{ack(), ack()}, silence(), silence(), {ack(), ack()}}),
                 {},
                 link::kNoAnswer,
                 {wire::header(25, "PRODUCT"), kData11, kData11, kData11, kData3, wire::end()},
                 {6}},
        SendCase{"LabelFormatInTwoPieces",
                 kLabelFormat,
                 {ack(), ack(), ack(), ack()},
                 {},
                 link::kOk,
                 {wire::header(static_cast<std::uint32_t>(kLabelBody.size()), "LABELFORMAT"),
                  wire::pieces(wire::message(kLabelMessage)).first,
                  wire::pieces(wire::message(kLabelMessage)).second, wire::end()},
                 {4}},
        SendCase{"UnansweredSecondPieceIsNotResent",
                 kLabelFormat,
                 script({{ack(), ack()}, silence()}),
                 {},
                 link::kNoAnswer,
                 {wire::header(static_cast<std::uint32_t>(kLabelBody.size()), "LABELFORMAT"),
                  wire::pieces(wire::message(kLabelMessage)).first,
                  wire::pieces(wire::message(kLabelMessage)).second},
                 {3}},
        SendCase{"FailedFirstPieceSend",
                 kLabelFormat,
                 {ack()},
                 {2},
                 link::kSendFailed,
                 {wire::header(static_cast<std::uint32_t>(kLabelBody.size()), "LABELFORMAT"),
                  wire::pieces(wire::message(kLabelMessage)).first},
                 {2}},
        SendCase{"Delete", kDelete, {ack()}, {}, link::kOk, {kDelete25}, {1}},
        SendCase{"UnansweredDeleteIsNotResent",
                 kDelete,
                 silence(),
                 {},
                 link::kNoAnswer,
                 {kDelete25},
                 {1}},
        SendCase{"FailedDeleteSend", kDelete, {}, {1}, link::kSendFailed, {kDelete25}, {1}}),
    [](const testing::TestParamInfo<SendCase>& caseInfo) {
        // GoogleTest appends this to the test's name, so two cases must not share a name.
        return std::string(caseInfo.param.name);
    });

// A request's link stays open for the reply; the client's end closes it.
TEST(SendPathRequest, LinkStaysOpenUntilTheClientEnds) {
    const std::string request = R"({"url":"get","type":"report"})";
    ScriptedChannel channel({chunk(wire::reply("[]"))});
    {
        // The inner block ends the client while the channel lives on, which makes the close at the
        // client's end visible afterwards.
        tcpclient client(channel);
        std::string reply;
        EXPECT_EQ(client.sendRequest(wire::message(request), reply, "report"), link::kOk);
        EXPECT_EQ(reply, "[]");
        EXPECT_EQ(channel.sent, std::vector<Bytes>{wire::message(request)});
        EXPECT_TRUE(channel.closedAfterSends.empty());
    }
    // The braces make a list holding the single entry 1, meaning one close that came after one
    // send. Parentheses would instead give one entry of value 0.
    EXPECT_EQ(channel.closedAfterSends, std::vector<std::size_t>{1});
}

// A failed send gives kFailed for a request, while the same failure gives kSendFailed for a delete
// in the table above.
TEST(SendPathRequest, FailedSendGivesFailureWithoutReading) {
    ScriptedChannel channel({chunk(wire::reply("[]"))});
    channel.sendFails = true;
    tcpclient client(channel);
    std::string reply = "old";
    EXPECT_EQ(client.sendRequest(wire::message("{}"), reply, "report"), link::kFailed);
    // A reply is waiting in the script, but it must stay unread because the request never went
    // out.
    EXPECT_EQ(channel.receiveCalls, 0);
}

}  // namespace
}  // namespace veldra::test
