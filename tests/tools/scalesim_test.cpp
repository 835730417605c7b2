// The scale simulator, checked from the wire with a small client of the
// test's own, so that the simulator does not lean on the library it tests.
#include "scalesim/scalesim.h"

#include <arpa/inet.h>
#include <errno.h>
#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "support/frames.h"
#include "support/simulated_scales.h"

namespace {

using veldra::sim::Bytes;
using veldra::sim::Faults;
using veldra::sim::ScaleOptions;
using veldra::sim::ScaleState;
using veldra::sim::Simulator;

namespace wire = veldra::test::wire;
using veldra::test::bytesOf;
using veldra::test::concat;
using wire::kAck;
using wire::kRecordAck;

const Bytes kEnd = wire::end();
// A frame that is answered and valid on its own: the start of a transfer.
const Bytes kProbe = wire::header(1, "PRODUCT");

// A blocking loopback client with bounded waits.
class Client {
public:
    // A failed connect is not asserted here. It is kept in connected_ and connectError_, because
    // some tests expect to be refused. Each test therefore has to check connected() itself where
    // it depends on the connection.
    explicit Client(const std::string& address) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(2000);
        ::inet_pton(AF_INET, address.c_str(), &where.sin_addr);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
        // errno is read directly after connect, before the setsockopt call below can overwrite it.
        connectError_ = connected_ ? 0 : errno;
        // With Nagle's algorithm off, a small frame leaves at once instead of waiting for earlier
        // data to be acknowledged by TCP.
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~Client() { close(); }
    // The destructor closes fd_, so a copy would close the same descriptor a second time.
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connected() const { return connected_; }
    int connectError() const { return connectError_; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        // Resetting to -1 makes close() repeatable. A test may close early, and the destructor
        // then does nothing instead of closing a number that may by now belong to another socket.
        fd_ = -1;
    }

    void send(const Bytes& bytes) {
        // MSG_NOSIGNAL turns a write to a closed connection into a failed assertion instead of a
        // SIGPIPE that would end the test program. The fatal assertion leaves only send(), so a
        // caller such as exchange() still goes on to its read.
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }

    // Up to n bytes, waiting at most timeoutMs in all; fewer if the peer
    // closes or time runs out.
    Bytes read(std::size_t n, int timeoutMs = 3000) {
        Bytes out;
        // The deadline is fixed once, so an answer that trickles in byte by byte cannot stretch
        // the wait: each poll gets only what is left of timeoutMs.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (out.size() < n) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) break;
            pollfd p{fd_, POLLIN, 0};
            // A timeout ends the read without touching closedByPeer_. That is how tests tell a
            // scale that stays silent from one that hung up.
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
            std::uint8_t buffer[4096];
            // The request is capped at what is still missing, so bytes beyond n stay in the socket
            // for the next read. With n = 7 and 5 bytes held, at most 2 are taken.
            const ssize_t got = ::recv(fd_, buffer, std::min(sizeof buffer, n - out.size()), 0);
            if (got <= 0) {
                // A result of 0 is an orderly close and is stored as 0; a negative one, such as a
                // reset, keeps its errno. Both count as closed by the peer.
                lastRecvError_ = got < 0 ? errno : 0;
                closedByPeer_ = true;
                break;
            }
            out.insert(out.end(), buffer, buffer + got);
        }
        return out;
    }

    // Sends a frame and returns the 7-byte answer.
    Bytes exchange(const Bytes& frame) {
        send(frame);
        // Seven bytes is the length of an acknowledgement. Replies of another length, such as
        // reports, need send() followed by a read() of their own size.
        return read(7);
    }

    bool closedByPeer() const { return closedByPeer_; }
    int lastRecvError() const { return lastRecvError_; }

private:
    int fd_ = -1;
    bool connected_ = false;
    int connectError_ = 0;
    // Set only when recv reports the end or an error, so it stays false until a read has actually
    // run into the close.
    bool closedByPeer_ = false;
    int lastRecvError_ = 0;
};

