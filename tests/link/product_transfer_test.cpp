// Product transfer in both modes against simulated scales.
#include <gtest/gtest.h>

#include "link/result_codes.h"
#include "link/tcpclient.h"
#include "support/capture.h"
#include "support/simulated_scales.h"

namespace veldra::test {
namespace {

const std::string kNames = "PLU,Name,Price,Date";
const std::string kTypes = "Integer,String,Double,Date";  // 26 characters: JSON mode

std::string productMessage(const std::string& body) {
    return R"({"url":"post","type":"product","no":"","body":{)" + body + "}}";
}

// Runs one transfer per call with a fresh tcpclient, so no connection carries over between calls.
// What the transfer printed is kept in output, which the next call overwrites.
class ProductTransferTest : public SimulatedScales {
protected:
    int transfer(const std::string& scale, std::vector<std::string> records,
                 const std::string& names, const std::string& types) {
        tcpclient client;
        int code = 0;
        output = captureStdout(
            [&] { code = client.sendPluRecords(records, scale.c_str(), names, types); });
        return code;
    }
    std::string output;
};

// Each record travels in a message of its own between the header and the end frame, so three
// records make five frames. The second record ends in bare commas and so has no Date; the third
// has an empty Date, which gets the default, and a surplus value, which is dropped.
TEST_F(ProductTransferTest, JsonModeMessagesInRecordOrder) {
    std::string scale = addScale();
    ASSERT_EQ(transfer(scale, {"1001,Apple,2.5,2024-01-01", "1002,,,", "1003,Pear,,,extra"}, kNames,
                       kTypes),
              link::kOk);
    EXPECT_EQ(output, "send plux 1 :send plux 2 :\n send plux 3 \n");
    std::vector<Bytes> received = frames(scale);
    ASSERT_EQ(received.size(), 5u);
    // Spelled out byte by byte, while the raw mode tests below compare with wire::header. The 0x03
    // is the number of records.
    EXPECT_EQ(received[0], (Bytes{0xFF, 0xFA, 0x03, 0x00, 0x00, 0x00, 0x00, 0x50, 0x52, 0x4F, 0x44,
                                  0x55, 0x43, 0x54, 0xFF, 0xEE}));
    EXPECT_EQ(received[1], wire::message(productMessage(
                               R"("PLU":1001,"Name":"Apple","Price":2.5,"Date":"2024-01-01")")));
    EXPECT_EQ(received[2], wire::message(productMessage(R"("PLU":1002,"Name":"","Price":0)")));
    EXPECT_EQ(
        received[3],
        wire::message(productMessage(R"("PLU":1003,"Name":"Pear","Price":0,"Date":"2000-00-00")")));
    EXPECT_EQ(received[4], wire::end());
    EXPECT_EQ(simulator.state(scale).products.size(), 3u);
}

// An empty record is not skipped in JSON mode: it still takes a frame, with an empty body, so two
// records give four frames.
TEST_F(ProductTransferTest, JsonModeSkipsEmptyNamesAndSendsEmptyBodies) {
    std::string scale = addScale();
    ASSERT_EQ(transfer(scale, {"7,x,1.5", ""}, "PLU,,Price", "Integer,String,Double"), link::kOk);
    std::vector<Bytes> received = frames(scale);
    ASSERT_EQ(received.size(), 4u);
    EXPECT_EQ(received[1], wire::message(productMessage(R"("PLU":7,"Price":1.5)")));
    EXPECT_EQ(received[2], wire::message(productMessage("")));
}

TEST_F(ProductTransferTest, JsonMessageOver1500BytesStopsTheTransfer) {
    std::string scale = addScale();
    // The whole message with an empty name; the PLU is one digit in both records, so only the
    // length of the name decides the size. Framing adds 6 bytes: 1494 + 6 = 1500 fits, 1495 + 6
    // does not.
    std::string base = productMessage(R"("PLU":2,"Name":"")");
    // A frame of exactly 1500 bytes still goes; one byte more does not.
    std::string fits = "1," + std::string(1494 - base.size(), 'n');
    std::string tooLong = "2," + std::string(1495 - base.size(), 'n');
    EXPECT_EQ(transfer(scale, {fits, tooLong, "3,c"}, "PLU,Name", "Integer,String"),
              link::kMessageTooLong);
    std::vector<Bytes> received = frames(scale);
    // The third record is not tried either, although it would fit: the transfer stops at the first
    // message that is too long.
    ASSERT_EQ(received.size(), 2u);  // header and the first product, no end frame
    EXPECT_EQ(received[1].size(), 1500u);
}

// The length of the type list picks the mode, not its content: "Integer,St" has 10 characters and
// goes raw, "Integer,Str" has 11 and goes as JSON. The last number printed tells them apart, 4 for
// raw and 3 for JSON.
TEST_F(ProductTransferTest, TypeListOfTenCharactersSelectsRawMode) {
    std::string scale = addScale();
    ASSERT_EQ(transfer(scale, {"1001,Apple"}, "PLU,Name", "Integer,St"), link::kOk);
    EXPECT_EQ(output, "send plux 1 :send plux 2 :\n send plux 4 \n");
    std::vector<Bytes> received = frames(scale);
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[1], wire::data(std::string("1001,Apple\x02")));
    EXPECT_EQ(transfer(scale, {"1001,Apple"}, "PLU,Name", "Integer,Str"), link::kOk);
    EXPECT_EQ(output, "send plux 1 :send plux 2 :\n send plux 3 \n");
}

// The header announces the number of records, 25, not the number of data frames, 3. Each record
// starts with its own number, so one lost or out of order would show.
TEST_F(ProductTransferTest, RawModePacksElevenHundredByteRecordsPerFrame) {
    std::string scale = addScale();
    std::vector<std::string> records;
    for (int i = 0; i < 25; ++i) {
        std::string record = std::to_string(1000 + i) + ",";
        records.push_back(record + std::string(100 - record.size(), 'p'));
    }
    ASSERT_EQ(transfer(scale, records, "", ""), link::kOk);
    // Rebuilds the payload expected for count records starting at index from, each closed by its
    // separator.
    auto dataOf = [&](int from, int count) {
        std::string data;
        for (int i = from; i < from + count; ++i) {
            data += records[i] + '\x02';
        }
        return data;
    };
    std::vector<Bytes> received = frames(scale);
    ASSERT_EQ(received.size(), 5u);
    EXPECT_EQ(received[0], wire::header(25, "PRODUCT"));
    EXPECT_EQ(received[1], wire::data(dataOf(0, 11)));
    EXPECT_EQ(received[2], wire::data(dataOf(11, 11)));
    EXPECT_EQ(received[3], wire::data(dataOf(22, 3)));
    EXPECT_EQ(received[4], wire::end());
    EXPECT_EQ(simulator.state(scale).rawRecords, records);
}

// Eleven records fill the first frame to 1111 bytes, leaving "abc" and its separator, 4 bytes, for
// the last. That frame stays behind, yet the header still counts 12 records and the result is kOk.
TEST_F(ProductTransferTest, RawModeSmallLastFrameIsNotSent) {
    std::string scale = addScale();
    std::vector<std::string> records(11, std::string(100, 'r'));
    records.push_back("abc");
    ASSERT_EQ(transfer(scale, records, "", ""), link::kOk);
    std::vector<Bytes> received = frames(scale);
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0], wire::header(12, "PRODUCT"));
    // The 6 bytes are the framing around the data.
    EXPECT_EQ(received[1].size(), 1111u + 6);
    EXPECT_EQ(received[2], wire::end());
}

