#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "scalesim/scalesim.h"
#include "setup/setup_job_support.h"

namespace veldra {
namespace {

namespace wire = test::wire;

using test::downloadStatus;
using test::readJobLog;
using test::runExport;
using test::writeFile;
using test::writeIpList;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

const char kSeparator[] = "-----------------------------\n";

std::string labelFormatMessage(int formatNo, const std::string& body) {
    return R"({"url":"post","type":"labelformat","no":")" + std::to_string(formatNo) +
           R"(","body":[)" + body + "]}";
}

class PrintFormatJobTest : public test::SetupJobTest {
protected:
    test::JobRun run(const std::string& format, int formatNo = 3) {
        writeFile("format.txt", format);
        return runExport([formatNo] { return SendPrintFormat("ip.txt", "format.txt", formatNo); });
    }
};

TEST_F(PrintFormatJobTest, ServesScalesInListOrderAndRecordsEachOutcome) {
    const std::string first = sim_.addScale();
    const std::string refused = sim_.addScale(test::refusingScale());
    const std::string third = sim_.addScale();
    writeIpList("ip.txt", {first, refused, third});
    const std::string body = R"("SIZE 40,30","TEXT 1,1,\"Name\"")";

    test::JobRun job = run("SIZE 40,30\r\nTEXT 1,1,\\\"Name\\\"\r\n", 3);

    // The refused scale prints nothing of its own.
    EXPECT_EQ(job.out, std::string(kSeparator) +
                           "1.read ip file\n"
                           "2.read printfomat file\n"
                           "3.start send format file " +
                           first +
                           "\n"
                           "3.1  send format file success\n"
                           "3.start send format file " +
                           third +
                           "\n"
                           "3.1  send format file success\n"
                           "4 send printFormat to scale over\n"
                           "Download was not 100% successful\n");
    Json::Value log = readJobLog(job);
    EXPECT_EQ(log["status_code"].asInt(), -1001);
    EXPECT_EQ(log["plu_file_path"].asString(), "format.txt");
    EXPECT_EQ(log["ip_file_path"].asString(), "ip.txt");
    EXPECT_THAT(downloadStatus(log),
                ElementsAre(Pair(first, true), Pair(refused, false), Pair(third, true)));
    for (const std::string& address : {first, third}) {
        sim::ScaleState scale = settled(address);
        EXPECT_EQ(scale.connections, 1);
        EXPECT_THAT(
            scale.frames,
            ElementsAre(wire::header(static_cast<std::uint32_t>(body.size()), "LABELFORMAT"),
                        wire::message(labelFormatMessage(3, body)), wire::end()))
            << address;
    }
}

struct BodyCase {
    const char* name;
    const char* file;
    const char* body;  // what reaches the scale inside the "body" brackets
};

void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }

class PrintFormatBodyTest : public PrintFormatJobTest,
                            public ::testing::WithParamInterface<BodyCase> {};

TEST_P(PrintFormatBodyTest, SendsLinesQuotedAndJoined) {
    const std::string scale = sim_.addScale();
    writeIpList("ip.txt", {scale});

    Json::Value log = readJobLog(run(GetParam().file, 12));

    EXPECT_EQ(log["status_code"].asInt(), 0);
    EXPECT_EQ(log["status_message"].asString(), "OK");
    sim::ScaleState state = settled(scale);
    EXPECT_THAT(state.messages, ElementsAre(labelFormatMessage(12, GetParam().body)));
    EXPECT_THAT(state.labelFormats, ElementsAre(Pair("12", GetParam().body)));
}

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
    test::CaseName());

TEST_F(PrintFormatJobTest, NegativeFormatNumberSentAsSignedDecimal) {
    const std::string scale = sim_.addScale();
    writeIpList("ip.txt", {scale});

    Json::Value log = readJobLog(run("TEXT 10,10,NAME\nPRINT 1\n", -7));

    EXPECT_EQ(log["status_code"].asInt(), 0);
    sim::ScaleState state = settled(scale);
    EXPECT_THAT(state.messages,
                ElementsAre(labelFormatMessage(-7, R"("TEXT 10,10,NAME","PRINT 1")")));
    EXPECT_EQ(state.labelFormats.count("-7"), 1u);
}

