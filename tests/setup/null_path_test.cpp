#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "scalesim/scalesim.h"
#include "setup/setup_job_support.h"
#include "support/simulated_scales.h"

namespace veldra {
namespace {

struct NullPathCase {
    const char* name;
    std::function<char*()> call;
    const char* failureLine;  // the job's line for the path it could not open
    const char* ipFilePath;   // as the log reports it
};

void PrintTo(const NullPathCase& c, std::ostream* os) { *os << c.name; }

class NullPathTest : public ::testing::TestWithParam<NullPathCase> {};

// The exports do not check the host's pointers; a null path reads as an empty
// one, which cannot be opened, instead of crashing the host.
TEST_P(NullPathTest, CountsAsAnUnreadableFile) {
    test::ScopedWorkDir dir;
    test::CheckedSimulator sim;
    const std::string scale = sim.addScale();
    test::writeIpList("ip.txt", {scale});

    test::JobRun job = test::runExport(GetParam().call);

    EXPECT_NE(job.out.find(std::string(GetParam().failureLine) + "\n"), std::string::npos)
        << job.out;
    Json::Value log = test::readJobLog(job);
    EXPECT_EQ(log["status_code"].asInt(), -1002);
    EXPECT_EQ(log["ip_file_path"].asString(), GetParam().ipFilePath);
    EXPECT_EQ(log["plu_file_path"].asString(), "");
    EXPECT_EQ(sim.state(scale).connections, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Exports, NullPathTest,
    ::testing::Values(NullPathCase{"PreKeyIpList", [] { return SendPreKey(nullptr, nullptr); },
                                   "1.1.read ip file fail", ""},
                      NullPathCase{"PreKeyMapping", [] { return SendPreKey("ip.txt", nullptr); },
                                   "2.1 read prekey_mapping file error", "ip.txt"},
                      NullPathCase{"PrintFormatIpList",
                                   [] { return SendPrintFormat(nullptr, nullptr, 1); },
                                   "1.1.read ip file fail", ""},
                      NullPathCase{"PrintFormatFile",
                                   [] { return SendPrintFormat("ip.txt", nullptr, 1); },
                                   "2.read printfomat file", "ip.txt"},
                      NullPathCase{"DeleteIpList", [] { return DeletePlu(nullptr, 1); },
                                   "1.1.read ip file fail", ""}),
    test::CaseName());

}  // namespace
}  // namespace veldra
