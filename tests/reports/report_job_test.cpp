// RecycleReport end to end: the export, the job, the link and the report data
// file, against simulated scales on loopback addresses.
#include <gtest/gtest.h>

#include <filesystem>

#include "report_test_support.h"
#include "scalesim/scalesim.h"
#include "support/simulated_scales.h"
#include "support/unprivileged.h"

namespace veldra {
namespace {

using test::fileExists;
using test::kReportHeader;
using test::readFile;
using test::readJobLog;

std::string commas(int n) { return std::string(static_cast<std::size_t>(n), ','); }

std::string reportRequest(const std::string& start, const std::string& end) {
    return R"({"body":{"EndDate":")" + end + R"(","StartDate":")" + start +
           R"("},"no":null,"type":"report","url":"get"})";
}

class RecycleReportTest : public ::testing::Test {
protected:
    std::string addScale(const std::string& reply) {
        sim::ScaleOptions options;
        options.reportReply = reply;
        return simulator.addScale(options);
    }

    test::JobRun run(const std::vector<std::string>& ips, const char* start, const char* end) {
        test::writeIpList("ips.txt", ips);
        return test::runExport([&] { return RecycleReport("ips.txt", start, end); });
    }

    test::ScopedWorkDir dir;
    test::CheckedSimulator simulator;
};

TEST_F(RecycleReportTest, AsksOnlyTheFirstScaleAndLogsOneResult) {
    const std::string first = addScale(R"([{"SerialNumber":1}])");
    const std::string second = addScale(R"([{"SerialNumber":2}])");
    const std::string third = addScale(R"([{"SerialNumber":3}])");

    test::JobRun result = run({first, second, third}, "20240101", "20240131");

    const std::string csv = "./report_data/" + first + "-20240101-20240131.csv";
    EXPECT_EQ(result.out,
              "-----------------------------\n"
              "1.read ip file\n"
              "1.1 read ip file success\n"
              "2.begin to recycle report data,please wait...\n" +
                  test::kGbkDirectoryCreated + "./report_data\n" + test::kGbkWritten + csv + "\n" +
                  "3.recycle end\n"
                  "OK\n");
    EXPECT_EQ(result.err, "");

    sim::ScaleState asked = simulator.state(first);
    EXPECT_EQ(asked.connections, 1);
    EXPECT_EQ(asked.messages, std::vector<std::string>{reportRequest("20240101", "20240131")});
    EXPECT_EQ(simulator.state(second).connections, 0);
    EXPECT_EQ(simulator.state(third).connections, 0);

    EXPECT_EQ(readFile(csv), kReportHeader + "1" + commas(17) + "\n");

    Json::Value log = readJobLog(result.logName);
    EXPECT_EQ(log["status_code"].asInt(), 0);
    EXPECT_EQ(log["status_message"].asString(), "OK");
    EXPECT_EQ(log["plu_file_path"].asString(), "");
    EXPECT_EQ(log["ip_file_path"].asString(), "ips.txt");
    ASSERT_EQ(log["download_status"].size(), 1u);
    EXPECT_EQ(log["download_status"][0]["ip_address"].asString(), first);
    EXPECT_TRUE(log["download_status"][0]["ok"].asBool());
}

TEST_F(RecycleReportTest, ReplacesTheFileOfAnEarlierRun) {
    const std::string scale = addScale(R"([{"SerialNumber":"A1"},{"SerialNumber":"A2"}])");
    const std::string csv = "./report_data/" + scale + "-S-E.csv";
    const std::string expected = kReportHeader + "A1" + commas(17) + "\nA2" + commas(17) + "\n";

    run({scale}, "S", "E");
    ASSERT_EQ(readFile(csv), expected);
    test::writeFile(csv, std::string(4096, 'x'));  // an older, longer table

    test::JobRun second = run({scale}, "S", "E");
    EXPECT_EQ(readFile(csv), expected);
    EXPECT_NE(second.out.find(test::kGbkDirectoryExists + "./report_data\n"), std::string::npos)
        << second.out;
    EXPECT_EQ(simulator.state(scale).connections, 2);
}

struct ReplyCase {
    const char* name;
    const char* reply;
    std::string table;  // after the header
};

