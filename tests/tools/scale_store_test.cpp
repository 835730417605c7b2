// What a simulated scale keeps: the number a product is stored under, pages
// of its products, and what it records of each frame with recording on or off.
#include "scalesim/scale_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "link/dispatch.h"
#include "scalesim/product_number.h"
#include "scalesim/scalesim.h"
#include "support/simulated_scales.h"

namespace veldra::sim {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A product body and what two readers must make of it. An empty quick means that the one-pass
// reading gives no answer, not that the body has no number: {"PLU":1.5} has an empty quick and is
// stored under 1.
struct NumberCase {
    const char* body;
    std::optional<long long> quick;   // from the one-pass reading
    std::optional<long long> number;  // what the product is stored under
};

// The first four rows are read by both. In the rows after them the quick pass gives up, while the
// full reading may still find a number: 1e3 gives 1000, the later of two PLU members wins, and
// Code serves where there is no PLU. The remaining rows have no number for either, being out of
// range, malformed, not an object or empty.
const NumberCase kNumberCases[] = {
    {R"({"PLU":1001,"Name":"Apple"})", 1001, 1001},
    {R"( { "Name" : "A" , "PLU" : -7 } )", -7, -7},
    {R"({"PLU":1,"N":[1,{"PLU":2},true,null,-0.5,"x\"y"]})", 1, 1},
    {"{\"PLU\":1,\"Name\":\"\xB9\xFB\"}", 1, 1},  // GBK bytes in a text
    {R"({"PLU":1.5})", std::nullopt, 1},
    {R"({"PLU":"42x"})", std::nullopt, 42},
    {R"({"PLU":1e3})", std::nullopt, 1000},
    {R"({"PLU":1,"N":"\u0041"})", std::nullopt, 1},
    {"{\"PLU\":1,\"N\":\"a\tb\"}", std::nullopt, 1},
    {R"({"PLU":1,"PLU":2})", std::nullopt, 2},
    {R"({"PLU":123456789012345678901})", std::nullopt, std::nullopt},
    {R"({"Code":"77x","PLU2":5})", std::nullopt, 77},
    {R"({"PLU":abc,"Name":"Bad"})", std::nullopt, std::nullopt},
    {R"({"PLU":25,"Name":bad})", std::nullopt, std::nullopt},
    {R"({"PLU":1} x)", std::nullopt, std::nullopt},
    {R"({"PLU":1)", std::nullopt, std::nullopt},
    {R"([1])", std::nullopt, std::nullopt},
    {R"({})", std::nullopt, std::nullopt},
};

TEST(ProductNumber, OnePassReadingAgreesWithJsonCpp) {
    for (const NumberCase& c : kNumberCases) {
        EXPECT_EQ(quickProductNumber(c.body), c.quick) << c.body;
        EXPECT_EQ(productNumber(c.body), c.number) << c.body;
        // Whatever the quick pass reads, JsonCpp reads the same.
        Json::Value body;
        // Goes one way on purpose: the quick pass may decline a body, but a number it does give
        // must equal the one JsonCpp finds in PLU.
        if (c.quick) {
            ASSERT_TRUE(parseJson(c.body, body)) << c.body;
            EXPECT_EQ(numberOf(body["PLU"]), c.quick) << c.body;
        }
    }
}

