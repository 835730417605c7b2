// Delete, label format, preset keys and requests against simulated scales.
#include <gtest/gtest.h>

#include <functional>

#include "link/result_codes.h"
#include "link/tcpclient.h"
#include "support/simulated_scales.h"

namespace veldra::test {
namespace {

using CommandTest = SimulatedScales;

// 57 bytes long, which is the 0x39 in the length field of the frame expected below.
const std::string kDelete25 = R"({"url":"delete","type":"product","no":"25","body":"null"})";

// Spells the frame out byte by byte instead of using wire::message: FF FE, the message length in
// two bytes with the low one first (57 gives 39 00), the message, then FF EE. The length counts
// the message alone, not the four bytes before it or the two after.
TEST_F(CommandTest, DeletePlu25SendsOneFrame) {
    std::string scale = addScale();
    tcpclient client;
    EXPECT_EQ(client.deletePlu(25, scale.c_str()), link::kOk);
    std::vector<Bytes> received = frames(scale);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0],
              concat({Bytes{0xFF, 0xFE, 0x39, 0x00}, bytesOf(kDelete25), Bytes{0xFF, 0xEE}}));
    EXPECT_EQ(simulator.state(scale).deletedPlus, std::vector<std::string>{"25"});
}

// The result follows the one acknowledgement that answers the delete frame. A single stray byte is
// tolerated but two make the answer malformed, and an acknowledgement that arrives in two parts, 5
// ms apart, is still read as one.
TEST_F(CommandTest, DeleteGivesTheAcknowledgementsCode) {
    struct Case {
        sim::Faults faults;
        int expected;
    };
    sim::Faults nak;
    nak.nakAtFrame = 1;
    sim::Faults malformed;
    malformed.malformedAckAtFrame = 1;
    sim::Faults oneStray;
    oneStray.strayBytes = 1;
    sim::Faults twoStray;
    twoStray.strayBytes = 2;
    sim::Faults split;
    split.splitAck = true;
    split.splitDelayMs = 5;
    for (const Case& c :
         {Case{nak, link::kFailed}, Case{malformed, link::kMalformed}, Case{oneStray, link::kOk},
          Case{twoStray, link::kMalformed}, Case{split, link::kOk}}) {
        std::string scale = addScale(c.faults);
        tcpclient client;
        EXPECT_EQ(client.deletePlu(7, scale.c_str()), c.expected) << scale;
    }
}

// The number is checked only once the link is up, so the scale sees one connection and no frame.
TEST_F(CommandTest, NegativePluIsRefusedAfterConnecting) {
    std::string scale = addScale();
    {
        // The client's block ends before the wait below, so the connection is closed by then at
        // the latest, and no late frame can arrive after the check for an empty list.
        tcpclient client;
        EXPECT_EQ(client.deletePlu(-1, scale.c_str()), link::kFailed);
    }
    ASSERT_TRUE(simulator.waitForConnectionsClosed(scale, 1, 5000));
    EXPECT_EQ(simulator.state(scale).connections, 1);
    EXPECT_TRUE(frames(scale).empty());
}

// Nothing listens at this address, so the connect itself fails, and it gives the same kFailed as a
// refused delete.
TEST_F(CommandTest, DeleteWithoutScaleFails) {
    std::string nobody = sim::unusedLoopbackAddress();
    tcpclient client;
    EXPECT_EQ(client.deletePlu(25, nobody.c_str()), link::kFailed);
}

// IP list lines are read as Winsock's inet_addr reads them, so both builds
// reach the same scales; text that is no address fails without a connect.
TEST_F(CommandTest, AddressTextIsReadAsInetAddrReadsIt) {
    std::string scale = addScale();
    tcpclient trailingBlank;
    EXPECT_EQ(trailingBlank.openLink((scale + " ").c_str()), link::kOk);
    // In turn: no text, a host name, which is not looked up, the address whose value inet_addr
    // also uses to report an error, and a last part above 255.
    for (const char* text : {"", "scale.invalid", "255.255.255.255", "127.0.0.300"}) {
        tcpclient client;
        EXPECT_EQ(client.openLink(text), link::kFailed) << text;
    }
}

// The body goes between the brackets as it is, without quoting or escaping, so the caller has to
// pass valid JSON array content.
std::string labelMessage(const std::string& body, int no) {
    return "{\"url\":\"post\",\"type\":\"labelformat\",\"no\":\"" + std::to_string(no) +
           "\",\"body\":[" + body + "]}";
}

