#include "pluimport/record_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veldra {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::size_t kChunk = RecordList::kLargestChunkSize;

// A record that tells where it belongs: its index, padded to `length` with
// a letter of its own.
std::string recordText(std::size_t index, std::size_t length) {
    std::string text = std::to_string(index) + ",";
    text.resize(std::max(length, text.size()), static_cast<char>('a' + index % 26));
    return text;
}

std::vector<std::string> textsOf(const RecordList& list) {
    return std::vector<std::string>(list.views().begin(), list.views().end());
}

// Where each record's bytes are now.
std::vector<const char*> placesOf(const RecordList& list) {
    std::vector<const char*> places;
    for (const std::string_view record : list.views()) places.push_back(record.data());
    return places;
}

void buildInRoom(RecordList& list, std::string_view record, std::size_t roomBytes) {
    char* const to = list.room(roomBytes);
    // The whole room is written, as a conversion may before it knows the
    // record's length: it must not reach into earlier records. (An empty
    // room may be no pointer at all.)
    if (roomBytes > 0) {
        std::memset(to, '#', roomBytes);
        std::memcpy(to, record.data(), record.size());
    }
    list.closeRecord(record.size());
}

// Records of many sizes, far more bytes than the first chunks hold, some of
// them larger than the largest chunk, written by each way in: every record
// keeps its text, and no record moves while the list grows.
TEST(RecordList, RecordsAcrossManyChunksKeepTheirTextsAndPlaces) {
    const std::vector<std::size_t> lengths{0,          1, 100, 3000,       70000, 200,
                                           kChunk + 1, 5, 0,   2 * kChunk, 9};
    std::vector<std::string> expected;
    RecordList list;
    std::vector<const char*> placesBefore;
    for (std::size_t round = 0; round < 60; ++round) {
        for (std::size_t k = 0; k < lengths.size(); ++k) {
            // The large ones once: the test stays small.
            const bool large = lengths[k] >= kChunk;
            if (large && round != 30) continue;
            const std::string text = recordText(expected.size(), lengths[k]);
            if (expected.size() % 2 == 0) {
                list.append(text);
            } else {
                buildInRoom(list, text, text.size() + (large ? 0 : 4096));
            }
            expected.push_back(text);
        }
        if (round == 10) placesBefore = placesOf(list);
    }
    ASSERT_EQ(list.size(), expected.size());
    EXPECT_EQ(textsOf(list), expected);
    std::size_t bytes = 0;
    for (const std::string& text : expected) bytes += text.size();
    EXPECT_EQ(list.bytes(), bytes);
    const std::vector<const char*> placesAfter = placesOf(list);
    ASSERT_GE(placesAfter.size(), placesBefore.size());
    for (std::size_t i = 0; i < placesBefore.size(); ++i) {
        EXPECT_EQ(placesAfter[i], placesBefore[i]) << i;
    }
}

