/*
 * Runs DeletePlu against simulated scales and checks how the IP list maps to results: each entry
 * gives one result, in list order, even when it is empty or repeated. The fixture's run() starts
 * the export, and the log read from its result is compared with the list.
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

class DeleteJobTest : public SetupJobTest {
protected:
    JobRun run(int pluNo) {
        return runExport([pluNo] { return DeletePlu(kIpList, pluNo); });
    }
};

// An empty line is an entry too: a scale with an empty address, which fails.
TEST_F(DeleteJobTest, EmptyLineInIpListIsAFailingEntry) {
    const std::string first = sim_.addScale();
    const std::string third = sim_.addScale();
    writeFile(kIpList, first + "\n\n" + third + "\n");

    Json::Value log = readJobLog(run(7));

    // One failing entry sets the status of the whole job, although the scales around it succeeded.
    EXPECT_EQ(log["status_code"].asInt(), -1001);
    EXPECT_THAT(downloadStatus(log),
                ElementsAre(Pair(first, true), Pair("", false), Pair(third, true)));
}

TEST_F(DeleteJobTest, SameAddressTwiceDeletesTwice) {
    const std::string scale = sim_.addScale();
    writeIpList(kIpList, {scale, scale});

    Json::Value log = readJobLog(run(31));

    EXPECT_THAT(downloadStatus(log), ElementsAre(Pair(scale, true), Pair(scale, true)));
    // The number 31 reaches the scale as text, once for each entry.
    EXPECT_THAT(settled(scale, 2).deletedPlus, ElementsAre("31", "31"));
}

}  // namespace
}  // namespace veldra::test