// A body that makes a label format message of `length` bytes for number 1.
std::string bodyForMessageOf(std::size_t length) {
    // The frame text around an empty body is 54 bytes for number 1, and the body's two quotes take
    // 2 more: a length of 94 gives 38 letters and a body of 40 bytes. The length must be at least
    // 56, or the unsigned subtraction wraps around.
    std::size_t base = labelMessage("", 1).size();
    return "\"" + std::string(length - base - 2, 'L') + "\"";
}

class LabelFormatTest : public SimulatedScales {
protected:
    // Sends `body` as format 1 on a fresh connection and returns the code.
    int send(const std::string& scale, const std::string& body) {
        // sendLabelFormat takes no address and needs an open link. A failed connect gives 9999
        // rather than openLink's own code, which could pass for the kFailed that several tests
        // expect from the send.
        tcpclient client;
        if (client.openLink(scale.c_str()) != link::kOk) {
            return 9999;
        }
        return client.sendLabelFormat(body, 1);
    }
};

// The largest message that goes in one piece: with 4 bytes in front and 2 behind, its frame is
// exactly 100 bytes. The header announces the size of the body, here 40, not that of the message.
TEST_F(LabelFormatTest, MessageOf94BytesGoesWhole) {
    std::string scale = addScale();
    std::string body = bodyForMessageOf(94);
    ASSERT_EQ(send(scale, body), link::kOk);
    std::string message = labelMessage(body, 1);
    ASSERT_EQ(message.size(), 94u);
    std::vector<Bytes> received = frames(scale);
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0], wire::header(static_cast<std::uint32_t>(body.size()), "LABELFORMAT"));
    EXPECT_EQ(received[1], wire::message(message));
    EXPECT_EQ(received[1].size(), 100u);
    EXPECT_EQ(received[2], wire::end());
}

// The whole frame is 101 bytes and is cut after 100, between the FF and the EE of its close. The
// first piece gets a close of its own, hence FF FF EE, and the second is FF FE plus the one byte
// left over. The scale still puts the body together.
TEST_F(LabelFormatTest, MessageOf95BytesIsCutInsideItsClose) {
    std::string scale = addScale();
    std::string body = bodyForMessageOf(95);
    ASSERT_EQ(send(scale, body), link::kOk);
    std::string message = labelMessage(body, 1);
    std::vector<Bytes> received = frames(scale);
    ASSERT_EQ(received.size(), 4u);
    EXPECT_EQ(received[1],
              concat({Bytes{0xFF, 0xFE, 0x5F, 0x00}, bytesOf(message), Bytes{0xFF, 0xFF, 0xEE}}));
    EXPECT_EQ(received[2], (Bytes{0xFF, 0xFE, 0xEE}));
    EXPECT_EQ(received[3], wire::end());
    EXPECT_EQ(simulator.state(scale).labelFormats.at("1"), body);
}

// Here the frame is 102 bytes, so the cut at 100 falls right after the message and leaves just the
// original FF EE for the second piece.
TEST_F(LabelFormatTest, MessageOf96BytesSendsOnlyTheCloseInTheSecondPiece) {
    std::string scale = addScale();
    std::string body = bodyForMessageOf(96);
    ASSERT_EQ(send(scale, body), link::kOk);
    std::string message = labelMessage(body, 1);
    std::vector<Bytes> received = frames(scale);
    ASSERT_EQ(received.size(), 4u);
    EXPECT_EQ(received[1],
              concat({Bytes{0xFF, 0xFE, 0x60, 0x00}, bytesOf(message), Bytes{0xFF, 0xEE}}));
    EXPECT_EQ(received[2], (Bytes{0xFF, 0xFE, 0xFF, 0xEE}));
    EXPECT_EQ(received[3], wire::end());
    EXPECT_EQ(simulator.state(scale).labelFormats.at("1"), body);
}

// The length field holds the whole message (C8 is 200), not the piece. The first piece carries 96
// message bytes, since 4 of its 100 are the opening and the length; the second has an opening but
// no length field: 2 + 104 + 2 = 108 bytes.
TEST_F(LabelFormatTest, MessageOf200BytesGoesInTwoPieces) {
    std::string scale = addScale();
    std::string body = bodyForMessageOf(200);
    ASSERT_EQ(send(scale, body), link::kOk);
    std::string message = labelMessage(body, 1);
    std::vector<Bytes> received = frames(scale);
    ASSERT_EQ(received.size(), 4u);
    EXPECT_EQ(received[1], concat({Bytes{0xFF, 0xFE, 0xC8, 0x00}, bytesOf(message.substr(0, 96)),
                                   Bytes{0xFF, 0xEE}}));
    EXPECT_EQ(received[2],
              concat({Bytes{0xFF, 0xFE}, bytesOf(message.substr(96)), Bytes{0xFF, 0xEE}}));
    EXPECT_EQ(received[2].size(), 108u);
}