// The plain function pointer accepts only lambdas without captures. It lets a Faults value with a
// few changed fields be written inside a larger expression, such as the table of AckFaultTest.
Faults makeFaults(void (*set)(Faults&)) {
    Faults faults;
    set(faults);
    return faults;
}

class ScaleSimTest : public ::testing::Test {
protected:
    // A scale with these faults and the other options at their defaults.
    std::string addScaleWith(const Faults& faults) {
        ScaleOptions options;
        options.faults = faults;
        return sim.addScale(options);
    }

    // Each test gets a new simulator, so frames and spent faults do not carry over. As a fixture
    // member it outlives the clients, which are locals of the test body and have closed by the
    // time it is destroyed.
    veldra::test::CheckedSimulator sim;
};

TEST_F(ScaleSimTest, AcknowledgesAndRecordsEachFrameOfARawTransfer) {
    const std::string address = sim.addScale();
    Client client(address);
    ASSERT_TRUE(client.connected());  // no wait: addScale returns once it listens

    const Bytes head = wire::header(3, "PRODUCT");
    // Each record ends in the byte 02. The text is put together from separate literals because a
    // hex escape takes all the hex digits after it: \x02 followed directly by 1002 would be read
    // as one number.
    const Bytes data = wire::data(std::string("1001,Apple,2.5\x02") + "1002,Pear\x02" + "x\x02");
    EXPECT_EQ(client.exchange(head), kAck);
    EXPECT_EQ(client.exchange(data), kAck);
    EXPECT_EQ(client.exchange(kEnd), kAck);

    const ScaleState state = sim.state(address);
    EXPECT_EQ(state.frames, (std::vector<Bytes>{head, data, kEnd}));
    // The record "x" has no number to store it under, so it shows up among the raw records but not
    // among the products, which stay at two.
    EXPECT_THAT(state.rawRecords, ::testing::ElementsAre("1001,Apple,2.5", "1002,Pear", "x"));
    ASSERT_EQ(state.products.size(), 2u);
    EXPECT_EQ(state.products.at(1001).text, "1001,Apple,2.5");
    EXPECT_EQ(state.products.at(1002).text, "1002,Pear");
    EXPECT_FALSE(state.products.at(1001).json);
    EXPECT_TRUE(state.errors.empty());

    client.close();
    EXPECT_TRUE(sim.waitForConnectionsClosed(address, 1, 3000));
    // The count is still 1 after the close, so it tells how many connections were taken, not how
    // many are open.
    EXPECT_EQ(sim.state(address).connections, 1);
}

TEST_F(ScaleSimTest, StoresCommandMessagesByTheirPieces) {
    const std::string address = sim.addScale();
    Client client(address);
    const std::vector<std::string> messages = {
        R"({"url":"post","type":"product","no":"","body":{"PLU":1001,"Name":"Apple"}})",
        R"({"url":"post","type":"product","no":"","body":{"Code":"77x","PLU2":5}})",
        // Text in a numeric field: not JSON, kept as a message only.
        R"({"url":"post","type":"product","no":"","body":{"PLU":abc,"Name":"Bad"}})",
        R"({"url":"post","type":"product","no":"","body":{"PLU":25}})",
        R"({"url":"post","type":"presetkey","no":"","body":{"PresetKey":"1","PresetPLU":"1001"}})",
        R"({"url":"post","type":"presetkey","no":"","body":{"PresetKey":"a"b","PresetPLU":"7"}})",
        R"({"url":"delete","type":"product","no":"25","body":"null"})",
    };
    for (const auto& message : messages) {
        EXPECT_EQ(client.exchange(wire::message(message)), kAck) << message;
    }

    // The second message has no PLU field, and PLU2 must not be mistaken for one; its number comes
    // from the leading digits of Code, so "77x" is stored as 77. All seven texts are kept as
    // messages, whether or not they could be stored.
    const ScaleState state = sim.state(address);
    EXPECT_EQ(state.messages, messages);
    // Only 1001 and 77 remain: the message with PLU abc stores nothing, and 25 is gone because the
    // last message deletes it.
    ASSERT_EQ(state.products.size(), 2u);
    EXPECT_EQ(state.products.at(1001).text, R"({"PLU":1001,"Name":"Apple"})");
    EXPECT_EQ(state.products.at(77).text, R"({"Code":"77x","PLU2":5})");
    EXPECT_TRUE(state.products.at(1001).json);
    // The second key holds a bare quote, so its message is not valid JSON. The value is still cut
    // out whole, as a"b, together with its PLU 7.
    EXPECT_EQ(state.presetKeys, (std::map<std::string, std::string>{{"1", "1001"}, {"a\"b", "7"}}));
    EXPECT_THAT(state.deletedPlus, ::testing::ElementsAre("25"));
    EXPECT_TRUE(state.errors.empty());
}

