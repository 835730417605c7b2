// The report every operation leaves on its client: why it ended, at which
// frame of the connection, what was acknowledged, sent and received, and
// how long the connect and the whole took. Run over a scripted channel
// whose clock is simulated, so the times are exact.
#include "link/link_report.h"

#include <gtest/gtest.h>

#include <functional>

#include "link/readers.h"
#include "link/result_codes.h"
#include "link/tcpclient.h"
#include "scripted_channel.h"
#include "support/capture.h"

namespace veldra::test {
namespace {

using link::FailureReason;

// The scripted channel only records this address, and the port is expected to be appended as
// ":2000".
const char kIp[] = "127.0.0.9";

// The JSON expected for the record "1,a" under "PLU,Name" and "Integer,String": the Integer field
// is bare and the String field quoted. The name is inserted without escaping, so pass plain text.
std::string productMessage(int plu, const std::string& name) {
    return R"({"url":"post","type":"product","no":"","body":{"PLU":)" + std::to_string(plu) +
           R"(,"Name":")" + name + R"("}})";
}
// Here both values are quoted strings, the PLU number included.
std::string keyMessage(const std::string& key, const std::string& plu) {
    return R"({"url":"post","type":"presetkey","no":"","body":{"PresetKey":")" + key +
           R"(","PresetPLU":")" + plu + R"("}})";
}

// The constant holds the PRODUCT size; the preset key cases below write their 18 out.
const long long kHeaderBytes = 16;  // "PRODUCT" and "PRESETKEY" headers: 16 and 18
// Expected byte counts are taken from the framed message, so they include the opening, length and
// closing bytes as well as the JSON.
const long long kRecord1 = static_cast<long long>(wire::message(productMessage(1, "a")).size());
const long long kRecord2 = static_cast<long long>(wire::message(productMessage(2, "b")).size());
const long long kKey1 = static_cast<long long>(wire::message(keyMessage("1", "10")).size());
const long long kDelete25 = static_cast<long long>(
    wire::message(R"({"url":"delete","type":"product","no":"25","body":"null"})").size());
const std::string kReportRequest = R"({"url":"get","type":"report"})";
// Must stay below kReportRequest: objects at namespace scope in one source file are initialised
// from top to bottom.
const long long kRequestBytes = static_cast<long long>(wire::message(kReportRequest).size());
// Used for an acknowledgement and a rejection alike, since both count 7 received bytes.
const long long kAckBytes = 7;

using Operation = std::function<int(tcpclient&, link::CancelToken&)>;

// The operations share one signature so that a table can hold them; kCancelledDelete is the one
// that uses the token. deletePlu connects by itself, so no openLink comes first.
const Operation kDelete = [](tcpclient& c, link::CancelToken&) { return c.deletePlu(25, kIp); };
// Two records make four frames in the report: header, two records and end frame.
const Operation kJson = [](tcpclient& c, link::CancelToken&) {
    return c.sendPluRecords({"1,a", "2,b"}, kIp, "PLU,Name", "Integer,String");
};
// A third record lets a case show that the transfer stops before reaching it; the total is then
// five frames.
const Operation kJsonThree = [](tcpclient& c, link::CancelToken&) {
    return c.sendPluRecords({"1,a", "2,b", "3,c"}, kIp, "PLU,Name", "Integer,String");
};
// sendPreKey takes no address and works on a link that is already open, so the operation opens it
// and gives kFailed if that does not succeed.
const Operation kPreset = [](tcpclient& c, link::CancelToken&) {
    if (c.openLink(kIp) != link::kOk) return link::kFailed;
    return c.sendPreKey({{"1", "10"}, {"2", "20"}});
};
// The link opens normally before the empty list is refused, so this case still reports a connect
// time while no frame or byte is counted.
const Operation kNoKeys = [](tcpclient& c, link::CancelToken&) {
    if (c.openLink(kIp) != link::kOk) return link::kFailed;
    return c.sendPreKey({});
};
const Operation kReport = [](tcpclient& c, link::CancelToken&) {
    std::string reply;
    return c.request(kReportRequest, reply, kIp, "report");
};
// Sends the same request as kReport; just the last argument differs. It changes how the reply is
// read: an oversized reply ends as kMalformed here and as kReplyShort for "report".
const Operation kTransactions = [](tcpclient& c, link::CancelToken&) {
    std::string reply;
    return c.request(kReportRequest, reply, kIp, "transaction");
};
// Cancelling between the connect and the send makes the outcome exact: the connect time is known,
// frame 1 is the one that failed, and no byte went out.
const Operation kCancelledDelete = [](tcpclient& c, link::CancelToken& token) {
    if (c.openLink(kIp) != link::kOk) return link::kFailed;
    token.cancel();
    return c.sendDelete(25);
};

