/*
 * Checks how records are put in order by the integer they begin with. The parser that reads this
 * integer is tested first, since the orders and error messages expected of the sorts rest on its
 * rules. Then come a sort of plain numbers and two record sorts, one giving pairs of number and
 * text, the other a RecordList. The sort giving pairs finally serves as the reference for the
 * other one on a large shuffled input.
 */
#include "pluimport/record_order.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace veldra {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

TEST(ParseLeadingInt, ReadsLikeStoi) {
    struct Case {
        const char* text;
        NumberParse outcome;
        int value;
    };
    // Both limits of int are tried with their next neighbour: 2147483647 parses, 2147483648 is
    // outOfRange. Zeros in front do not count towards the range. The last text is split in two
    // literals because a hex escape takes every hex digit that follows, so the 1 would become part
    // of it.
    const Case cases[] = {
        {"42", NumberParse::ok, 42},
        {" \t\n\v\f\r42", NumberParse::ok, 42},
        {"+7", NumberParse::ok, 7},
        {"-7", NumberParse::ok, -7},
        {"0042abc", NumberParse::ok, 42},
        {"12.50", NumberParse::ok, 12},
        {"2147483647", NumberParse::ok, 2147483647},
        {"-2147483648", NumberParse::ok, -2147483647 - 1},
        {"000000000000000000001", NumberParse::ok, 1},
        {"2147483648", NumberParse::outOfRange, 0},
        {"-2147483649", NumberParse::outOfRange, 0},
        {"99999999999999999999999999", NumberParse::outOfRange, 0},
        {"", NumberParse::noDigits, 0},
        {" ", NumberParse::noDigits, 0},
        {"-", NumberParse::noDigits, 0},
        {"+-1", NumberParse::noDigits, 0},
        {"- 1", NumberParse::noDigits, 0},
        {"abc12", NumberParse::noDigits, 0},
        {"\xA0"
         "1",
         NumberParse::noDigits, 0},
    };
    for (const Case& c : cases) {
        // No row expects -99, so a parse that fails but still writes its output shows up below.
        int value = -99;
        EXPECT_EQ(parseLeadingInt(c.text, value), c.outcome) << '"' << c.text << '"';
        if (c.outcome == NumberParse::ok) {
            EXPECT_EQ(value, c.value) << '"' << c.text << '"';
        } else {
            EXPECT_EQ(value, -99) << "value changed for \"" << c.text << '"';
        }
    }
}

// The two exception types are siblings under std::logic_error, so each handler sees only its own
// and the flag tells which one was due. An exception of another type leaves the helper and fails
// the test through the framework.
void expectThrowsWithMessage(const std::function<void()>& body, const std::string& message,
                             bool outOfRange) {
    try {
        body();
        ADD_FAILURE() << "nothing thrown, expected " << message;
    } catch (const std::out_of_range& error) {
        EXPECT_TRUE(outOfRange) << error.what();
        EXPECT_STREQ(error.what(), message.c_str());
    } catch (const std::invalid_argument& error) {
        EXPECT_FALSE(outOfRange) << error.what();
        EXPECT_STREQ(error.what(), message.c_str());
    }
}

TEST(ParseIntOrThrow, ThrowsTheJobsMessages) {
    EXPECT_EQ(parseIntOrThrow(" -12x"), -12);
    expectThrowsWithMessage([] { parseIntOrThrow("x"); }, "invalid stoi argument", false);
    expectThrowsWithMessage([] { parseIntOrThrow(""); }, "invalid stoi argument", false);
    expectThrowsWithMessage([] { parseIntOrThrow("3000000000"); }, "stoi argument out of range",
                            true);
}

TEST(SortNumbers, AscendingWithNegativesAndDuplicates) {
    // 0, 256 and -256 have the same lowest byte, so only the higher bytes can order them. With
    // both ends of the int range present, comparing by subtraction would overflow.
    std::vector<int> numbers{7, -1, 300, 0, 7, -2147483647 - 1, 2147483647, 256, -256, 7, 1};
    sortNumbers(numbers);
    EXPECT_THAT(numbers,
                ElementsAre(-2147483647 - 1, -256, -1, 0, 1, 7, 7, 7, 256, 300, 2147483647));
}

TEST(SortRecordsByNumber, SortsByFirstFieldAndDropsEmptyRecords) {
    // The empty record has to go before its number is read, since an empty text has no digits and
    // would throw. The space before 42 is skipped for the number but stays in the text.
    std::vector<NumberedRecord> sorted =
        sortRecordsByNumber({"30,Beef", "", "4,Ham", " 42,Brie", "-1,Note", "7"});
    std::vector<int> numbers;
    std::vector<std::string> texts;
    for (const NumberedRecord& entry : sorted) {
        numbers.push_back(entry.number);
        texts.push_back(entry.record);
    }
    EXPECT_THAT(numbers, ElementsAre(-1, 4, 7, 30, 42));
    EXPECT_THAT(texts, ElementsAre("-1,Note", "4,Ham", "7", "30,Beef", " 42,Brie"));
}

