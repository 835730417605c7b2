#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

std::string deleteMessage(const std::string& no) {
    return R"({"url":"delete","type":"product","no":")" + no + R"(","body":"null"})";
}

using DeleteJobTest = test::SetupJobTest;

TEST_F(DeleteJobTest, OneFailingScaleOfTwo) {
    const std::string deleting = sim_.addScale();
    const std::string refused = sim_.addScale(test::refusingScale());
    writeIpList("ip.txt", {deleting, refused});

    test::JobRun job = runExport([] { return DeletePlu("ip.txt", 25); });

    EXPECT_EQ(job.out,
              "-----------------------------\n"
              "1.read ip file\n"
              "2 Start deleting data\n"
              "Download was not 100% successful\n");
    Json::Value log = readJobLog(job);
    EXPECT_EQ(log["status_code"].asInt(), -1001);
    EXPECT_EQ(log["status_message"].asString(), "Download was not 100% successful");
    EXPECT_EQ(log["plu_file_path"].asString(), "");
    EXPECT_EQ(log["ip_file_path"].asString(), "ip.txt");
    EXPECT_THAT(downloadStatus(log), ElementsAre(Pair(deleting, true), Pair(refused, false)));
    sim::ScaleState scale = settled(deleting);
    EXPECT_THAT(scale.frames, ElementsAre(wire::message(deleteMessage("25"))));
    EXPECT_THAT(scale.deletedPlus, ElementsAre("25"));
}

TEST_F(DeleteJobTest, EveryScaleDeletingGivesOk) {
    const std::string first = sim_.addScale();
    const std::string second = sim_.addScale();
    writeIpList("ip.txt", {first, second});

    test::JobRun job = runExport([] { return DeletePlu("ip.txt", 0); });

    EXPECT_EQ(job.out,
              "-----------------------------\n1.read ip file\n2 Start deleting data\nOK\n");
    Json::Value log = readJobLog(job);
    EXPECT_EQ(log["status_code"].asInt(), 0);
    EXPECT_THAT(downloadStatus(log), ElementsAre(Pair(first, true), Pair(second, true)));
    // PLU 0 has no special meaning.
    EXPECT_THAT(settled(first).deletedPlus, ElementsAre("0"));
    EXPECT_THAT(settled(second).deletedPlus, ElementsAre("0"));
}

// An empty line is an entry too: a scale with an empty address, which fails.
TEST_F(DeleteJobTest, EmptyLineInIpListIsAFailingEntry) {
    const std::string first = sim_.addScale();
    const std::string third = sim_.addScale();
    writeFile("ip.txt", first + "\n\n" + third + "\n");

    Json::Value log = readJobLog(runExport([] { return DeletePlu("ip.txt", 7); }));

    EXPECT_EQ(log["status_code"].asInt(), -1001);
    EXPECT_THAT(downloadStatus(log),
                ElementsAre(Pair(first, true), Pair("", false), Pair(third, true)));
}

TEST_F(DeleteJobTest, SameAddressTwiceDeletesTwice) {
    const std::string scale = sim_.addScale();
    writeIpList("ip.txt", {scale, scale});

    Json::Value log = readJobLog(runExport([] { return DeletePlu("ip.txt", 31); }));

    EXPECT_THAT(downloadStatus(log), ElementsAre(Pair(scale, true), Pair(scale, true)));
    EXPECT_THAT(settled(scale, 2).deletedPlus, ElementsAre("31", "31"));
}

// The link refuses a negative number at every scale without sending it.
TEST_F(DeleteJobTest, NegativePluNumberFailsEveryScale) {
    const std::string scale = sim_.addScale();
    writeIpList("ip.txt", {scale});

    Json::Value log = readJobLog(runExport([] { return DeletePlu("ip.txt", -1); }));

    EXPECT_EQ(log["status_code"].asInt(), -1001);
    EXPECT_THAT(downloadStatus(log), ElementsAre(Pair(scale, false)));
    EXPECT_THAT(settled(scale).frames, IsEmpty());
}

TEST_F(DeleteJobTest, MissingOrEmptyIpListIsAFileError) {
    for (bool present : {false, true}) {
        SCOPED_TRACE(present ? "empty file" : "no file");
        test::ScopedWorkDir fresh;
        if (present) writeFile("ip.txt", "");

        test::JobRun job = runExport([] { return DeletePlu("ip.txt", 25); });

        EXPECT_EQ(job.out,
                  "-----------------------------\n1.read ip file\n1.1.read ip file fail\n"
                  "File Error\n");
        Json::Value log = readJobLog(job);
        EXPECT_EQ(log["status_code"].asInt(), -1002);
        EXPECT_EQ(log["status_message"].asString(), "File Error");
        EXPECT_EQ(log["ip_file_path"].asString(), "ip.txt");
        EXPECT_EQ(log["plu_file_path"].asString(), "");
        EXPECT_FALSE(log.isMember("download_status"));
    }
}

}  // namespace
}  // namespace veldra