Step ack() { return chunk(wire::kAck); }
Step nak() { return chunk(wire::kNak); }
// The head of a reply announcing one byte more than any reply may hold.
Step tooLargeHead() {
    // Two opening bytes and a 4-byte length are the 6 received bytes the too-large cases expect:
    // the client gives up on the announced length without waiting for a body.
    return chunk(concat({{0xFF, 0xFE}, wire::littleEndian(link::kMaxReplyLength + 1, 4)}));
}

// One row of the table: how the channel behaves, what is run on it, and the code and report that
// must follow. Rows are filled by position, so a new field has to be added to each of them in the
// same place.
struct ReportCase {
    friend void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    Operation operation;
    // Used up in order by the receive calls. Once they run out, the channel is silent.
    std::vector<Step> answers;
    // With none the connect succeeds; another reason makes it fail with that reason.
    FailureReason connectOutcome;
    // How far the simulated clock moves during the connect, also when it fails.
    std::uint64_t connectMs;
    // Numbers of the send calls that fail, counted from 1.
    std::vector<std::size_t> failingSends;
    int expected;
    link::LinkReport report;
};

// Arguments follow the order of the checks in the test. The five counters and times between sent
// and elapsed share one type, so swapped values would still compile.
link::LinkReport report(FailureReason reason, int frame, long long acknowledged, long long total,
                        long long sent, long long received, long long connectMs,
                        long long elapsedMs) {
    link::LinkReport r;
    r.reason = reason;
    r.frame = frame;
    r.framesAcknowledged = acknowledged;
    r.framesTotal = total;
    r.bytesSent = sent;
    r.bytesReceived = received;
    r.connectMs = connectMs;
    r.elapsedMs = elapsedMs;
    return r;
}

class LinkReportTest : public testing::TestWithParam<ReportCase> {};

// Plays one row: sets up the channel, runs the operation once on a fresh client, then compares the
// return code and each report field separately, so that a failure names the field that is wrong.
TEST_P(LinkReportTest, TellsWhyWhereAndHowMuch) {
    const ReportCase& c = GetParam();
    ScriptedChannel channel(c.answers);
    channel.connectOutcome = c.connectOutcome;
    channel.connectMs = c.connectMs;
    // A receive call that finds no scripted answer moves the clock on by 6000 ms without really
    // waiting.
    channel.silentCallMs = 6000;
    channel.failingSends = c.failingSends;
    // Token and channel are declared before the client, so they are destroyed after it and the
    // pointer handed over below stays valid for its whole life.
    link::CancelToken token;
    tcpclient client(channel);
    client.setCancelToken(&token);
    int code = 0;
    // Keeps what the operation prints out of the test log; the text itself is not checked here.
    captureStdout([&] { code = c.operation(client, token); });
    EXPECT_EQ(code, c.expected);
    const link::LinkReport& got = client.report();
    // reasonName gives null for none, so the message below needs a word of its own for it.
    const char* name = link::reasonName(got.reason);
    EXPECT_EQ(got.reason, c.report.reason) << (name != nullptr ? name : "none");
    EXPECT_EQ(got.frame, c.report.frame);
    EXPECT_EQ(got.framesAcknowledged, c.report.framesAcknowledged);
    EXPECT_EQ(got.framesTotal, c.report.framesTotal);
    EXPECT_EQ(got.bytesSent, c.report.bytesSent);
    EXPECT_EQ(got.bytesReceived, c.report.bytesReceived);
    EXPECT_EQ(got.connectMs, c.report.connectMs);
    EXPECT_EQ(got.elapsedMs, c.report.elapsedMs);
    // One connect per operation, whether it succeeded or not: a failed connect is not tried again.
    EXPECT_EQ(channel.connects, std::vector<std::string>{std::string(kIp) + ":2000"});
}