// Tries both ends of the long long range and the first value beyond each, where the result must be
// empty and not a wrapped or clamped number. Text after the digits is ignored, and a sign without
// digits is no number.
TEST(LeadingInteger, ReadsTheNumberAtTheStartWithinRange) {
    const struct {
        const char* text;
        std::optional<long long> value;
    } cases[] = {
        {"12,x", 12},
        {" \t-5", -5},
        {"+3", 3},
        {"9223372036854775807", 9223372036854775807LL},
        {"-9223372036854775808", -9223372036854775807LL - 1},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"abc", std::nullopt},
        {"-", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(leadingInteger(c.text), c.value) << c.text;
}

// Products 1..5000 ("n,Item n"): more than one slice of the walk.
ScaleState numberedProducts() {
    ScaleState state;
    for (long long plu = 1; plu <= 5000; ++plu) {
        state.products[plu] = Product{std::to_string(plu) + ",Item " + std::to_string(plu), false};
    }
    return state;
}

// Keeps the order of the page, so the comparisons below check the order as well as the contents.
std::vector<long long> numbersOf(const ProductPage& page) {
    std::vector<long long> numbers;
    for (const auto& item : page.items) numbers.push_back(item.first);
    return numbers;
}

TEST(ProductPage, PagesAndSearchesInPluOrder) {
    std::mutex mutex;
    const ScaleState state = numberedProducts();

    // The query is the text to search for, the number of matches to skip and the most to return.
    // With no text every product matches, so matches equals total.
    ProductPage first = productPage(mutex, state, ProductQuery{"", 0, 3});
    EXPECT_EQ(first.total, 5000u);
    EXPECT_EQ(first.matches, 5000u);
    EXPECT_THAT(numbersOf(first), ElementsAre(1, 2, 3));
    EXPECT_EQ(first.items[0].second.text, "1,Item 1");

    // Skipping 4998 of 5000 leaves two, fewer than the five asked for. Skipping more than there
    // are gives an empty page, not an error.
    EXPECT_THAT(numbersOf(productPage(mutex, state, ProductQuery{"", 4998, 5})),
                ElementsAre(4999, 5000));
    EXPECT_THAT(numbersOf(productPage(mutex, state, ProductQuery{"", 6000, 5})), IsEmpty());

    // Case does not matter; the count covers every slice.
    ProductPage one = productPage(mutex, state, ProductQuery{"ITEM 4999", 0, 10});
    EXPECT_EQ(one.matches, 1u);
    EXPECT_THAT(numbersOf(one), ElementsAre(4999));

    // The skip counts matches, not products: 250 and 1250 are passed over and the page starts at
    // 2250. The count is 5 numbers ending in 250 plus the 10 from 2500 to 2509. Each text holds
    // its number twice, yet a product counts once.
    ProductPage many = productPage(mutex, state, ProductQuery{"250", 2, 4});
    EXPECT_EQ(many.matches, 15u);  // 250, 1250, 2250, 2500..2509, 3250, 4250
    EXPECT_THAT(numbersOf(many), ElementsAre(2250, 2500, 2501, 2502));
}

// The same "n,Item n" form as above, numbered from 1. A record is 8 bytes long up to 9 and 10
// bytes from 10 to 99, which the frame length below relies on.
std::vector<std::string> records(int count) {
    std::vector<std::string> out;
    for (int i = 1; i <= count; ++i)
        out.push_back(std::to_string(i) + ",Item " + std::to_string(i));
    return out;
}

// Writes the noted bytes as spaced hex pairs, the high half first: F0 gives 'F' from 15 and '0'
// from 0. length is that of the whole frame while head holds only its beginning, so the loop stops
// at whichever is shorter.
std::string hexOf(const FrameNote& note) {
    std::string out;
    static const char digits[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < note.length && i < kFrameNoteHead; ++i) {
        if (!out.empty()) out += ' ';
        out += digits[note.head[i] >> 4];
        out += digits[note.head[i] & 15];
    }
    return out;
}

// GoogleTest builds a new fixture for each test, so scales, counters and connection numbers start
// afresh.
class Recording : public ::testing::Test {
protected:
    veldra::test::CheckedSimulator simulator;
};

TEST_F(Recording, OffKeepsProductsCountsAndTheRingOnly) {
    ScaleOptions options;
    options.recordFrames = false;
    // Smaller than the six frames of this transfer, so the ring has to drop its oldest two.
    options.recentFrames = 4;
    const std::string scale = simulator.addScale(options);

    // 30 records of about 10 bytes fit one data frame.
    auto results = dispatchPlu({scale}, records(30), "", "");
    ASSERT_EQ(results.size(), 1u);
    ASSERT_TRUE(results[0].ok);
    // The scale works on its own side of the connection, so its state is read after the connection
    // has closed; before that the last frames might not be counted yet.
    ASSERT_TRUE(simulator.waitForConnectionsClosed(scale, 1, 5000));

    const ScaleState state = simulator.state(scale);
    EXPECT_EQ(state.products.size(), 30u);
    EXPECT_EQ(state.products.at(30).text, "30,Item 30");
    // The three lists stay empty while the counters below go on counting: recording decides what
    // is kept, not what is counted.
    EXPECT_THAT(state.frames, IsEmpty());
    EXPECT_THAT(state.rawRecords, IsEmpty());
    EXPECT_THAT(state.messages, IsEmpty());
    EXPECT_EQ(state.framesReceived, 3u);  // header, data, end
    EXPECT_EQ(state.framesSent, 3u);
    EXPECT_EQ(state.recordsReceived, 30u);
    EXPECT_THAT(state.errors, IsEmpty());

    // The newest four: data, its ack, end, its ack.
    ASSERT_EQ(state.recentFrames.size(), 4u);
    // The frames in order are header, ack, data, ack, end, ack, numbered 1 to 6 in both directions
    // together. With the first two dropped, the ring starts at number 3.
    const FrameNote& data = state.recentFrames[0];
    EXPECT_TRUE(data.received);
    EXPECT_EQ(data.kind, "data");
    EXPECT_EQ(data.sequence, 3u);
    EXPECT_EQ(hexOf(data).substr(0, 6), "FF F0 ");     // the length follows
    // 6 bytes of framing, nine records of 8 bytes and 21 of 10, each one byte longer for its 02: 6
    // + 81 + 231 = 318.
    EXPECT_EQ(data.length, 6u + 9u * 9u + 21u * 11u);  // the records, each with its 02
    const FrameNote& end = state.recentFrames[2];
    EXPECT_EQ(end.kind, "end");
    EXPECT_EQ(end.length, 6u);
    EXPECT_EQ(hexOf(end), "FF FB 00 00 FF EE");
    for (const FrameNote* ack : {&state.recentFrames[1], &state.recentFrames[3]}) {
        EXPECT_FALSE(ack->received);
        EXPECT_EQ(ack->kind, "ack");
        EXPECT_EQ(hexOf(*ack), "FF FE 00 00 06 FF EE");
    }
    EXPECT_EQ(state.recentFrames[3].sequence, 6u);
    // Not strictly less, since both frames can fall within the same millisecond.
    EXPECT_LE(data.unixTimeMs, end.unixTimeMs);
}

TEST_F(Recording, OnKeepsEveryFrameAndMessage) {
    ScaleOptions options;
    // Frame 1 is the header, so the refusal meets the first product message.
    options.faults.nakAtFrame = 2;
    const std::string scale = simulator.addScale(options);

    // Field names and types turn a record into a JSON message: "1,Item 1" becomes a PLU written as
    // a number and a Name written as text. The result's ok is not checked, as a frame is refused
    // on purpose.
    auto results = dispatchPlu({scale}, records(2), "PLU,Name", "Integer,String");
    ASSERT_EQ(results.size(), 1u);
    ASSERT_TRUE(simulator.waitForConnectionsClosed(scale, 1, 5000));

    const ScaleState state = simulator.state(scale);
    // Compared with the counters and not with fixed numbers, so the test does not depend on how
    // the sender goes on after the refusal.
    EXPECT_EQ(state.frames.size(), state.framesReceived);
    EXPECT_EQ(state.messages.size(), state.messagesReceived);
    ASSERT_FALSE(state.messages.empty());
    EXPECT_EQ(state.messages[0],
              R"({"url":"post","type":"product","no":"","body":{"PLU":1,"Name":"Item 1"}})");
    EXPECT_TRUE(state.products.at(1).json);
    // The refused frame's answer is noted as what it was.
    ASSERT_GE(state.recentFrames.size(), 4u);
    EXPECT_EQ(state.recentFrames[3].kind, "nak");
    EXPECT_EQ(state.recentFrames[2].text, state.messages[0]);
}

TEST_F(Recording, SummaryHoldsCountsWithoutTheProducts) {
    ScaleOptions options;
    options.recordFrames = false;
    const std::string scale = simulator.addScale(options);
    ASSERT_TRUE(dispatchPlu({scale}, records(5), "", "")[0].ok);
    ASSERT_TRUE(dispatchDelete({scale}, 2)[0].ok);
    // Each dispatch opens a connection of its own, so two must have closed.
    ASSERT_TRUE(simulator.waitForConnectionsClosed(scale, 2, 5000));

    const ScaleSummary summary = simulator.summary(scale);
    EXPECT_EQ(summary.address, scale);
    EXPECT_EQ(summary.connections, 2);
    EXPECT_EQ(summary.products, 4u);
    EXPECT_EQ(summary.productChanges, 6u);  // five stored, one deleted
    EXPECT_THAT(summary.lastDeletions, ElementsAre("2"));
    EXPECT_FALSE(summary.recordFrames);
    // Three frames for the products, as in the first test, and one for the deletion.
    EXPECT_EQ(summary.framesReceived, 4u);
    EXPECT_EQ(summary.recentFrames.back().kind, "ack");

    // Empties the ring and leaves the products alone: the four are still there afterwards.
    simulator.clearRecentFrames(scale);
    EXPECT_THAT(simulator.summary(scale).recentFrames, IsEmpty());
    EXPECT_EQ(simulator.summary(scale).products, 4u);
}

}  // namespace
}  // namespace veldra::sim
