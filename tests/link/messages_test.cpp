/*
 * Checks, by direct calls with no scale or socket, the JSON text built for a scale and the packing
 * of raw records into data frames. Expected messages are written out whole, so a change in key
 * order or quoting fails a test. Product cases share one parameterised body, while the packing
 * tests count separator bytes to see where one frame ends and the next begins. Two limits decide
 * that: a frame accepts another record only while it holds at most 1100 bytes, and it may not
 * exceed 2042.
 */
#include "link/messages.h"

#include <gtest/gtest.h>

#include "link/product_transfer.h"
#include "text/text.h"

namespace veldra::test {
namespace {

TEST(DeleteMessage, ForPlu25) {
    std::string message = link::deleteMessage(25);
    EXPECT_EQ(message, R"({"url":"delete","type":"product","no":"25","body":"null"})");
    EXPECT_EQ(message.size(), 57u);
}

// The number is the only part that varies in length: ten digits in place of the two in "25" give
// 57 + 8 = 65 bytes.
TEST(DeleteMessage, NumbersInDecimal) {
    EXPECT_EQ(link::deleteMessage(0),
              R"({"url":"delete","type":"product","no":"0","body":"null"})");
    EXPECT_EQ(link::deleteMessage(2147483647).size(), 65u);
}

// The caller passes the elements already quoted and escaped; the builder adds only the square
// brackets. A negative number keeps its sign.
TEST(LabelFormatMessage, BodyInsertedUnchanged) {
    EXPECT_EQ(link::labelFormatMessage(R"("A","B\"","C")", -7),
              R"({"url":"post","type":"labelformat","no":"-7","body":["A","B\"","C"]})");
}

TEST(PresetKeyMessage, KeyAndPlu) {
    EXPECT_EQ(
        link::presetKeyMessage({"5", "12"}),
        R"({"url":"post","type":"presetkey","no":"","body":{"PresetKey":"5","PresetPLU":"12"}})");
}