constexpr std::uint64_t kConnect = 5;
// One unanswered frame costs three receive calls of 6000 ms, 18000 ms in all. An unanswered header
// thus ends at 5 + 18000 = 18005 ms.
constexpr long long kSilentFrame = 3 * 6000;

// A failed connect leaves the frame and the counters at 0 and the connect time at -1, though
// elapsed time still runs. Success also gives frame 0, as there is no frame to blame. In
// RejectedRecord the header and first record are acknowledged and the second record is refused:
// frame 3, 2 of 4 acknowledged, and three 7-byte answers received. SilentAfterTheHeader waits
// through four sends, so it ends at 5 + 4 * 18000 = 72005 ms.
INSTANTIATE_TEST_SUITE_P(
    Cases, LinkReportTest,
    testing::Values(
        ReportCase{"DeleteAcknowledged",
                   kDelete,
                   {ack()},
                   FailureReason::none,
                   kConnect,
                   {},
                   link::kOk,
                   report(FailureReason::none, 0, 1, 1, kDelete25, 7, 5, 5)},
        ReportCase{"NeverAccepting",
                   kDelete,
                   {},
                   FailureReason::refused,
                   kConnect,
                   {},
                   link::kFailed,
                   report(FailureReason::refused, 0, 0, 0, 0, 0, -1, 5)},
        ReportCase{"ConnectTimedOut",
                   kJson,
                   {},
                   FailureReason::connectTimedOut,
                   21000,
                   {},
                   link::kFailed,
                   report(FailureReason::connectTimedOut, 0, 0, 0, 0, 0, -1, 21000)},
        ReportCase{"NoRoute",
                   kReport,
                   {},
                   FailureReason::noRoute,
                   3,
                   {},
                   link::kFailed,
                   report(FailureReason::noRoute, 0, 0, 0, 0, 0, -1, 3)},
        ReportCase{"NotAnAddress",
                   kPreset,
                   {},
                   FailureReason::notAnAddress,
                   0,
                   {},
                   link::kFailed,
                   report(FailureReason::notAnAddress, 0, 0, 0, 0, 0, -1, 0)},
        ReportCase{"RejectedRecord",
                   kJson,
                   {ack(), ack(), nak()},
                   FailureReason::none,
                   kConnect,
                   {},
                   link::kFailed,
                   report(FailureReason::rejected, 3, 2, 4, kHeaderBytes + kRecord1 + kRecord2,
                          3 * kAckBytes, 5, 5)},
        ReportCase{"RejectedHeader",
                   kPreset,
                   {nak()},
                   FailureReason::none,
                   kConnect,
                   {},
                   link::kHeaderFailed,
                   report(FailureReason::rejected, 1, 0, 4, 18, kAckBytes, 5, 5)},
        ReportCase{"UnansweredHeader",
                   kJson,
                   {},
                   FailureReason::none,
                   kConnect,
                   {},
                   link::kHeaderFailed,
                   report(FailureReason::timedOut, 1, 0, 4, kHeaderBytes, 0, 5, 5 + kSilentFrame)},
        // Header acknowledged, then silence: the first record and its resend
        // go unanswered, the second and its resend too, and the transfer
        // ends there without the third record or an end frame.
        ReportCase{
            "SilentAfterTheHeader",
            kJsonThree,
            {ack()},
            FailureReason::none,
            kConnect,
            {},
            link::kNoAnswer,
            report(FailureReason::timedOut, 2, 1, 5, kHeaderBytes + 2 * kRecord1 + 2 * kRecord2,
                   kAckBytes, 5, 5 + 4 * kSilentFrame)},
        ReportCase{"ResetInAKeyWait",
                   kPreset,
                   {ack(), reset(), reset(), reset()},
                   FailureReason::none,
                   kConnect,
                   {},
                   link::kNoAnswer,
                   report(FailureReason::reset, 2, 1, 4, 18 + kKey1, kAckBytes, 5, 5)},
        ReportCase{"ClosedPeer",
                   kDelete,
                   {closed(), closed(), closed()},
                   FailureReason::none,
                   kConnect,
                   {},
                   link::kNoAnswer,
                   report(FailureReason::closed, 1, 0, 1, kDelete25, 0, 5, 5)},
        ReportCase{"MalformedAcknowledgement",
                   kDelete,
                   {chunk(Bytes{0xFF, 0xFE, 0, 0, 6, 0, 0})},
                   FailureReason::none,
                   kConnect,
                   {},
                   link::kMalformed,
                   report(FailureReason::malformedReply, 1, 0, 1, kDelete25, 7, 5, 5)},
        ReportCase{"SendFails",
                   kDelete,
                   {},
                   FailureReason::none,
                   kConnect,
                   {1},
                   link::kSendFailed,
                   report(FailureReason::reset, 1, 0, 1, 0, 0, 5, 5)},
        ReportCase{
            "ReportReply",
            kReport,
            {chunk(wire::reply("[]"))},
            FailureReason::none,
            kConnect,
            {},
            link::kOk,
            report(FailureReason::none, 0, 1, 1, kRequestBytes, 10, 5, 5 + link::kReplyPauseMs)},
        ReportCase{"ReportReplyTooLarge",
                   kReport,
                   {tooLargeHead()},
                   FailureReason::none,
                   kConnect,
                   {},
                   link::kReplyShort,
                   report(FailureReason::replyTooLarge, 1, 0, 1, kRequestBytes, 6, 5, 5)},
        ReportCase{"StreamTooLarge",
                   kTransactions,
                   {tooLargeHead()},
                   FailureReason::none,
                   kConnect,
                   {},
                   link::kMalformed,
                   report(FailureReason::replyTooLarge, 1, 0, 1, kRequestBytes, 6, 5, 5)},
        ReportCase{"NothingToSend",
                   kNoKeys,
                   {},
                   FailureReason::none,
                   kConnect,
                   {},
                   link::kFailed,
                   report(FailureReason::nothingToSend, 0, 0, 0, 0, 0, 5, 5)},
        ReportCase{"Cancelled",
                   kCancelledDelete,
                   {ack()},
                   FailureReason::none,
                   kConnect,
                   {},
                   link::kSendFailed,
                   report(FailureReason::cancelled, 1, 0, 1, 0, 0, 5, 5)}),
    [](const testing::TestParamInfo<ReportCase>& caseInfo) {
        // The text becomes part of the test's name, so it has to be unique in the table and made
        // of letters and digits.
        return std::string(caseInfo.param.name);
    });