// "x" and "y" with their separators come to 4 bytes, so the only data frame is also a small last
// one: header and end frame go out alone. The header counts the empty record too.
TEST_F(ProductTransferTest, RawModeTinyRecordsOnly) {
    std::string scale = addScale();
    ASSERT_EQ(transfer(scale, {"x", "", "y"}, "", ""), link::kOk);
    std::vector<Bytes> received = frames(scale);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0], wire::header(3, "PRODUCT"));
    EXPECT_EQ(received[1], wire::end());
}

// One-byte records: a data frame of 551 of them goes as 1104 pieces, more
// than one system call takes, and must still arrive whole, in order.
TEST_F(ProductTransferTest, RawModeFrameOfManyTinyRecordsArrivesWhole) {
    std::string scale = addScale();
    std::vector<std::string> records;
    // The letters run through the alphabet, so neighbouring records differ and a swapped or lost
    // piece changes the payload.
    for (int i = 0; i < 600; ++i)
        records.push_back(std::string(1, static_cast<char>('a' + i % 26)));
    ASSERT_EQ(transfer(scale, records, "", ""), link::kOk);
    std::string first;
    // Each record takes 2 bytes with its separator. 550 of them make 1100, which still admits one
    // more, so the frame closes at 551 and the other 49 go in the next.
    for (int i = 0; i < 551; ++i) first += records[i] + '\x02';
    std::string second;
    for (int i = 551; i < 600; ++i) second += records[i] + '\x02';
    std::vector<Bytes> received = frames(scale);
    ASSERT_EQ(received.size(), 4u);
    EXPECT_EQ(received[1], wire::data(first));
    EXPECT_EQ(received[2], wire::data(second));
    EXPECT_EQ(simulator.state(scale).rawRecords, records);
}