// One record with its name and type lists; body holds just the fields expected between the inner
// braces. PrintTo makes a failure show the case name instead of raw bytes.
struct ProductCase {
    friend void PrintTo(const ProductCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    std::string names;
    std::string types;
    std::string record;
    std::string body;
};

class ProductMessage : public testing::TestWithParam<ProductCase> {};

TEST_P(ProductMessage, Body) {
    const ProductCase& c = GetParam();
    EXPECT_EQ(link::productMessage(c.record, split(c.names, ','), split(c.types, ',')),
              R"({"url":"post","type":"product","no":"","body":{)" + c.body + "}}");
}

const std::string kNames = "PLU,Name,Price,Date";
const std::string kTypes = "Integer,String,Double,Date";

// Names, types and values are matched by position. "1001,,," yields three values, not four,
// because nothing follows the last comma: Name is empty, Price becomes 0 and Date is left out.
// With "extra" behind it the fourth value exists but is empty, so Date gets its default, and the
// fifth value has no name and is dropped. An unknown type such as "integer" is written as a quoted
// string.
INSTANTIATE_TEST_SUITE_P(
    Fields, ProductMessage,
    testing::Values(
        ProductCase{"AllFields", kNames, kTypes, "1001,Apple,2.5,2024-01-01",
                    R"("PLU":1001,"Name":"Apple","Price":2.5,"Date":"2024-01-01")"},
        ProductCase{"TrailingCommasAddNoValue", kNames, kTypes, "1001,,,",
                    R"("PLU":1001,"Name":"","Price":0)"},
        ProductCase{"EmptyValuesAndExtraValue", kNames, kTypes, "1001,Apple,,,extra",
                    R"("PLU":1001,"Name":"Apple","Price":0,"Date":"2000-00-00")"},
        ProductCase{"EmptyNameSkipsItsValue", "PLU,,Price", "Integer,String,Double", "7,x,1.25",
                    R"("PLU":7,"Price":1.25)"},
        ProductCase{"FewerTypesThanNames", "PLU,Name", "Integer", "7,x", R"("PLU":7)"},
        ProductCase{"TypeNamesAreCaseSensitive", "A,B", "integer,date", "1,", R"("A":"1")"},
        ProductCase{"ValuesAreNotEscaped", "Name", "String", R"(a"b\c)", R"("Name":"a"b\c")"},
        ProductCase{"AllFieldsSkipped", ",", "Integer,Integer", "1,2", ""},
        ProductCase{"EmptyRecord", kNames, kTypes, "", ""}),
    [](const testing::TestParamInfo<ProductCase>& caseInfo) {
        // The name becomes part of the test's name, so it must be unique and hold only letters,
        // digits and underscores.
        return std::string(caseInfo.param.name);
    });

// Each packed record ends in a 0x02 byte, so counting those bytes counts records, provided no
// record contains one itself.
std::vector<std::size_t> recordsPerFrame(const std::vector<std::string>& frames) {
    std::vector<std::size_t> counts;
    for (const std::string& frame : frames) {
        counts.push_back(static_cast<std::size_t>(std::count(frame.begin(), frame.end(), '\x02')));
    }
    return counts;
}

// Each record takes 101 bytes with its separator. Ten make 1010, still within 1100, so an eleventh
// goes in and the frame closes at 1111.
TEST(RawPacking, HundredByteRecordsElevenPerFrame) {
    std::vector<std::string> records(25, std::string(100, 'r'));
    std::vector<std::string> frames;
    ASSERT_TRUE(link::packRawRecords(records, frames));
    EXPECT_EQ(recordsPerFrame(frames), (std::vector<std::size_t>{11, 11, 3}));
    EXPECT_EQ(frames[0].size(), 1111u);
    EXPECT_EQ(frames[0].substr(0, 101), std::string(100, 'r') + '\x02');
}

TEST(RawPacking, EmptyRecordsContributeNothing) {
    std::vector<std::string> frames;
    ASSERT_TRUE(link::packRawRecords({"x", "", "y"}, frames));
    EXPECT_EQ(frames, (std::vector<std::string>{std::string("x\x02y\x02")}));
    // The same vector is passed again: the earlier frame is replaced, and records that are all
    // empty give one empty frame rather than none.
    ASSERT_TRUE(link::packRawRecords({"", ""}, frames));
    EXPECT_EQ(frames, (std::vector<std::string>{""}));
}

TEST(RawPacking, FrameTakesRecordsUpTo1100BytesBeforeAdding) {
    // 1100 bytes in hand still take one more record, however long.
    std::vector<std::string> records{std::string(1099, 'a'), std::string(900, 'b'), "c"};
    std::vector<std::string> frames;
    ASSERT_TRUE(link::packRawRecords(records, frames));
    EXPECT_EQ(recordsPerFrame(frames), (std::vector<std::size_t>{2, 1}));
    // 1099 bytes and a separator make exactly 1100, so the second record still joins: 1100 + 901 =
    // 2001.
    EXPECT_EQ(frames[0].size(), 2001u);
}

// "abc" with its separator is 4 bytes, and 4 + 2041 = 2045 would pass 2042, so the frame closes
// early.
TEST(RawPacking, RecordThatWouldOverfillAFrameStartsTheNext) {
    std::vector<std::string> records{"abc", std::string(2040, 'b'), std::string(1000, 'c')};
    std::vector<std::string> frames;
    ASSERT_TRUE(link::packRawRecords(records, frames));
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0], std::string("abc\x02"));
    EXPECT_EQ(frames[1].size(), 2041u);
    EXPECT_EQ(frames[2].size(), 1001u);
    for (const std::string& frame : frames) {
        EXPECT_LE(frame.size(), 2042u);
    }
}

// The separator counts towards the limit: 2041 + 1 just fits, 2042 + 1 does not. A refusal leaves
// no frames at all, not even the one for the record before it.
TEST(RawPacking, RecordTooLongForAnyFrameIsRefused) {
    std::vector<std::string> frames{"stale"};
    EXPECT_TRUE(link::packRawRecords({std::string(2041, 'a')}, frames));
    EXPECT_FALSE(link::packRawRecords({"a", std::string(2042, 'b')}, frames));
    EXPECT_TRUE(frames.empty());
}

}  // namespace
}  // namespace veldra::test