// The shortest body accepted is 21 bytes. The three frames are the header, message and end of the
// second send, so the refused one put nothing on the wire.
TEST_F(LabelFormatTest, BodyOf20BytesIsRefused) {
    std::string scale = addScale();
    EXPECT_EQ(send(scale, std::string(20, 'b')), link::kFailed);
    EXPECT_EQ(send(scale, "\"" + std::string(19, 'b') + "\""), link::kOk);
    EXPECT_EQ(frames(scale).size(), 3u);
}

// Frames are counted from 1 with the header first, so frame 2 is the first piece. Once it is
// refused, neither the second piece nor the end frame follows.
TEST_F(LabelFormatTest, NegativeFirstPieceStopsTheFormat) {
    sim::Faults faults;
    faults.nakAtFrame = 2;
    std::string scale = addScale(faults);
    EXPECT_EQ(send(scale, bodyForMessageOf(200)), link::kFailed);
    EXPECT_EQ(frames(scale).size(), 2u);  // header and first piece only
}

// A refused header has a code of its own, so a caller can tell it from a refusal of the format's
// later frames.
TEST_F(LabelFormatTest, UnacknowledgedHeader) {
    sim::Faults faults;
    faults.nakAtFrame = 1;
    std::string scale = addScale(faults);
    EXPECT_EQ(send(scale, bodyForMessageOf(200)), link::kHeaderFailed);
    EXPECT_EQ(frames(scale).size(), 1u);
}

// A 94-byte message takes three frames, so frame 3 is the end frame; its acknowledgement decides
// the result although the format itself was accepted.
TEST_F(LabelFormatTest, EndFrameAcknowledgementIsTheResult) {
    sim::Faults faults;
    faults.malformedAckAtFrame = 3;
    std::string scale = addScale(faults);
    EXPECT_EQ(send(scale, bodyForMessageOf(94)), link::kMalformed);
}

// Only the first piece has a fixed size, 100 bytes plus the added close. The second takes all the
// rest: 5006 - 100 bytes and its own opening, 4908 in all.
TEST_F(LabelFormatTest, LongFormatGoesInTwoPiecesWhateverItsLength) {
    std::string scale = addScale();
    std::string body = bodyForMessageOf(5000);
    ASSERT_EQ(send(scale, body), link::kOk);
    std::vector<Bytes> received = frames(scale);
    ASSERT_EQ(received.size(), 4u);
    EXPECT_EQ(received[1].size(), 102u);
    EXPECT_EQ(received[2].size(), 5000u + 6 - 98);
    EXPECT_EQ(simulator.state(scale).labelFormats.at("1"), body);
}

// The two-byte length field ends at 65535. The check comes before the header, and the empty frame
// list must be read before the second send, which reaches the same scale.
TEST_F(LabelFormatTest, FormatBeyondTheLengthFieldIsRefusedBeforeSending) {
    std::string scale = addScale();
    EXPECT_EQ(send(scale, bodyForMessageOf(65536)), link::kFailed);
    EXPECT_TRUE(frames(scale).empty());
    EXPECT_EQ(send(scale, bodyForMessageOf(65535)), link::kOk);
}

std::string presetMessage(const std::string& key, const std::string& plu) {
    return R"({"url":"post","type":"presetkey","no":"","body":{"PresetKey":")" + key +
           R"(","PresetPLU":")" + plu + R"("}})";
}

class PresetKeyTest : public SimulatedScales {
protected:
    int send(const std::string& scale, std::vector<KeyAssignment> keys) {
        tcpclient client;
        if (client.openLink(scale.c_str()) != link::kOk) {
            return 9999;
        }
        return client.sendPreKey(std::move(keys));
    }
    // The third key has an empty PLU, which is still a valid assignment and is sent like the
    // others.
    const std::vector<KeyAssignment> threeKeys{{"1", "1001"}, {"2", "1002"}, {"3", ""}};
};