// 1001 bytes in hand would still accept a record, but 1501 more would pass 2042, so the second
// record opens a new frame. That one then holds over 1100 bytes, which sends the third record to a
// frame of its own.
TEST_F(ProductTransferTest, RawModeRecordThatWouldOverfillAFrameStartsTheNext) {
    std::string scale = addScale();
    std::vector<std::string> records{std::string(1000, 'a'), std::string(1500, 'b'),
                                     std::string(600, 'c')};
    ASSERT_EQ(transfer(scale, records, "", ""), link::kOk);
    std::vector<Bytes> received = frames(scale);
    ASSERT_EQ(received.size(), 5u);
    EXPECT_EQ(received[1], wire::data(records[0] + '\x02'));
    EXPECT_EQ(received[2], wire::data(records[1] + '\x02'));
    EXPECT_EQ(received[3], wire::data(records[2] + '\x02'));
    EXPECT_EQ(simulator.state(scale).rawRecords, records);
}

TEST_F(ProductTransferTest, RawModeSmallFrameClosedEarlyIsStillSent) {
    // Only a last frame of four bytes or fewer stays behind; one closed early
    // for a long record is not the last and goes out.
    std::string scale = addScale();
    std::vector<std::string> records{"abc", std::string(2040, 'b')};
    // 4 + 2041 bytes would pass 2042, which closes the first frame early.
    ASSERT_EQ(transfer(scale, records, "", ""), link::kOk);
    std::vector<Bytes> received = frames(scale);
    ASSERT_EQ(received.size(), 4u);
    EXPECT_EQ(received[1], wire::data(std::string("abc\x02")));
    EXPECT_EQ(received[2], wire::data(records[1] + '\x02'));
}

// Even the header stays unsent, though the first record would fit: all records are packed before
// anything goes to the scale.
TEST_F(ProductTransferTest, RawModeRecordTooLongForAFrameIsRefused) {
    std::string scale = addScale();
    EXPECT_EQ(transfer(scale, {"1,a", std::string(2042, 'b')}, "", ""), link::kFailed);
    EXPECT_TRUE(frames(scale).empty());
}

// An empty list fails in both modes before any frame is sent, so the scale never sees a header
// announcing no records.
TEST_F(ProductTransferTest, NothingToSend) {
    std::string scale = addScale();
    EXPECT_EQ(transfer(scale, {}, kNames, kTypes), link::kFailed);
    EXPECT_EQ(transfer(scale, {}, "", ""), link::kFailed);
    EXPECT_TRUE(frames(scale).empty());
}

TEST_F(ProductTransferTest, WithoutScalePrintsNothing) {
    std::string nobody = sim::unusedLoopbackAddress();
    EXPECT_EQ(transfer(nobody, {"1"}, "", ""), link::kFailed);
    EXPECT_EQ(output, "");
}

