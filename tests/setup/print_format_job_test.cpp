/*
 * Runs the print format job on format files of different line endings, lengths and characters, and
 * checks the label format that arrives. A test lists one accepting scale, writes the format file
 * and calls the export, then reads the job log and the scale's settled state. The body is checked
 * both in the raw message and in what the simulator stored under the format number.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "setup/setup_job_support.h"

namespace veldra::test {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

class PrintFormatJobTest : public SetupJobTest {
protected:
    // Needs the IP list in place beforehand, as the export opens it along with the format file
    // written here.
    JobRun run(const std::string& format, int formatNo = 3) {
        writeFile("format.txt", format);
        return runExport([formatNo] { return SendPrintFormat(kIpList, "format.txt", formatNo); });
    }
};

struct BodyCase {
    const char* name;
    const char* file;
    const char* body;  // what reaches the scale inside the "body" brackets
};

void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }

using PrintFormatBodyTest = SetupJobCaseTest<BodyCase, PrintFormatJobTest>;

TEST_P(PrintFormatBodyTest, SendsLinesQuotedAndJoined) {
    const std::string scale = listOneScale();

    // Passing 12 instead of the default 3 shows that the number in the message comes from the
    // argument.
    Json::Value log = readJobLog(run(GetParam().file, 12));

    EXPECT_EQ(log["status_code"].asInt(), 0);
    EXPECT_EQ(log["status_message"].asString(), "OK");
    sim::ScaleState state = settled(scale);
    // ElementsAre with one matcher also requires that the whole file travels as a single message,
    // however many lines it has.
    EXPECT_THAT(state.messages, ElementsAre(labelFormatMessage(12, GetParam().body)));
    EXPECT_THAT(state.labelFormats, ElementsAre(Pair("12", GetParam().body)));
}

// Each line collects its characters plus two quotes and a comma, and the last comma is dropped: 19
// characters give 22 collected and a body of 21. A final line feed adds no empty element.
// Backslashes in the file reach the body unchanged, so a quote has to be escaped in the file
// itself.
INSTANTIATE_TEST_SUITE_P(
    Files, PrintFormatBodyTest,
    ::testing::Values(
        // The shortest single line that reaches the scale: 22 characters
        // collected, a 21-byte body.
        BodyCase{"NineteenCharacterLine", "abcdefghijklmnopqrs\n", R"("abcdefghijklmnopqrs")"},
        BodyCase{"EmptyLinesAreElements", "LINE ONE\n\nLINE TWO\n", R"("LINE ONE","","LINE TWO")"},
        BodyCase{"LastLineWithoutLineFeed", "FIRST LINE\nLAST LINE", R"("FIRST LINE","LAST LINE")"},
        BodyCase{"CarriageReturnsBeforeLineFeedsDropped", "FIRST LINE\r\nLAST LINE\r\n",
                 R"("FIRST LINE","LAST LINE")"},
        // Text mode ends the file at a Ctrl-Z byte, as older DOS and Windows
        // software leave at its end.
        BodyCase{"ControlZEndsTheFile", "FIRST LINE\r\nLAST LINE\r\n\x1A",
                 R"("FIRST LINE","LAST LINE")"},
        BodyCase{"ControlZInsideALineEndsTheFile", "FIRST LINE\nLAST LINE\x1A MORE\nEVEN MORE\n",
                 R"("FIRST LINE","LAST LINE")"},
        BodyCase{"BackslashesAndQuotesUnescaped", "TEXT 1,1,\\\"Price\\\" \\\\ kg\n",
                 R"("TEXT 1,1,\"Price\" \\ kg")"},
        // Long enough that the link sends the message in two pieces.
        BodyCase{"LongFormat",
                 R"(SIZE 60 mm,40 mm
GAP 2 mm,0
DIRECTION 1
CLS
TEXT 10,10,\"3\",0,1,1,NAME
TEXT 10,60,\"2\",0,1,1,PRICE
BARCODE 10,100,\"EAN13\",48,1,0,2,2,CODE
PRINT 1,1
)",
                 R"("SIZE 60 mm,40 mm","GAP 2 mm,0","DIRECTION 1","CLS",)"
                 R"("TEXT 10,10,\"3\",0,1,1,NAME","TEXT 10,60,\"2\",0,1,1,PRICE",)"
                 R"("BARCODE 10,100,\"EAN13\",48,1,0,2,2,CODE","PRINT 1,1")"}),
    CaseName());

TEST_F(PrintFormatJobTest, NegativeFormatNumberSentAsSignedDecimal) {
    const std::string scale = listOneScale();

    // The two lines make a body of 17 + 1 + 9 = 27 bytes, above the shortest that is sent, so the
    // sign of the number is all this case tests.
    Json::Value log = readJobLog(run("TEXT 10,10,NAME\nPRINT 1\n", -7));

    EXPECT_EQ(log["status_code"].asInt(), 0);
    sim::ScaleState state = settled(scale);
    EXPECT_THAT(state.messages,
                ElementsAre(labelFormatMessage(-7, R"("TEXT 10,10,NAME","PRINT 1")")));
    EXPECT_EQ(state.labelFormats.count("-7"), 1u);
}

}  // namespace
}  // namespace veldra::test