// Label formats whose frame exceeds 100 bytes come in two pieces, each
// acknowledged; a 95-byte message is cut inside its own closing FF EE.
class SplitMessageTest : public ScaleSimTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(SplitMessageTest, AcknowledgesBothPiecesAndJoinsThem) {
    const std::string head = R"({"url":"post","type":"labelformat","no":"7","body":[)";
    // The filler is sized so that the whole message has exactly the length under test. The head is
    // 52 characters and the closing "]}" is 2, so for 95 the body is 41: two quotes around 39
    // letters.
    const std::size_t bodyLength = GetParam() - head.size() - 2;
    const std::string body = "\"" + std::string(bodyLength - 2, 'L') + "\"";
    const std::string message = head + body + "]}";
    ASSERT_EQ(message.size(), GetParam());
    const auto [first, second] = wire::pieces(wire::message(message));
    ASSERT_EQ(first.size(), 102u);
    // The first piece has a fixed size and the second takes all the rest: 95 + 6 - 98 = 3 bytes
    // for the shortest message, 1908 for the one of 2000. Long messages do not lead to a third
    // piece.
    ASSERT_EQ(second.size(), message.size() + 6 - 98);

    const std::string address = sim.addScale();
    Client client(address);
    // The header announces the length of the body without its square brackets, 41 for the 95-byte
    // message.
    EXPECT_EQ(client.exchange(wire::header(static_cast<std::uint32_t>(body.size()), "LABELFORMAT")),
              kAck);
    EXPECT_EQ(client.exchange(first), kAck);
    EXPECT_EQ(client.exchange(second), kAck);
    EXPECT_EQ(client.exchange(kEnd), kAck);

    const ScaleState state = sim.state(address);
    // Header, two pieces and end frame are recorded as four separate frames, just as they arrived.
    // Only the message list holds the joined text.
    ASSERT_EQ(state.frames.size(), 4u);
    EXPECT_EQ(state.frames[1], first);
    EXPECT_EQ(state.frames[2], second);
    EXPECT_THAT(state.messages, ::testing::ElementsAre(message));
    // The format is stored under its "no" value, and the brackets around the body are not part of
    // what is stored.
    EXPECT_EQ(state.labelFormats, (std::map<std::string, std::string>{{"7", body}}));
    EXPECT_TRUE(state.errors.empty());
}

// 95 is the shortest length that is split, as 95 + 6 = 101 bytes just passes 100. 96 and 97 shift
// the cut byte by byte against the end of the message, and the larger values put it well inside
// the text.
INSTANTIATE_TEST_SUITE_P(Lengths, SplitMessageTest, ::testing::Values(95, 96, 97, 200, 2000));