// Frames are counted from 1 with the header as the first. Two JSON records therefore put the end
// frame at 4, and twenty raw records of 101 bytes pack as 11 and 9, so frame 2 is a data frame
// there too. The transfer stops at the first bad acknowledgement, so the scale has received
// nothing past that frame. Only a refused header has a result code of its own; a refused record
// and a refused end frame both give kFailed.
TEST_F(ProductTransferTest, FailingAcknowledgements) {
    struct Case {
        const char* what;
        sim::Faults faults;
        bool json;
        int expected;
        std::size_t frames;
    };
    sim::Faults header;
    header.nakAtFrame = 1;
    sim::Faults record;
    record.nakAtFrame = 2;
    sim::Faults malformedRecord;
    malformedRecord.malformedAckAtFrame = 2;
    sim::Faults end;
    end.nakAtFrame = 4;
    for (const Case& c : {Case{"header", header, true, link::kHeaderFailed, 1},
                          Case{"header raw", header, false, link::kHeaderFailed, 1},
                          Case{"record", record, true, link::kFailed, 2},
                          Case{"record raw", record, false, link::kFailed, 2},
                          Case{"malformed", malformedRecord, true, link::kMalformed, 2},
                          Case{"end", end, true, link::kFailed, 4}}) {
        // A new scale for each case keeps its faults and received frames apart from the others.
        std::string scale = addScale(c.faults);
        std::vector<std::string> records{"1,a,1,", "2,b,2,"};
        if (!c.json) {
            records.assign(20, std::string(100, 'r'));
        }
        EXPECT_EQ(transfer(scale, records, kNames, c.json ? kTypes : ""), c.expected) << c.what;
        EXPECT_EQ(frames(scale).size(), c.frames) << c.what;
    }
}

// The transfer closes the socket itself before it returns, whether or not
// it reached the end frame; the object is still alive when the scale sees it.
TEST_F(ProductTransferTest, SocketIsClosedOnEveryPathThatSentSomething) {
    struct Case {
        const char* what;
        // 0 refuses no frame.
        int nakAtFrame;
        std::vector<std::string> records;
        int expected;
    };
    // The name alone fills the 1500 bytes a frame may have, so the message around it cannot fit.
    const std::string tooLong = "2," + std::string(1500, 'n');
    for (const Case& c :
         {Case{"header", 1, {"1,a"}, link::kHeaderFailed},
          Case{"record", 2, {"1,a", "2,b"}, link::kFailed},
          Case{"too long", 0, {"1,a", tooLong}, link::kMessageTooLong},
          Case{"end", 3, {"1,a"}, link::kFailed}, Case{"whole", 0, {"1,a"}, link::kOk}}) {
        sim::Faults faults;
        faults.nakAtFrame = c.nakAtFrame;
        std::string scale = addScale(faults);
        // Declared here instead of going through transfer(), whose client is destroyed on return:
        // its destructor could then be what closed the socket.
        tcpclient client;
        int code = 0;
        captureStdout([&] {
            code = client.sendPluRecords(c.records, scale.c_str(), "PLU,Name", "Integer,String");
        });
        EXPECT_EQ(code, c.expected) << c.what;
        // The scale notices the close a little later than the call returns, hence a wait rather
        // than an immediate check.
        EXPECT_TRUE(simulator.waitForConnectionsClosed(scale, 1, 5000)) << c.what;
    }
}

TEST_F(ProductTransferTest, StrayByteAndSplitAcknowledgementsAreAccepted) {
    sim::Faults faults;
    faults.strayBytes = 1;
    faults.splitAck = true;
    std::string scale = addScale(faults);
    EXPECT_EQ(transfer(scale, {"1,a,1,", "2,b,2,"}, kNames, kTypes), link::kOk);
    // Header, two records and end frame, each received once: neither fault made the client send a
    // frame again.
    EXPECT_EQ(frames(scale).size(), 4u);
}

}  // namespace
}  // namespace veldra::test