// Each room asked for is contiguous and its own: filling it whole leaves the
// records before it as they were, whether it fits the current chunk, starts
// the next one or is larger than any chunk.
TEST(RecordList, EveryRoomIsContiguousAndApart) {
    struct Case {
        const char* name;
        std::vector<std::size_t> rooms;
    };
    const std::vector<Case> cases{
        {"many small rooms", std::vector<std::size_t>(200, 3000)},
        {"rooms just over the first chunk",
         {RecordList::kFirstChunkSize + 1, 10, RecordList::kFirstChunkSize + 1}},
        {"a room larger than the largest chunk, then small ones", {10, kChunk + 7, 10, 10}},
        {"empty rooms", {0, 0, 5, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordList list;
        std::vector<std::string> expected;
        for (const std::size_t roomBytes : c.rooms) {
            const std::string text =
                recordText(expected.size(), roomBytes / 2).substr(0, roomBytes);
            buildInRoom(list, text, roomBytes);
            expected.push_back(text);
        }
        EXPECT_EQ(textsOf(list), expected);
    }
}

// A merge appends whole texts and takes records from them: the records are
// the parts named, in the order added, and the texts outlast later appends.
TEST(RecordList, RecordsTakenFromAppendedTexts) {
    RecordList list;
    const std::string_view small = list.appendText("1,a\n2,b\n3,c");
    // A text too long for a chunk of the current size gets a chunk of its own.
    std::string largeText(3 * RecordList::kOwnChunkText, 'x');
    largeText.replace(largeText.size() - 4, 4, "9,zz");
    const std::string_view large = list.appendText(largeText);
    const std::string_view single = list.appendText("5,e");
    ASSERT_EQ(small, "1,a\n2,b\n3,c");
    ASSERT_EQ(large, largeText);
    ASSERT_EQ(single, "5,e");
    for (int i = 0; i < 5000; ++i) list.append(recordText(static_cast<std::size_t>(i), 50));
    list.reorder({});
    list.addRecord(small.substr(8, 3));
    list.addRecord(large.substr(large.size() - 4));
    list.addRecord(small.substr(0, 3));
    list.addRecord(single);
    list.addRecord(small.substr(4, 0));
    EXPECT_THAT(textsOf(list), ElementsAre("3,c", "9,zz", "1,a", "5,e", ""));
    EXPECT_EQ(list[1].data(), large.data() + large.size() - 4);
    EXPECT_EQ(list.bytes(), 11 + largeText.size() + 3 + 5000 * 50);
}

// Adopted texts are kept where they are, not copied, short ones included
// (whose bytes lie inside their string), however many follow; moving the
// list keeps them, clearing gives them back.
TEST(RecordList, AdoptedTextsStayWhereTheyAre) {
    RecordList list;
    std::string table = "1,a\n2," + std::string(1000, 'b') + "\n";
    const char* const tableBytes = table.data();
    const std::string_view adopted = list.adoptText(std::move(table));
    EXPECT_EQ(adopted.data(), tableBytes);
    std::vector<std::string_view> shorts;
    for (int i = 0; i < 100; ++i) shorts.push_back(list.adoptText(std::to_string(i) + ",s"));
    list.addRecord(adopted.substr(0, 3));
    for (std::string_view text : shorts) list.addRecord(text);
    RecordList moved(std::move(list));
    ASSERT_EQ(moved.size(), 101u);
    EXPECT_EQ(moved[0].data(), tableBytes);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(moved[static_cast<std::size_t>(i) + 1], std::to_string(i) + ",s");
    EXPECT_EQ(moved.bytes(), 1007u + 390u);
    moved.clear();
    EXPECT_EQ(moved.bytes(), 0u);
    EXPECT_TRUE(moved.empty());
}

// Reordering moves views: a record kept twice is the same bytes twice, left
// out ones still count in bytes(), and the texts do not move.
TEST(RecordList, ReorderKeepsTheTexts) {
    RecordList list;
    for (std::size_t i = 0; i < 3000; ++i) list.append(recordText(i, 40 + i % 7));
    const std::vector<std::string> texts = textsOf(list);
    const std::vector<const char*> places = placesOf(list);
    const std::size_t bytes = list.bytes();
    list.reorder({2999, 0, 1500, 0, 42});
    EXPECT_THAT(textsOf(list),
                ElementsAre(texts[2999], texts[0], texts[1500], texts[0], texts[42]));
    EXPECT_THAT(placesOf(list),
                ElementsAre(places[2999], places[0], places[1500], places[0], places[42]));
    EXPECT_EQ(list.bytes(), bytes);
    list.reorder({4, 1});
    EXPECT_THAT(textsOf(list), ElementsAre(texts[42], texts[0]));
}

// A list handed on keeps its chunks; the one left behind holds nothing of
// them, so records added to it land in chunks of its own.
TEST(RecordList, MovedListsShareNoChunk) {
    RecordList from;
    from.append("1,a");
    const char* const place = from[0].data();
    RecordList to(std::move(from));
    EXPECT_TRUE(from.empty());
    EXPECT_EQ(from.bytes(), 0u);
    from.append("2,b");
    to.append("3,c");
    EXPECT_THAT(textsOf(to), ElementsAre("1,a", "3,c"));
    EXPECT_EQ(to[0].data(), place);
    EXPECT_THAT(textsOf(from), ElementsAre("2,b"));

    RecordList assigned;
    assigned.append("4,d");
    assigned = std::move(to);
    to.append("5,e");
    assigned.append("6,f");
    EXPECT_THAT(textsOf(assigned), ElementsAre("1,a", "3,c", "6,f"));
    EXPECT_THAT(textsOf(to), ElementsAre("5,e"));
}

TEST(RecordList, ClearGivesEverythingBackAndTheListStaysUsable) {
    RecordList list({"1,a", "", "2,b"});
    EXPECT_THAT(textsOf(list), ElementsAre("1,a", "", "2,b"));
    EXPECT_EQ(list.bytes(), 6u);
    list.clear();
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.bytes(), 0u);
    EXPECT_THAT(textsOf(list), IsEmpty());
    list.append("3,c");
    EXPECT_THAT(list.takeStrings(), ElementsAre("3,c"));
    EXPECT_TRUE(list.empty());
}

}  // namespace
}  // namespace veldra