// The header counts keys, not bytes; each key then gets its own message, in the order given.
TEST_F(PresetKeyTest, ThreeKeysGiveFourFramesAfterTheHeader) {
    std::string scale = addScale();
    ASSERT_EQ(send(scale, threeKeys), link::kOk);
    std::vector<Bytes> received = frames(scale);
    ASSERT_EQ(received.size(), 5u);
    EXPECT_EQ(received[0], wire::header(3, "PRESETKEY"));
    EXPECT_EQ(received[1], wire::message(presetMessage("1", "1001")));
    EXPECT_EQ(received[2], wire::message(presetMessage("2", "1002")));
    EXPECT_EQ(received[3], wire::message(presetMessage("3", "")));
    EXPECT_EQ(received[4], wire::end());
    EXPECT_EQ(simulator.state(scale).presetKeys.at("2"), "1002");
}

// Frame 3 is the second key's message, after the header and the first key. The third key and the
// end frame are never sent.
TEST_F(PresetKeyTest, NegativeSecondMessageStops) {
    sim::Faults faults;
    faults.nakAtFrame = 3;
    std::string scale = addScale(faults);
    EXPECT_EQ(send(scale, threeKeys), link::kFailed);
    EXPECT_EQ(frames(scale).size(), 3u);
}

// Key messages are not cut at 100 bytes as label formats are.
TEST_F(PresetKeyTest, LongKeyMessageGoesWhole) {
    std::string scale = addScale();
    std::string key(3000, 'k');
    ASSERT_EQ(send(scale, {{key, "5"}}), link::kOk);
    std::vector<Bytes> received = frames(scale);
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[1], wire::message(presetMessage(key, "5")));
}

// In the second call the first key would fit, yet nothing is sent: the lengths of all keys are
// checked before the header goes out, so a scale is not left with part of a list.
TEST_F(PresetKeyTest, NothingToSendOrTooLong) {
    std::string scale = addScale();
    EXPECT_EQ(send(scale, {}), link::kFailed);
    EXPECT_EQ(send(scale, {{"1", "1"}, {std::string(70000, 'k'), "5"}}), link::kFailed);
    EXPECT_TRUE(frames(scale).empty());
}

// The send operations close the socket themselves before they return, on
// failure paths too; the object is still alive when the scale sees the close.
TEST_F(CommandTest, SendOperationsCloseTheirSocketOnEveryPath) {
    struct Case {
        const char* what;
        int nakAtFrame;
        std::function<int(tcpclient&)> operation;
        int expected;
    };
    // Long enough for two pieces, so that a label job has four frames and each can be refused in
    // turn. The key job also has four: header, two messages and end.
    const std::string longBody = bodyForMessageOf(200);
    auto label = [&](tcpclient& client) { return client.sendLabelFormat(longBody, 1); };
    auto keys = [](tcpclient& client) { return client.sendPreKey({{"1", "1"}, {"2", "2"}}); };
    auto remove = [](tcpclient& client) { return client.sendDelete(25); };
    for (const Case& c :
         {Case{"label header", 1, label, link::kHeaderFailed},
          Case{"label first piece", 2, label, link::kFailed},
          Case{"label second piece", 3, label, link::kFailed},
          Case{"label end", 4, label, link::kFailed}, Case{"label", 0, label, link::kOk},
          Case{"keys header", 1, keys, link::kHeaderFailed},
          Case{"keys message", 2, keys, link::kFailed}, Case{"keys end", 4, keys, link::kFailed},
          Case{"keys", 0, keys, link::kOk}, Case{"delete", 1, remove, link::kFailed},
          Case{"delete", 0, remove, link::kOk}}) {
        sim::Faults faults;
        // Zero refuses no frame, as frames count from 1; those cases cover the close after
        // success.
        faults.nakAtFrame = c.nakAtFrame;
        std::string scale = addScale(faults);
        tcpclient client;
        ASSERT_EQ(client.openLink(scale.c_str()), link::kOk) << c.what;
        EXPECT_EQ(c.operation(client), c.expected) << c.what;
        // The client is still in scope here, so its destructor cannot be what closed the
        // connection.
        EXPECT_TRUE(simulator.waitForConnectionsClosed(scale, 1, 5000)) << c.what;
    }
}

class RequestTest : public SimulatedScales {
protected:
    // The scale answers with exactly these bytes, which lets a test send replies that are cut
    // short or wrongly framed.
    std::string scaleAnswering(const Bytes& reply) {
        sim::Faults faults;
        faults.rawReply = reply;
        return addScale(faults);
    }
    const std::string message = R"({"url":"get","type":"report","no":"","body":{}})";
};