TEST_F(ScaleSimTest, ProductMessagesOver100BytesComeWhole) {
    const std::string address = sim.addScale();
    Client client(address);
    const std::string message =
        R"({"url":"post","type":"product","no":"","body":{"PLU":9,"Name":")" +
        std::string(300, 'n') + "\"}}";
    // One acknowledgement for more than 300 bytes shows that length alone does not cause a split.
    // The message type matters too: a scale that expected label format pieces here would misread
    // the frame.
    EXPECT_EQ(client.exchange(wire::message(message)), kAck);
    EXPECT_EQ(sim.state(address).products.count(9), 1u);
}

TEST_F(ScaleSimTest, AnswersAReportRequestWithOneReplyFrame) {
    ScaleOptions options;
    options.reportReply = R"([{"SerialNumber":7}])";
    const std::string address = sim.addScale(options);
    Client client(address);
    client.send(wire::message(
        R"({"body":{"EndDate":"E","StartDate":"S"},"no":null,"type":"report","url":"get"})"));
    // The four bytes after FF FE are the length of the text, lowest byte first. They count the 20
    // characters of the JSON only, not the closing FF EE.
    const Bytes expected =
        concat({{0xFF, 0xFE, 20, 0, 0, 0}, bytesOf(options.reportReply), {0xFF, 0xEE}});
    // The reply is the first thing to arrive: a report request gets no acknowledgement ahead of
    // it.
    EXPECT_EQ(client.read(expected.size()), expected);
    // Checks the simulator's own frame builder against the bytes written out by hand, since the
    // raw reply test builds its input with it.
    EXPECT_EQ(expected, veldra::sim::replyFrame(options.reportReply));
}

TEST_F(ScaleSimTest, GeneratedReportHoldsEveryReportColumn) {
    const std::string address = sim.addScale();
    Client client(address);
    client.send(wire::message(
        R"({"body":{"EndDate":"E","StartDate":"2024-03-01"},"no":null,"type":"report","url":"get"})"));
    const Bytes head = client.read(6);
    ASSERT_EQ(head.size(), 6u);
    // The length is put together from its lowest byte upwards. It has to be known before the rest
    // can be read, so the six leading bytes are fetched on their own.
    const std::uint32_t length = head[2] | (head[3] << 8) | (head[4] << 16) | (head[5] << 24);
    // The two extra bytes are the closing FF EE, which the announced length leaves out.
    const Bytes rest = client.read(length + 2);
    ASSERT_EQ(rest.size(), length + 2);
    EXPECT_EQ(rest[length], 0xFF);
    EXPECT_EQ(rest[length + 1], 0xEE);

    Json::Value records;
    std::string errors;
    const std::string text(rest.begin(), rest.begin() + length);
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    ASSERT_TRUE(reader->parse(text.data(), text.data() + text.size(), &records, &errors)) << text;
    // These checks are fatal because indexing records[0] below makes sense only on an array that
    // has elements.
    ASSERT_TRUE(records.isArray());
    ASSERT_GE(records.size(), 2u);
    for (const char* column :
         {"SerialNumber", "Date", "Time", "ScaleNumber", "Gross", "Tare", "Mode", "PLUNumber",
          "ProductCode", "Pcs", "PrintQuantity", "UnitPrice", "TotalPrice", "SalePrice",
          "SaleTotalPrice", "PriceUnit", "SaleValid", "TotalPCS"}) {
        EXPECT_TRUE(records[0].isMember(column)) << column;
    }
    // The generated records take their date from the request: the first one falls on the StartDate
    // sent above.
    EXPECT_EQ(records[0]["Date"].asString(), "2024-03-01");
}

