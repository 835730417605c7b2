/*
 * Compares the exact text of the report request, the transaction request and the transaction error
 * text, with no scale or file involved. The report request has its members in name order, while
 * the transaction request keeps an order of its own, so both are matched against whole strings.
 * Where escaping could break the JSON, the text is also parsed back.
 */
#include "reports/report_messages.h"

#include <gtest/gtest.h>

#include "report_test_support.h"

namespace veldra {
namespace {

TEST(ReportRequest, IsCompactWithMembersInNameOrder) {
    EXPECT_EQ(buildReportRequest("get", "report", "S", "E"),
              R"({"body":{"EndDate":"E","StartDate":"S"},"no":null,"type":"report","url":"get"})");
}

TEST(ReportRequest, DatesAreQuotedByTheJsonWriter) {
    struct Case {
        const char* start;
        const char* expectedStart;
    };
    const Case cases[] = {
        {"2024\"01", R"(2024\"01)"},
        {"a\\b", R"(a\\b)"},
        {"\xC3\xA9t\xC3\xA9", R"(\u00e9t\u00e9)"},  // UTF-8 "été"
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(buildReportRequest("get", "report", c.start, "20240131"),
                  std::string(R"({"body":{"EndDate":"20240131","StartDate":")") + c.expectedStart +
                      R"("},"no":null,"type":"report","url":"get"})")
            << c.start;
    }
}

TEST(TransactionRequest, JoinsPiecesInFixedOrder) {
    EXPECT_EQ(buildTransactionRequest("get", "reportex", "N", "A", "B", "C", "D", 1),
              R"({"url":"get","type":"reportex","name":"N","no":null,)"
              R"("body":{"StartDate":"A","EndDate":"B","StartTime":"C","EndTime":"D"}})");
}

TEST(TransactionRequest, SelectorZeroIsTheNumberAnythingElseNull) {
    struct Case {
        int selector;
        const char* no;
    };
    // Only 0 is written as a number; a negative selector and the largest int both give null.
    const Case cases[] = {{0, "0"}, {1, "null"}, {-5, "null"}, {2147483647, "null"}};
    for (const Case& c : cases) {
        EXPECT_EQ(buildTransactionRequest("get", "reportex", "N", "A", "B", "C", "D", c.selector),
                  std::string(R"({"url":"get","type":"reportex","name":"N","no":)") + c.no +
                      R"(,"body":{"StartDate":"A","EndDate":"B","StartTime":"C","EndTime":"D"}})")
            << c.selector;
    }
}

TEST(TransactionRequest, EveryTextIsQuoted) {
    std::string message =
        buildTransactionRequest("g\"t", "t\\x", "say \"hi\"", "a\nb", "\x01", "\xC3\xA9", "}", 0);
    // The line break in "a\nb" becomes a backslash and the letter n, and the lone brace stays as
    // it is, because inside a string it does not close the object.
    EXPECT_EQ(message, R"({"url":"g\"t","type":"t\\x","name":"say \"hi\"","no":0,)"
                       R"("body":{"StartDate":"a\nb","EndDate":"\u0001","StartTime":"\u00e9",)"
                       R"("EndTime":"}"}})");
    EXPECT_TRUE(test::parseJson(message).isObject()) << message;
}

TEST(TransactionErrorText, KeepsTheFixedPiecesAroundThePlainMessage) {
    EXPECT_EQ(transactionErrorText("X"), R"({"error": "Exception: X"})");
    EXPECT_EQ(transactionErrorText(""), R"({"error": "Exception: "})");
}

// Whatever the exception says, the host must receive JSON it can parse and
// the message must come back out of it unchanged.
TEST(TransactionErrorText, IsValidJsonForAnyMessage) {
    // The message made of a backslash and a quote needs both characters escaped: with the quote
    // alone escaped, the text would hold \\" and the string would end early.
    const std::string messages[] = {
        R"(bad "quote")", R"(C:\path\file)", "line\nbreak\ttab",
        R"(\")",          "\x1f control",    "\xE4\xB8\xAD UTF-8",
    };
    for (const std::string& message : messages) {
        std::string text = transactionErrorText(message);
        Json::Value parsed = test::parseJson(text);
        ASSERT_TRUE(parsed.isObject()) << text;
        EXPECT_EQ(parsed.getMemberNames(), std::vector<std::string>{"error"}) << text;
        EXPECT_EQ(parsed["error"].asString(), "Exception: " + message) << text;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test, including the space after the colon that parsing would not show.
        EXPECT_EQ(text.rfind(R"({"error": "Exception: )", 0), 0u) << text;
    }
}

}  // namespace
}  // namespace veldra