void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class RecycleReportReplyTest : public RecycleReportTest,
                               public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(RecycleReportReplyTest, StoresTheRecordsAsTableLines) {
    const std::string scale = addScale(GetParam().reply);
    test::JobRun result = run({scale}, "S", "E");
    const std::string csv = "./report_data/" + scale + "-S-E.csv";
    EXPECT_EQ(readFile(csv), kReportHeader + GetParam().table);
    EXPECT_NE(result.out.find(test::kGbkWritten + csv + "\n"), std::string::npos);
    EXPECT_EQ(readJobLog(result.logName)["status_code"].asInt(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, RecycleReportReplyTest,
    ::testing::Values(
        ReplyCase{"EmptyArray", "[]", ""},
        ReplyCase{"SingleMember", R"([{"SerialNumber":7}])", "7" + commas(17) + "\n"},
        // Values are not quoted: a comma in a value shifts the later columns.
        ReplyCase{"CommaInValue",
                  R"([{"SerialNumber":1,"PLUNumber":8,"ProductCode":"A,B","Pcs":2}])",
                  "1" + commas(7) + "8,A,B,2" + commas(8) + "\n"},
        ReplyCase{
            "ObjectOfObjects",
            R"({"second":{"SerialNumber":2,"Date":"d2"},"first":{"SerialNumber":1,"Date":"d1"}})",
            "1,d1" + commas(16) + "\n2,d2" + commas(16) + "\n"}),
    [](const ::testing::TestParamInfo<ReplyCase>& param) { return std::string(param.param.name); });

// The JSON library's exception on a record that is not an object ends the
// job at its guard: the header stays, no success line, no job log.
// The job still ends through its guard, without a log; only the partial
// file goes, and the earlier report of the same name stays.
TEST_F(RecycleReportTest, RecordThatIsNotAnObjectEndsTheJobWithoutLogAndKeepsTheOldReport) {
    const std::string scale = addScale("[1]");
    std::filesystem::create_directory("report_data");
    const std::string csv = "./report_data/" + scale + "-S-E.csv";
    test::writeFile(csv, "earlier report\n");
    test::JobRun result = run({scale}, "S", "E");
    EXPECT_EQ(readFile(csv), "earlier report\n");
    EXPECT_EQ(test::directoryNames("report_data"), std::vector<std::string>{scale + "-S-E.csv"});
    EXPECT_EQ(result.out.find(test::kGbkWritten), std::string::npos);
    EXPECT_EQ(result.out.find("3.recycle end"), std::string::npos);
    EXPECT_FALSE(result.logName.empty());
    EXPECT_FALSE(fileExists("./log_files/" + result.logName));
}

TEST_F(RecycleReportTest, FailedRequestReportsParseFailureAndLogsIncomplete) {
    sim::ScaleOptions options;
    options.faults.refuseConnections = true;
    const std::string scale = simulator.addScale(options);

    test::JobRun result = run({scale}, "S", "E");

    EXPECT_EQ(result.err.rfind(test::kGbkParseFailed, 0), 0u) << result.err;
    EXPECT_NE(result.out.find("3.recycle end\n"), std::string::npos);
    EXPECT_FALSE(fileExists("./report_data/" + scale + "-S-E.csv"));
    Json::Value log = readJobLog(result.logName);
    EXPECT_EQ(log["status_code"].asInt(), -1001);
    EXPECT_EQ(log["status_message"].asString(), "Download was not 100% successful");
    ASSERT_EQ(log["download_status"].size(), 1u);
    EXPECT_EQ(log["download_status"][0]["ip_address"].asString(), scale);
    EXPECT_FALSE(log["download_status"][0]["ok"].asBool());
}

// A reply that is not JSON stored nothing: an earlier report of the same
// dates must not pass for the new one.
TEST_F(RecycleReportTest, AnsweredButInvalidReplyFailsTheScaleAndKeepsTheOldReport) {
    // (A zero-length reply is the writer's own test: the simulator gives an
    // empty reply text its default report.)
    for (const char* reply : {"this is not JSON", "[{", "{\"SerialNumber\":"}) {
        const std::string scale = addScale(reply);
        std::filesystem::create_directories("report_data");
        const std::string csv = "./report_data/" + scale + "-S-E.csv";
        test::writeFile(csv, "earlier report\n");
        test::JobRun result = run({scale}, "S", "E");
        EXPECT_EQ(result.err.rfind(test::kGbkParseFailed, 0), 0u) << result.err;
        EXPECT_EQ(readFile(csv), "earlier report\n") << reply;
        Json::Value log = readJobLog(result.logName);
        EXPECT_EQ(log["status_code"].asInt(), -1001) << reply;
        EXPECT_EQ(log["status_message"].asString(), "Download was not 100% successful");
        ASSERT_EQ(log["download_status"].size(), 1u);
        EXPECT_FALSE(log["download_status"][0]["ok"].asBool()) << reply;
        EXPECT_NE(result.out.find("Download was not 100% successful\n"), std::string::npos);
        // Jobs within one second append to one log file.
        std::filesystem::remove(test::logPath(result));
    }
}

TEST_F(RecycleReportTest, EmptyIpListContactsNoScaleAndLogsFileError) {
    const std::string scale = addScale("[]");
    test::writeFile("ips.txt", "");
    test::JobRun console = test::runExport([] { return RecycleReport("ips.txt", "S", "E"); });
    Json::Value log = readJobLog(console);
    EXPECT_EQ(log["status_code"].asInt(), -1002);
    EXPECT_EQ(log["status_message"].asString(), "File Error");
    EXPECT_FALSE(log.isMember("download_status"));
    EXPECT_EQ(console.out,
              "-----------------------------\n"
              "1.read ip file\n"
              "2.begin to recycle report data,please wait...\n"
              "3.recycle end\n"
              "File Error\n");
    EXPECT_EQ(simulator.state(scale).connections, 0);
    EXPECT_FALSE(std::filesystem::exists("report_data"));
}

// The dates go escaped into the request but unchanged into the file name.
TEST_F(RecycleReportTest, QuoteInADateIsEscapedOnlyInTheRequest) {
    const std::string scale = addScale("[]");
    run({scale}, "2024\"01", "E");
    EXPECT_EQ(simulator.state(scale).messages,
              std::vector<std::string>{reportRequest("2024\\\"01", "E")});
    EXPECT_EQ(readFile("./report_data/" + scale + "-2024\"01-E.csv"), kReportHeader);
}

// A date that would lead the file out of ./report_data does not open
// anything there; the request itself is unaffected.
TEST_F(RecycleReportTest, DateWithPathSeparatorsWritesNoFile) {
    const std::string scale = addScale("[]");
    std::filesystem::create_directories("report_data/" + scale + "-x");
    test::JobRun result = run({scale}, "x/../../escaped", "E");
    EXPECT_EQ(result.err,
              test::kGbkCannotOpen + "./report_data/" + scale + "-x/../../escaped-E.csv\n");
    EXPECT_FALSE(fileExists("escaped-E.csv"));
    // The scale answered, but its report is nowhere: that scale failed.
    Json::Value log = readJobLog(result.logName);
    EXPECT_EQ(log["status_code"].asInt(), -1001);
    EXPECT_FALSE(log["download_status"][0]["ok"].asBool());
}

// A report that the disk did not take whole is not a success: the host is
// told to fetch it again.
// A report larger than the process may write (a file-size limit, EFBIG,
// as a full disk would stop it): the scale fails and the earlier report of
// that name stays whole.
TEST_F(RecycleReportTest, ReportTheDiskCannotHoldFailsTheScaleAndKeepsTheOldReport) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the job runs in a forked child, which starts threads: ThreadSanitizer "
                    "refuses threads after a fork of a threaded process";
#endif
    std::string reply = "[";
    for (int i = 0; i < 400; ++i) reply += std::string(i ? "," : "") + R"({"SerialNumber":1})";
    reply += "]";
    const std::string scale = addScale(reply);
    std::filesystem::create_directory("report_data");
    const std::string csv = "./report_data/" + scale + "-S-E.csv";
    test::writeFile(csv, "earlier report\n");
    test::writeIpList("ips.txt", {scale});
    const int child = test::runWithFileSizeLimit(
        4096,
        [] {
            test::JobRun result =
                test::runExport([] { return RecycleReport("ips.txt", "S", "E"); });
            test::writeFile("child_name.txt", result.logName);
            test::writeFile("child_err.txt", result.err);
            return result.out.find(test::kGbkWritten) == std::string::npos ? 0 : 1;
        },
        "child_out.txt");
    EXPECT_EQ(child, 0);
    EXPECT_NE(readFile("child_err.txt").find("could not be written whole"), std::string::npos)
        << readFile("child_err.txt");
    EXPECT_EQ(readFile(csv), "earlier report\n");
    EXPECT_EQ(test::directoryNames("report_data"), std::vector<std::string>{scale + "-S-E.csv"});
    Json::Value log = readJobLog(readFile("child_name.txt"));
    EXPECT_EQ(log["status_code"].asInt(), -1001);
    ASSERT_EQ(log["download_status"].size(), 1u);
    EXPECT_FALSE(log["download_status"][0]["ok"].asBool());
}

}  // namespace
}  // namespace veldra