TEST_F(ScaleSimTest, StreamedReplyWaitsForEachRecordAcknowledgement) {
    ScaleOptions options;
    options.transactionRecords = {R"({"a":1})", R"({"b":2})", R"({"c":3})"};
    const std::string address = sim.addScale(options);
    Client client(address);
    client.send(wire::message(
        R"({"url":"get","type":"reportex","name":"N","no":null,"body":{"StartDate":"A"}})"));

    const std::string text = R"([{"a":1},{"b":2},{"c":3}])";
    // The header already announces the whole array, 25 characters, although only the first 9 come
    // with it. The opening bracket travels with the first record, and each comma with the record
    // before it.
    const Bytes first = concat(
        {{0xFF, 0xFE, static_cast<std::uint8_t>(text.size()), 0, 0, 0}, bytesOf(R"([{"a":1},)")});
    EXPECT_EQ(client.read(first.size()), first);
    // Silence can be shown only by waiting, so a passing run spends the full 300 ms here and again
    // below.
    EXPECT_TRUE(client.read(1, 300).empty()) << "sent on before the record acknowledgement";
    client.send(kRecordAck);
    EXPECT_EQ(client.read(8), bytesOf(R"({"b":2},)"));
    EXPECT_TRUE(client.read(1, 300).empty());
    client.send(kRecordAck);
    // The last part is the 8 characters of the record with the closing bracket, plus FF EE.
    // Together 9 + 8 + 8 make up the 25 announced.
    EXPECT_EQ(client.read(10), concat({bytesOf(R"({"c":3}])"), {0xFF, 0xEE}}));

    const ScaleState state = sim.state(address);
    // Two acknowledgements serve three records, because the last one ends the reply and nothing
    // waits behind it. They are kept apart from the frames, where only the request counts.
    EXPECT_EQ(state.recordAcks, (std::vector<Bytes>{kRecordAck, kRecordAck}));
    EXPECT_EQ(state.frames.size(), 1u);
    EXPECT_TRUE(state.errors.empty());
}

TEST_F(ScaleSimTest, RawReplyIsSentAsGivenThenTheScaleStopsSending) {
    Faults faults;
    // The full frame is 6 + 5 + 2 = 13 bytes. Dropping four removes FF EE and the letters "de",
    // which leaves 9.
    Bytes cut = veldra::sim::replyFrame("abcde");
    cut.resize(cut.size() - 4);  // five letters announced, three sent
    faults.rawReply = cut;
    const std::string address = addScaleWith(faults);
    Client client(address);
    client.send(wire::message(R"({"body":{},"no":null,"type":"report","url":"get"})"));
    // Asking for more than the scale sends makes the read go on until the connection ends. An
    // exact count would return before the close was noticed, and closedByPeer() would still be
    // false.
    EXPECT_EQ(client.read(100), cut);
    EXPECT_TRUE(client.closedByPeer());
}

struct AckFaultCase {
    // The name also becomes the last part of the test name, so it must be unique and made of
    // letters, digits or underscores only.
    const char* name;
    Faults faults;
    std::vector<Bytes> answers;  // to header, data frame, end frame
};

// GoogleTest finds this function by argument lookup, so it has to stay in the namespace of
// AckFaultCase. Failures then show the case name instead of a dump of bytes.
void PrintTo(const AckFaultCase& c, std::ostream* os) { *os << c.name; }

class AckFaultTest : public ScaleSimTest, public ::testing::WithParamInterface<AckFaultCase> {};

TEST_P(AckFaultTest, ShapesTheAcknowledgements) {
    const std::string address = addScaleWith(GetParam().faults);
    Client client(address);
    const std::vector<Bytes> frames = {wire::header(1, "PRODUCT"), wire::data("1\x02"), kEnd};
    for (std::size_t i = 0; i < frames.size(); ++i) {
        client.send(frames[i]);
        // Exactly the expected number of bytes is read, so a surplus byte in one answer would
        // shift the next answer and fail there.
        EXPECT_EQ(client.read(GetParam().answers[i].size()), GetParam().answers[i])
            << "frame " << i + 1;
    }
    // A spoiled acknowledgement does not change what the scale has received: all three frames are
    // on record in every case.
    EXPECT_EQ(sim.state(address).frames, frames);
}