TEST(SortRecordsByNumber, KeepsEveryRecordOfEqualNumbers) {
    std::vector<NumberedRecord> sorted = sortRecordsByNumber({"5,b", "1,a", "5,c", "5abc,d"});
    ASSERT_EQ(sorted.size(), 4u);
    EXPECT_EQ(sorted[0].record, "1,a");
    std::vector<std::string> fives;
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        EXPECT_EQ(sorted[i].number, 5);
        fives.push_back(sorted[i].record);
    }
    // The order among equal numbers is left open for this sort; only the loss of a record would
    // fail.
    EXPECT_THAT(fives, UnorderedElementsAre("5,b", "5,c", "5abc,d"));
}

TEST(SortRecordsByNumber, ARecordWithoutNumberEndsTheJob) {
    expectThrowsWithMessage(
        [] {
            sortRecordsByNumber({"1,a", ",b"});
        },
        "invalid stoi argument", false);
    expectThrowsWithMessage([] { sortRecordsByNumber({"Beef,1"}); }, "invalid stoi argument",
                            false);
    // 4294967296 is 2 to the power 32 and would wrap to 0 in 32 bits, so it has to be refused and
    // not cut down.
    expectThrowsWithMessage(
        [] {
            sortRecordsByNumber({"1,a", "4294967296,b"});
        },
        "stoi argument out of range", true);
}

// The arena ordering the file job runs: the same order over spans of one
// buffer, across the whole 32-bit range (the sort keys flip the sign bit).
std::vector<std::string> orderedTexts(const std::vector<std::string>& records) {
    // The texts are copied out because the list that holds their bytes ends with this function.
    RecordList ordered = orderRecordsByNumber(RecordList(records));
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < ordered.size(); ++i) texts.emplace_back(ordered[i]);
    return texts;
}

TEST(OrderRecordsByNumber, SortsSignedNumbersAndDropsEmptyRecords) {
    // With the sign bit flipped, -1 becomes 0x7FFFFFFF and 0 becomes 0x80000000, so an unsigned
    // comparison puts them in the right order.
    EXPECT_THAT(orderedTexts({"30,Beef", "", "4,Ham", " 42,Brie", "-1,Note", "7", "2147483647,x",
                              "-2147483648,y", "0,z", "256,w", "-256,v", "65536,u"}),
                ElementsAre("-2147483648,y", "-256,v", "-1,Note", "0,z", "4,Ham", "7", "30,Beef",
                            " 42,Brie", "256,w", "65536,u", "2147483647,x"));
    EXPECT_THAT(orderedTexts({}), ::testing::IsEmpty());
}

TEST(OrderRecordsByNumber, KeepsEveryRecordOfEqualNumbers) {
    // Here equal numbers must come out in the order they went in, which the sort giving pairs is
    // not asked for.
    EXPECT_THAT(orderedTexts({"5,b", "1,a", "5,c", "5abc,d"}),
                ElementsAre("1,a", "5,b", "5,c", "5abc,d"));
    expectThrowsWithMessage([] { orderedTexts({"1,a", ",b"}); }, "invalid stoi argument", false);
}

// The numbers more than one record has, as the job's sort reads them off its
// order and as the numbers sorted alone give them.
TEST(OrderRecordsByNumber, ReportsTheNumbersThatComeMoreThanOnce) {
    struct Case {
        std::vector<std::string> records;
        std::vector<std::pair<int, std::size_t>> repeated;
    };
    // The count is of all records with the number, so three fives give 3. Numbers are reported in
    // ascending order, not by first appearance: 9 opens the last input but follows -2147483648 in
    // the result.
    const Case cases[] = {
        {{}, {}},
        {{"1,a", "2,b", "3,c"}, {}},
        {{"5,b", "1,a", "5,c", "", "5abc,d"}, {{5, 3}}},
        {{"9,x", "-2147483648,a", "9,y", "-2147483648,b", "2147483647,c", "0,d", "2147483647,e"},
         {{-2147483647 - 1, 2}, {9, 2}, {2147483647, 2}}},
    };
    for (const Case& c : cases) {
        // The entry put in beforehand must be gone afterwards, even when nothing repeats or the
        // list is empty.
        std::vector<RepeatedNumber> fromSort{{1, 1}};
        orderRecordsByNumber(RecordList(c.records), &fromSort);
        std::vector<int> numbers;
        for (const std::string& record : c.records) {
            if (!record.empty()) numbers.push_back(parseIntOrThrow(record));
        }
        for (const std::vector<RepeatedNumber>& repeated : {fromSort, repeatedAmong(numbers)}) {
            std::vector<std::pair<int, std::size_t>> pairs;
            for (const RepeatedNumber& number : repeated)
                pairs.emplace_back(number.number, number.count);
            EXPECT_EQ(pairs, c.repeated) << c.records.size() << " records";
        }
    }
}

TEST(OrderRecordsByNumber, MatchesTheStringOrderingOnALargeShuffledList) {
    std::vector<std::string> records;
    for (int i = 0; i < 5000; ++i) {
        // 7919 shares no factor with 5000, so the remainders run through 0 to 4999 once each and
        // the numbers through -2500 to 2499. For i = 1 the remainder is 2919 and the record
        // "419,p1". The largest product, 39587081, fits an int.
        records.push_back(std::to_string((i * 7919) % 5000 - 2500) + ",p" + std::to_string(i));
    }
    std::vector<std::string> expected;
    for (NumberedRecord& entry : sortRecordsByNumber(records)) expected.push_back(entry.record);
    // Numbers are distinct, so both orders are fully determined.
    EXPECT_EQ(orderedTexts(records), expected);
}

}  // namespace
}  // namespace veldra