// 17 characters collect 20, which passes the file check, but the 19-byte
// body is refused by the link: every connected scale fails, nothing is sent.
TEST_F(PrintFormatJobTest, SeventeenCharacterLineFailsAtEveryScale) {
    const std::string first = sim_.addScale();
    const std::string second = sim_.addScale();
    writeIpList("ip.txt", {first, second});

    test::JobRun job = run("abcdefghijklmnopq\n");

    EXPECT_EQ(job.out, std::string(kSeparator) +
                           "1.read ip file\n"
                           "2.read printfomat file\n"
                           "3.start send format file " +
                           first +
                           "\n"
                           "3.2  send format file fail\n"
                           "3.start send format file " +
                           second +
                           "\n"
                           "3.2  send format file fail\n"
                           "4 send printFormat to scale over\n"
                           "Download was not 100% successful\n");
    Json::Value log = readJobLog(job);
    EXPECT_EQ(log["status_code"].asInt(), -1001);
    EXPECT_THAT(downloadStatus(log), ElementsAre(Pair(first, false), Pair(second, false)));
    for (const std::string& address : {first, second}) {
        sim::ScaleState scale = settled(address);
        EXPECT_EQ(scale.connections, 1);
        EXPECT_THAT(scale.frames, IsEmpty());
    }
}

TEST_F(PrintFormatJobTest, RejectedFormatFailsOnlyThatScale) {
    sim::ScaleOptions nakMessage;
    nakMessage.faults.nakAtFrame = 2;  // header, then the message
    const std::string rejecting = sim_.addScale(nakMessage);
    const std::string accepting = sim_.addScale();
    writeIpList("ip.txt", {rejecting, accepting});

    test::JobRun job = run("TEXT 10,10,NAME\nPRINT 1\n");

    EXPECT_NE(job.out.find("3.start send format file " + rejecting +
                           "\n3.2  send format file fail\n3.start send format file " + accepting +
                           "\n3.1  send format file success\n"),
              std::string::npos)
        << job.out;
    EXPECT_THAT(downloadStatus(readJobLog(job)),
                ElementsAre(Pair(rejecting, false), Pair(accepting, true)));
    EXPECT_EQ(settled(rejecting).frames.size(), 2u);  // no end frame after the refusal
}

struct InputFailureCase {
    const char* name;
    bool ipListPresent;
    const char* format;  // nullptr: no format file
    const char* out;     // what follows the separator
};

void PrintTo(const InputFailureCase& c, std::ostream* os) { *os << c.name; }

class PrintFormatInputFailureTest : public PrintFormatJobTest,
                                    public ::testing::WithParamInterface<InputFailureCase> {};

// No scale stage, so no closing "4 send printFormat ..." line either.
TEST_P(PrintFormatInputFailureTest, LogsFileErrorAndContactsNoScale) {
    const std::string scale = sim_.addScale();
    if (GetParam().ipListPresent) writeIpList("ip.txt", {scale});
    if (GetParam().format != nullptr) writeFile("format.txt", GetParam().format);

    test::JobRun job = runExport([] { return SendPrintFormat("ip.txt", "format.txt", 1); });

    EXPECT_EQ(job.out, std::string(kSeparator) + GetParam().out);
    Json::Value log = readJobLog(job);
    EXPECT_EQ(log["status_code"].asInt(), -1002);
    EXPECT_EQ(log["status_message"].asString(), "File Error");
    EXPECT_FALSE(log.isMember("download_status"));
    EXPECT_EQ(sim_.state(scale).connections, 0);
}

const char kReadEmpty[] =
    "1.read ip file\n2.read printfomat file\n2.1 read printfomat file empty\nFile Error\n";

INSTANTIATE_TEST_SUITE_P(
    Inputs, PrintFormatInputFailureTest,
    ::testing::Values(InputFailureCase{"NoIpList", false, "TEXT 10,10,NAME\nPRINT 1\n",
                                       "1.read ip file\n1.1.read ip file fail\nFile Error\n"},
                      InputFailureCase{"NoFormatFile", true, nullptr,
                                       "1.read ip file\n2.read printfomat file\nFile Error\n"},
                      InputFailureCase{"EmptyFile", true, "", kReadEmpty},
                      // Three one-letter lines collect 12 characters.
                      InputFailureCase{"ThreeShortLines", true, "A\nB\nC\n", kReadEmpty},
                      // 16 characters collect 19.
                      InputFailureCase{"SixteenCharacterLine", true, "abcdefghijklmnop\n",
                                       kReadEmpty},
                      InputFailureCase{"OnlyEmptyLines", true, "\n\n\n\n\n\n", kReadEmpty}),
    test::CaseName());

// A directory in the format file's place cannot be read: no line, as for a
// missing file, rather than the empty-file line.
TEST_F(PrintFormatJobTest, FormatPathNamingADirectoryIsUnreadable) {
    const std::string scale = sim_.addScale();
    writeIpList("ip.txt", {scale});
    std::filesystem::create_directory("format.txt");

    test::JobRun job = runExport([] { return SendPrintFormat("ip.txt", "format.txt", 1); });

    EXPECT_EQ(job.out,
              std::string(kSeparator) + "1.read ip file\n2.read printfomat file\nFile Error\n");
    EXPECT_EQ(readJobLog(job)["status_code"].asInt(), -1002);
    EXPECT_EQ(sim_.state(scale).connections, 0);
}

}  // namespace
}  // namespace veldra