const Bytes kNak = {0xFF, 0xFE, 0x00, 0x00, 0x15, 0xFF, 0xEE};
// As long as a proper answer, but it closes with 00 00 where FF EE belongs.
const Bytes kMalformed = {0xFF, 0xFE, 0x00, 0x00, 0x06, 0x00, 0x00};

// Frame numbers start at 1, so nakAtFrame = 2 hits the data frame and leaves header and end frame
// with normal answers. Stray bytes differ: they are zeros put in front of each of the three
// answers.
INSTANTIATE_TEST_SUITE_P(
    Faults, AckFaultTest,
    ::testing::Values(
        AckFaultCase{"nak", makeFaults([](Faults& f) { f.nakAtFrame = 2; }), {kAck, kNak, kAck}},
        AckFaultCase{"malformed",
                     makeFaults([](Faults& f) { f.malformedAckAtFrame = 1; }),
                     {kMalformed, kAck, kAck}},
        AckFaultCase{"stray1",
                     makeFaults([](Faults& f) { f.strayBytes = 1; }),
                     {concat({{0}, kAck}), concat({{0}, kAck}), concat({{0}, kAck})}},
        AckFaultCase{"stray2",
                     makeFaults([](Faults& f) { f.strayBytes = 2; }),
                     {concat({{0, 0}, kAck}), concat({{0, 0}, kAck}), concat({{0, 0}, kAck})}},
        AckFaultCase{"split",
                     makeFaults([](Faults& f) {
                         // The expected answers are whole because read() keeps collecting until
                         // all seven bytes are in, across the pause between the parts.
                         f.splitAck = true;
                         f.splitDelayMs = 20;
                     }),
                     {kAck, kAck, kAck}}),
    [](const ::testing::TestParamInfo<AckFaultCase>& param) { return param.param.name; });

TEST_F(ScaleSimTest, DroppedAcknowledgementIsGivenToTheResentFrameOncePerScale) {
    const std::string address = addScaleWith(makeFaults([](Faults& f) { f.dropAckAtFrame = 1; }));
    const Bytes head = wire::header(1, "PRODUCT");
    {
        Client client(address);
        client.send(head);
        EXPECT_TRUE(client.read(1, 300).empty());
        // The same frame sent again is the second on this connection, and it gets the answer the
        // first one missed.
        EXPECT_EQ(client.exchange(head), kAck);
    }
    // On a new connection this frame is the first again, but the fault has already been spent on
    // this scale, so the answer comes at once.
    Client again(address);
    EXPECT_EQ(again.exchange(head), kAck);
    // The unanswered frame is recorded like the other two, so a resend leaves a visible duplicate.
    EXPECT_EQ(sim.state(address).frames, (std::vector<Bytes>{head, head, head}));
}

TEST_F(ScaleSimTest, ResetOrCloseAfterFrameEndsTheConnectionUnanswered) {
    struct Case {
        bool reset;
        int recvError;  // what the client's receive sees
    };
    for (const Case c : {Case{true, ECONNRESET}, Case{false, 0}}) {
        // The conditional expression below selects one of the two fields itself, not its value, so
        // the 2 is stored in either resetAfterFrame or closeAfterFrame and the other keeps its
        // default.
        Faults faults;
        (c.reset ? faults.resetAfterFrame : faults.closeAfterFrame) = 2;
        const std::string address = addScaleWith(faults);
        Client client(address);
        EXPECT_EQ(client.exchange(kProbe), kAck);
        client.send(kEnd);
        EXPECT_TRUE(client.read(7).empty());
        EXPECT_TRUE(client.closedByPeer());
        // Both endings look the same to closedByPeer(). Only the receive error separates a reset,
        // ECONNRESET, from an orderly close, 0.
        EXPECT_EQ(client.lastRecvError(), c.recvError) << (c.reset ? "reset" : "close");
        // The frame that triggers the fault is still recorded, although no answer follows.
        EXPECT_EQ(sim.state(address).frames.size(), 2u);
    }
}

