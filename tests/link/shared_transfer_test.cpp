// The frames of a product transfer are built once and shared by every
// scale's task; each scale must still receive exactly what a transfer of
// its own would have sent.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "link/dispatch.h"
#include "link/frames.h"
#include "link/product_transfer.h"
#include "link/result_codes.h"
#include "support/capture.h"
#include "support/simulated_scales.h"

namespace veldra::test {
namespace {

using SharedTransferTest = SimulatedScales;

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// FF F0, the 16-bit data length, the data, FF EE.
Bytes dataFrameOf(const std::string& data) {
    std::string frame = "\xFF\xF0";
    frame += static_cast<char>(data.size() & 0xFF);
    frame += static_cast<char>(data.size() >> 8);
    frame += data;
    frame += "\xFF\xEE";
    return bytesOf(frame);
}

struct RawCase {
    const char* name;
    std::vector<std::string> records;
    bool refused;
    std::vector<Bytes> frames;
};

std::vector<RawCase> rawCases() {
    const std::string hundred(100, 'r');
    std::string elevenHundred;
    for (int i = 0; i < 11; ++i) elevenHundred += hundred + '\x02';
    return {
        {"small last frame left out", {"x", "", "y"}, false, {}},
        {"eleven per frame, three-byte rest dropped",
         std::vector<std::string>{hundred, hundred, hundred, hundred, hundred, hundred, hundred,
                                  hundred, hundred, hundred, hundred, "abc"},
         false,
         {dataFrameOf(elevenHundred)}},
        {"small frame closed early is sent",
         {"abc", std::string(2040, 'b')},
         false,
         {dataFrameOf("abc\x02"), dataFrameOf(std::string(2040, 'b') + '\x02')}},
        {"empty records skipped, counted",
         {"", "", std::string(1099, 'p'), "", "q", "", "abcd"},
         false,
         {dataFrameOf(std::string(1099, 'p') + "\x02q\x02"), dataFrameOf("abcd\x02")}},
        {"record too long for a frame", {"a", std::string(2042, 'b')}, true, {}},
        {"only empty records", {"", ""}, false, {}},
        {"no records", {}, true, {}},
    };
}

// The records' texts back to back in one buffer, and views of them there:
// not where the strings keep them, as the import's chunks are not.
struct RecordViews {
    explicit RecordViews(const std::vector<std::string>& records) {
        for (const std::string& record : records) text += record;
        std::size_t at = 0;
        for (const std::string& record : records) {
            views.emplace_back(text.data() + at, record.size());
            at += record.size();
        }
    }
    std::string text;
    std::vector<std::string_view> views;
};

// Every record frame's bytes, as the scale receives them.
std::vector<Bytes> framesOf(const link::ProductTransfer& transfer) {
    std::vector<Bytes> frames;
    for (std::size_t i = 0; i < link::frameCount(transfer); ++i) {
        frames.push_back(link::frameBytes(transfer, i));
    }
    return frames;
}

void expectSameTransfer(const link::ProductTransfer& actual,
                        const link::ProductTransfer& expected) {
    EXPECT_EQ(actual.json, expected.json);
    EXPECT_EQ(actual.refused, expected.refused);
    EXPECT_EQ(actual.recordCount, expected.recordCount);
    EXPECT_EQ(actual.messageTooLong, expected.messageTooLong);
    EXPECT_EQ(framesOf(actual), framesOf(expected));
}

TEST(RawTransferFrames, BuiltAsTheScaleReceivesThem) {
    for (const RawCase& c : rawCases()) {
        SCOPED_TRACE(c.name);
        link::ProductTransfer transfer = link::rawTransfer(link::viewsOf(c.records));
        EXPECT_FALSE(transfer.json);
        EXPECT_EQ(transfer.refused, c.refused);
        EXPECT_EQ(transfer.recordCount, c.records.size());
        EXPECT_EQ(framesOf(transfer), c.frames);
    }
}

// The job builds its transfer from views of its records, wherever they lie;
// views of a host's list of strings must give the same frames, byte for byte.
TEST(RawTransferFrames, FromViewsAsFromStrings) {
    for (const RawCase& c : rawCases()) {
        SCOPED_TRACE(c.name);
        const RecordViews records(c.records);
        const link::ProductTransfer fromViews = link::rawTransfer(records.views);
        EXPECT_EQ(framesOf(fromViews), c.frames);
        expectSameTransfer(fromViews, link::rawTransfer(link::viewsOf(c.records)));
        expectSameTransfer(*link::buildProductTransfer(records.views, "", ""),
                           link::rawTransfer(link::viewsOf(c.records)));
    }
}

TEST(JsonTransferFrames, StopBeforeTheFirstMessageTooLong) {
    const std::vector<std::string> records{"1,a", "2," + std::string(1500, 'n'), "3,c"};
    link::ProductTransfer transfer =
        link::jsonTransfer(link::viewsOf(records), "PLU,Name", "Integer,String");
    EXPECT_TRUE(transfer.json);
    EXPECT_FALSE(transfer.refused);
    EXPECT_EQ(transfer.recordCount, 3u);
    EXPECT_TRUE(transfer.messageTooLong);
    ASSERT_EQ(link::frameCount(transfer), 1u);
    const std::string message =
        "{\"url\":\"post\",\"type\":\"product\",\"no\":\"\",\"body\":{\"PLU\":1,\"Name\":\"a\"}}";
    const Bytes expected = bytesOf("\xFF\xFE" + std::string(1, static_cast<char>(message.size())) +
                                   std::string(1, '\0') + message + "\xFF\xEE");
    EXPECT_EQ(link::frameBytes(transfer, 0), expected);
}

TEST(JsonTransferFrames, FromViewsAsFromStrings) {
    const std::string names = "PLU,Name,Price";
    const std::string types = "Integer,String,Double";
    struct JsonCase {
        const char* name;
        std::vector<std::string> records;
        std::size_t frames;
        bool messageTooLong;
    };
    const std::vector<JsonCase> cases{
        {"one frame per record, empty ones too", {"1,a,2.5", "", "3,c,"}, 3, false},
        {"stops at the message too long", {"1,a", "2," + std::string(1500, 'n'), "3,c"}, 1, true},
        {"too long first", {"1," + std::string(1500, 'n')}, 0, true},
        {"no records", {}, 0, false},
    };
    for (const JsonCase& c : cases) {
        SCOPED_TRACE(c.name);
        const RecordViews records(c.records);
        const link::ProductTransfer fromViews = link::jsonTransfer(records.views, names, types);
        EXPECT_EQ(link::frameCount(fromViews), c.frames);
        EXPECT_EQ(fromViews.messageTooLong, c.messageTooLong);
        expectSameTransfer(fromViews, link::jsonTransfer(link::viewsOf(c.records), names, types));
        expectSameTransfer(*link::buildProductTransfer(records.views, names, types),
                           link::jsonTransfer(link::viewsOf(c.records), names, types));
    }
}

// Records whose owner the test watches: a host's strings and views of them.
struct WatchedRecords {
    explicit WatchedRecords(std::vector<std::string> texts) {
        auto held = std::make_shared<Held>();
        held->texts = std::move(texts);
        held->views = link::viewsOf(held->texts);
        watch = held;
        records = link::SharedRecords(held, &held->views);
    }
    struct Held {
        std::vector<std::string> texts;
        std::vector<std::string_view> views;
    };
    std::weak_ptr<Held> watch;
    link::SharedRecords records;
};

// A raw transfer sends from the records, so it keeps them for as long as it
// lives; a JSON transfer's frames hold their own bytes, so the records go as
// soon as it is built.
TEST(TransferRecords, RawKeepsTheRecordsJsonLetsThemGo) {
    std::vector<std::string> texts;
    for (int i = 0; i < 30; ++i) texts.push_back(std::to_string(1000 + i) + ",Product,1,2.50");
    WatchedRecords raw(texts);
    auto rawTransfer = link::buildProductTransfer(std::move(raw.records), "", "");
    EXPECT_FALSE(raw.watch.expired());
    std::string data;
    for (const std::string& text : texts) data += text + '\x02';
    ASSERT_EQ(link::frameCount(*rawTransfer), 1u);
    EXPECT_EQ(link::frameBytes(*rawTransfer, 0), dataFrameOf(data));
    rawTransfer.reset();
    EXPECT_TRUE(raw.watch.expired());

    WatchedRecords json(texts);
    auto jsonTransfer = link::buildProductTransfer(std::move(json.records), "PLU,Name,Unit,Price",
                                                   "Integer,String,Integer,Double");
    EXPECT_TRUE(json.watch.expired());
    EXPECT_EQ(link::frameCount(*jsonTransfer), texts.size());

    WatchedRecords refused({"1", std::string(2042, 'b')});
    EXPECT_TRUE(link::buildProductTransfer(std::move(refused.records), "", "")->refused);
    EXPECT_TRUE(refused.watch.expired());
}

TEST(TransferMode, TypeListOverTenCharactersSelectsJson) {
    const std::vector<std::string_view> views{"1"};
    EXPECT_FALSE(link::buildProductTransfer(views, "PLU", "0123456789")->json);
    EXPECT_TRUE(link::buildProductTransfer(views, "PLU", "0123456789a")->json);
}

// One transfer sent to several scales (one listed twice): every scale gets
// the same bytes, in the same order, and the transfer is left as it was.
TEST_F(SharedTransferTest, EveryScaleReceivesTheSameFrames) {
    std::vector<std::string> records;
    for (int i = 0; i < 60; ++i) records.push_back(std::to_string(1000 + i) + ",Product,1,2.50");
    const std::string first = addScale();
    const std::string second = addScale();
    auto transfer = link::buildProductTransfer(link::viewsOf(records), "", "");
    const std::vector<link::Frame> before = framesOf(*transfer);
    ASSERT_EQ(before.size(), 2u);
    std::vector<ScaleResult> results;
    captureStdout([&] { results = dispatchTransfer({first, second, first}, transfer); });
    ASSERT_EQ(results.size(), 3u);
    for (const ScaleResult& result : results) EXPECT_TRUE(result.ok) << result.ipAddress;
    EXPECT_EQ(framesOf(*transfer), before);
    std::vector<Bytes> expected{link::headerFrame(60, link::kKindProduct)};
    expected.insert(expected.end(), before.begin(), before.end());
    expected.push_back(link::endFrame());
    EXPECT_EQ(frames(second), expected);
    std::vector<Bytes> twice = expected;
    twice.insert(twice.end(), expected.begin(), expected.end());
    EXPECT_EQ(frames(first).size(), twice.size());
    EXPECT_EQ(simulator.state(first).rawRecords.size(), 120u);
    EXPECT_EQ(simulator.state(second).rawRecords, records);
}

}  // namespace
}  // namespace veldra::test
