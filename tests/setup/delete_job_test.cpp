#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "setup/setup_job_support.h"

namespace veldra::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

class DeleteJobTest : public SetupJobTest {
protected:
    JobRun run(int pluNo) {
        return runExport([pluNo] { return DeletePlu(kIpList, pluNo); });
    }
};

TEST_F(DeleteJobTest, EveryScaleDeletingGivesOk) {
    const std::vector<std::string> scales = listScales({{}, {}});

    JobRun job = run(0);

    EXPECT_EQ(job.out, std::string(kSeparator) + "1.read ip file\n2 Start deleting data\nOK\n");
    Json::Value log = readJobLog(job);
    EXPECT_EQ(log["status_code"].asInt(), 0);
    EXPECT_THAT(downloadStatus(log), ElementsAre(Pair(scales[0], true), Pair(scales[1], true)));
    // PLU 0 has no special meaning.
    for (const std::string& address : scales) {
        EXPECT_THAT(settled(address).deletedPlus, ElementsAre("0")) << address;
    }
}

// An empty line is an entry too: a scale with an empty address, which fails.
TEST_F(DeleteJobTest, EmptyLineInIpListIsAFailingEntry) {
    const std::string first = sim_.addScale();
    const std::string third = sim_.addScale();
    writeFile(kIpList, first + "\n\n" + third + "\n");

    Json::Value log = readJobLog(run(7));

    EXPECT_EQ(log["status_code"].asInt(), -1001);
    EXPECT_THAT(downloadStatus(log),
                ElementsAre(Pair(first, true), Pair("", false), Pair(third, true)));
}

TEST_F(DeleteJobTest, SameAddressTwiceDeletesTwice) {
    const std::string scale = sim_.addScale();
    writeIpList(kIpList, {scale, scale});

    Json::Value log = readJobLog(run(31));

    EXPECT_THAT(downloadStatus(log), ElementsAre(Pair(scale, true), Pair(scale, true)));
    EXPECT_THAT(settled(scale, 2).deletedPlus, ElementsAre("31", "31"));
}

}  // namespace
}  // namespace veldra::test