TEST_F(ScaleSimTest, SilentScaleRecordsButNeverAnswers) {
    const std::string address = addScaleWith(makeFaults([](Faults& f) { f.silent = true; }));
    Client client(address);
    client.send(wire::header(1, "PRODUCT"));
    EXPECT_TRUE(client.read(1, 300).empty());
    // The read must have ended by timeout: a silent scale keeps its connection open, unlike one
    // that closes after a frame.
    EXPECT_FALSE(client.closedByPeer());
    EXPECT_EQ(sim.state(address).frames.size(), 1u);
}

TEST_F(ScaleSimTest, RefusingScalesAndUnusedAddressesRefuseConnections) {
    const std::string refusing =
        addScaleWith(makeFaults([](Faults& f) { f.refuseConnections = true; }));
    Client first(refusing);
    EXPECT_FALSE(first.connected());
    EXPECT_EQ(first.connectError(), ECONNREFUSED);

    Client second(veldra::sim::unusedLoopbackAddress());
    EXPECT_FALSE(second.connected());
    EXPECT_EQ(second.connectError(), ECONNREFUSED);

    // The fault can be lifted later on the same address.
    sim.setFaults(refusing, Faults{});
    // A new client is needed, because connecting happens only in the constructor.
    Client third(refusing);
    ASSERT_TRUE(third.connected());
    EXPECT_EQ(third.exchange(kProbe), kAck);
}

TEST_F(ScaleSimTest, ServesOnlyLoopbackAddresses) {
    for (const char* address : {"0.0.0.0", "10.0.0.1", "128.0.0.1", "no address"}) {
        EXPECT_THROW(sim.addScale({}, address), std::invalid_argument) << address;
    }
    // A refused address leaves nothing behind in the simulator's list.
    EXPECT_TRUE(sim.addresses().empty());
}

TEST_F(ScaleSimTest, ManyScalesAcceptAtOnce) {
    std::vector<std::string> addresses;
    // Clients connect to one fixed port, so it is the address that has to tell the 50 scales
    // apart.
    for (int i = 0; i < 50; ++i) addresses.push_back(sim.addScale());
    // Client can be neither copied nor moved, so the vector holds pointers.
    std::vector<std::unique_ptr<Client>> clients;
    for (const auto& address : addresses) clients.push_back(std::make_unique<Client>(address));
    // Every frame is sent before any answer is read, which keeps all 50 connections open and in
    // use at the same time.
    for (auto& client : clients) client->send(kProbe);
    for (auto& client : clients) EXPECT_EQ(client->read(7), kAck);
    // The addresses come back in the order in which the scales were added.
    EXPECT_EQ(sim.addresses(), addresses);
}

TEST_F(ScaleSimTest, StateJsonListsWhatTheScaleHolds) {
    const std::string address = sim.addScale();
    Client client(address);
    client.exchange(wire::header(1, "PRODUCT"));
    client.exchange(wire::data("42,Plum\x02"));
    client.exchange(wire::message(R"({"url":"delete","type":"product","no":"9","body":"null"})"));
    Json::Value root;
    std::string errors;
    const std::string text = sim.stateJson(address);
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    ASSERT_TRUE(reader->parse(text.data(), text.data() + text.size(), &root, &errors));
    EXPECT_EQ(root["address"].asString(), address);
    EXPECT_EQ(root["products"][0]["plu"].asInt(), 42);
    EXPECT_EQ(root["products"][0]["record"].asString(), "42,Plum");
    // The delete is listed even though this scale has not stored a PLU 9.
    EXPECT_EQ(root["deleted"][0].asString(), "9");
    // Header, data and message make three. The transfer is left open, and a command message inside
    // it is accepted.
    EXPECT_EQ(root["frames"].asInt(), 3);
    EXPECT_THROW(sim.state("127.0.0.2"), std::out_of_range);
}