TEST(LinkReportNames, EveryReasonHasItsFixedName) {
    // The pairs are listed by hand, so a reason added to the enum is not checked until it gets a
    // line here.
    const std::vector<std::pair<FailureReason, std::string>> names{
        {FailureReason::notAnAddress, "not_an_address"},
        {FailureReason::refused, "refused"},
        {FailureReason::noRoute, "no_route"},
        {FailureReason::connectTimedOut, "connect_timed_out"},
        {FailureReason::reset, "reset"},
        {FailureReason::closed, "closed"},
        {FailureReason::timedOut, "timed_out"},
        {FailureReason::rejected, "rejected"},
        {FailureReason::malformedReply, "malformed_reply"},
        {FailureReason::replyTooLarge, "reply_too_large"},
        {FailureReason::stalled, "stalled"},
        {FailureReason::cancelled, "cancelled"},
        {FailureReason::outOfMemory, "out_of_memory"},
        {FailureReason::writeFailed, "write_failed"},
        {FailureReason::nothingToSend, "nothing_to_send"},
        {FailureReason::frameTooLong, "frame_too_long"}};
    for (const auto& [reason, name] : names) {
        // Stops the test on a null name, because the next line compares it with a std::string and
        // would read through the pointer.
        ASSERT_NE(link::reasonName(reason), nullptr) << name;
        EXPECT_EQ(link::reasonName(reason), name);
    }
    // No failure has no name, so callers must test for null before they print.
    EXPECT_EQ(link::reasonName(FailureReason::none), nullptr);
}