TEST_F(RequestTest, ReportReplyWithText) {
    std::string scale = scaleAnswering(sim::replyFrame("abcde"));
    tcpclient client;
    // Starts with old text to show that the reply replaces it rather than being appended.
    std::string reply = "old";
    EXPECT_EQ(client.request(message, reply, scale.c_str(), "report"), link::kOk);
    EXPECT_EQ(reply, "abcde");
    std::vector<Bytes> received = frames(scale);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], wire::message(message));
}

// A reply without text is a success, and it must clear what the string held before.
TEST_F(RequestTest, EmptyReportReply) {
    std::string scale = scaleAnswering(sim::replyFrame(""));
    tcpclient client;
    std::string reply = "old";
    EXPECT_EQ(client.request(message, reply, scale.c_str(), "report"), link::kOk);
    EXPECT_EQ(reply, "");
}

TEST_F(RequestTest, FaultyReportReplies) {
    Bytes cut = sim::replyFrame("abcde");
    cut.resize(cut.size() - 4);
    Bytes badClose = sim::replyFrame("abcde");
    badClose.back() = 0x00;
    // Announces 0x7FFFFFFF bytes of text but brings a single one.
    Bytes huge{0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0x7F, 'a', 0xFF, 0xEE};
    Bytes overBound{0xFF, 0xFE, 0x01, 0x00, 0x00, 0x04, 'a', 0xFF, 0xEE};  // 64 MiB + 1
    Bytes strayTwo = concat({Bytes{'x', 'y'}, sim::replyFrame("abcde")});
    struct Case {
        Bytes reply;
        int expected;
    };
    // Text that falls short of its announced length, or a length over the bound, gives
    // kReplyShort; a wrong close or two bytes before the opening gives kMalformed. The reply
    // string is emptied each time, so no partial text reaches the caller.
    for (const Case& c : {Case{cut, link::kReplyShort}, Case{badClose, link::kMalformed},
                          Case{huge, link::kReplyShort}, Case{overBound, link::kReplyShort},
                          Case{strayTwo, link::kMalformed}}) {
        std::string scale = scaleAnswering(c.reply);
        tcpclient client;
        std::string reply = "old";
        EXPECT_EQ(client.request(message, reply, scale.c_str(), "report"), c.expected) << scale;
        EXPECT_EQ(reply, "");
    }
}

// The two objects arrive as one array and are acknowledged once, not once per object, while the
// caller gets the array's text unchanged.
TEST_F(RequestTest, StreamedArrayOfTwoObjectsGetsOneRecordAcknowledgement) {
    sim::ScaleOptions options;
    options.transactionReply = R"([{"SerialNumber":"1"},{"SerialNumber":"2"}])";
    std::string scale = addScale(options);
    tcpclient client;
    std::string reply;
    const std::string transaction = R"({"url":"get","type":"transaction","no":"","body":{}})";
    EXPECT_EQ(client.request(transaction, reply, scale.c_str(), "transaction"), link::kOk);
    EXPECT_EQ(reply, *options.transactionReply);
    sim::ScaleState state = simulator.state(scale);
    ASSERT_EQ(state.recordAcks.size(), 1u);
    EXPECT_EQ(state.recordAcks[0], (Bytes{0xFF, 0xE2, 0x07, 0x00, 0x01, 0xFF, 0xEE}));
}

// The type passed is "Report" with a capital, unlike the "report" used above; a single reply frame
// is still read whole, and no record acknowledgement goes back.
TEST_F(RequestTest, OtherTypeAnsweredBySingleReplyFrame) {
    std::string scale = scaleAnswering(sim::replyFrame(R"({"Total":2})"));
    tcpclient client;
    std::string reply;
    EXPECT_EQ(client.request(message, reply, scale.c_str(), "Report"), link::kOk);
    EXPECT_EQ(reply, R"({"Total":2})");
    EXPECT_TRUE(simulator.state(scale).recordAcks.empty());
}

TEST_F(RequestTest, WithoutScale) {
    std::string nobody = sim::unusedLoopbackAddress();
    tcpclient client;
    std::string reply;
    EXPECT_EQ(client.request(message, reply, nobody.c_str(), "report"), link::kFailed);
}

}  // namespace
}  // namespace veldra::test