TEST(ScaleSimStop, ReturnsPromptlyWithAnIdleClientConnected) {
    veldra::test::CheckedSimulator sim;
    const std::string address = sim.addScale();
    Client client(address);
    ASSERT_TRUE(client.connected());
    ASSERT_EQ(client.exchange(kProbe), kAck);  // the connection is being served
    const auto start = std::chrono::steady_clock::now();
    sim.stop();
    // The client stays connected and sends nothing more, so stop() has to end the connection
    // itself; waiting for the client to leave would run past this limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_TRUE(client.read(1, 1000).empty());
    EXPECT_TRUE(client.closedByPeer());
    EXPECT_EQ(sim.state(address).frames.size(), 1u);  // state outlives stop
    EXPECT_THROW(sim.addScale(), std::runtime_error);
}

// The verdict every test gets from its simulated scales: a frame the scale
// cannot accept fails the test unless the test listed it.
const Bytes kWrongEnd = {0xFF, 0xFB, 0x01, 0x00, 0xFF, 0xEE};
const Bytes kStrayByte = {0x01};

// A transfer of no records closed by `end`, then `after` (which is not
// answered).
void sendToOneScale(const Bytes& end, const Bytes& after,
                    const std::vector<std::string>& expected) {
    // The verdict falls when this local simulator is destroyed at the end of the function. That
    // keeps the failure inside the statement watched by EXPECT_NONFATAL_FAILURE; a fixture member
    // would report it too late.
    veldra::test::CheckedSimulator sim;
    const std::string address = sim.addScale();
    sim.expectErrors(address, expected);
    Client client(address);
    ASSERT_TRUE(client.connected());
    EXPECT_EQ(client.exchange(kProbe), kAck);
    // Even a malformed end frame is acknowledged, so the answer does not give the error away. It
    // can be seen only in the errors the scale records.
    EXPECT_EQ(client.exchange(end), kAck);
    // Sent without reading, because no answer is due and exchange() would wait out its full three
    // seconds.
    if (!after.empty()) client.send(after);
    client.close();
}

TEST(SimulatorVerdict, FailsTheTestOnAProtocolErrorItDidNotList) {
    // The macro demands exactly one failure containing this text, so a second recorded error would
    // make the check itself fail.
    EXPECT_NONFATAL_FAILURE(sendToOneScale(kWrongEnd, {}, {}),
                            "recorded a protocol error: malformed end frame: FF FB 01 00 FF EE");
    // The first end frame closes the transfer opened by the probe, which leaves the second one
    // without a transfer to end.
    EXPECT_NONFATAL_FAILURE(sendToOneScale(kEnd, kEnd, {}),
                            "recorded a protocol error: end frame outside a transfer");
}

TEST(SimulatorVerdict, AcceptsTheErrorsATestProvokesOnPurpose) {
    // Part of the text is enough to list an error: "malformed end frame" covers the recorded
    // message, which goes on with the bytes received.
    sendToOneScale(kWrongEnd, kStrayByte, {"malformed end frame", "bytes outside any frame: 01"});
}

TEST(SimulatorVerdict, FailsTheTestWhenAListedErrorNeverCame) {
    // The transfer is correct here, so the listed error itself is the failure. This keeps a test
    // from listing errors that no longer happen.
    EXPECT_NONFATAL_FAILURE(sendToOneScale(kEnd, {}, {"malformed end frame"}),
                            "never recorded the expected error: malformed end frame");
}

TEST(SimulatorVerdict, StillFailsOnAnErrorBesideTheListedOnes) {
    // Two errors are recorded and one is listed. The listed one is accepted, and the single
    // failure names the other.
    EXPECT_NONFATAL_FAILURE(sendToOneScale(kWrongEnd, kStrayByte, {"bytes outside any frame"}),
                            "recorded a protocol error: malformed end frame");
}

}  // namespace