// A client that connects afresh starts a fresh report.
TEST(LinkReportLife, OpeningTheLinkStartsAFreshReport) {
    // Both deletes draw on this one script: the first gets the rejection, the second the
    // acknowledgement.
    ScriptedChannel channel({nak(), ack()});
    tcpclient client(channel);
    EXPECT_EQ(client.deletePlu(25, kIp), link::kFailed);
    EXPECT_EQ(client.report().reason, FailureReason::rejected);
    EXPECT_EQ(client.deletePlu(25, kIp), link::kOk);
    EXPECT_EQ(client.report().reason, FailureReason::none);
    EXPECT_EQ(client.report().frame, 0);
    // One delete's bytes and not two: the counters start again at the new connect instead of
    // adding up over the client's life.
    EXPECT_EQ(client.report().bytesSent, kDelete25);
}

// Every operation ends for a scale that answers its first frame (or, for
// a delete and a request, nothing) and then keeps the connection open in
// silence, each receive call waiting out its 6 s: within two minutes.
struct SilentCase {
    friend void PrintTo(const SilentCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    Operation operation;
    std::vector<Step> answers;
};

const Operation kRaw = [](tcpclient& c, link::CancelToken&) {
    return c.sendPluRecords(std::vector<std::string>(60, std::string(100, 'r')), kIp, "", "raw");
};
// A thousand records make giving up early essential. At two silent sends of 18 s each, waiting for
// every record would take 36000 s; stopping after the second record takes 72 s.
const Operation kJsonMany = [](tcpclient& c, link::CancelToken&) {
    return c.sendPluRecords(std::vector<std::string>(1000, "1,a"), kIp, "PLU,Name",
                            "Integer,String");
};
// Like kPreset, this opens the link first, because sendLabelFormat is given no address.
const Operation kLabel = [](tcpclient& c, link::CancelToken&) {
    if (c.openLink(kIp) != link::kOk) return link::kFailed;
    return c.sendLabelFormat(std::string(200, 'L'), 1);
};

class SilentScale : public testing::TestWithParam<SilentCase> {};

TEST_P(SilentScale, EveryOperationEndsWithinTwoMinutes) {
    const SilentCase& c = GetParam();
    ScriptedChannel channel(c.answers);
    channel.silentCallMs = 6000;
    // Needed just to fill the operation's signature; the client is not told of it, so none of
    // these runs can end by cancellation.
    link::CancelToken token;
    tcpclient client(channel);
    int code = 0;
    captureStdout([&] { code = c.operation(client, token); });
    // Silence must come back as a failure, since a caller would otherwise take an unanswered
    // transfer for a finished one.
    EXPECT_NE(code, link::kOk);
    // This is the channel's simulated clock, so the limit allows at most 20 silent receive calls
    // of 6000 ms and the test itself does not wait.
    EXPECT_LE(channel.now, 120000u);
    // The peer neither closes nor resets, so the report has to name the time-out and not a lost
    // connection.
    EXPECT_EQ(client.report().reason, FailureReason::timedOut);
}

INSTANTIATE_TEST_SUITE_P(Cases, SilentScale,
                         testing::Values(SilentCase{"JsonTransfer", kJsonMany, {ack()}},
                                         SilentCase{"RawTransfer", kRaw, {ack()}},
                                         SilentCase{"PresetKeys", kPreset, {ack()}},
                                         SilentCase{"LabelFormat", kLabel, {ack()}},
                                         SilentCase{"Delete", kDelete, {}},
                                         SilentCase{"ReportRequest", kReport, {}},
                                         SilentCase{"TransactionRequest", kTransactions, {}}),
                         [](const testing::TestParamInfo<SilentCase>& caseInfo) {
                             return std::string(caseInfo.param.name);
                         });

}  // namespace
}  // namespace veldra::test
