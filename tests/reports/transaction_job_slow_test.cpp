// Transaction requests that must wait out the link's time-outs.
#include <gtest/gtest.h>

#include <filesystem>

#include "report_test_support.h"
#include "scalesim/scalesim.h"
#include "support/simulated_scales.h"

namespace veldra {
namespace {

TEST(TransactionSlow, SilentScaleGivesEmptyTextAndIncompleteLog) {
    test::ScopedWorkDir dir;
    test::CheckedSimulator simulator;
    sim::ScaleOptions options;
    // The scale takes the connection and the request but never answers, so the export returns only
    // after waiting.
    options.faults.silent = true;
    const std::string scale = simulator.addScale(options);
    test::writeIpList("ips.txt", {scale});

    std::string text;
    std::string logName;
    test::captureConsole([&] {
        test::HostText result(GetTransactionInformation("ips.txt", "N", "A", "B", "C", "D", 0));
        text = result.str();
    });
    EXPECT_EQ(text, "");
    // The request did reach the scale, and it was not sent a second time after the time-out.
    EXPECT_EQ(simulator.state(scale).messages.size(), 1u);
    std::filesystem::directory_iterator logs("log_files");
    // Stops here when no log was written, because the next line dereferences the iterator.
    ASSERT_NE(logs, std::filesystem::directory_iterator{});
    Json::Value log = test::readJobLog(logs->path().filename().string());
    // The scale was tried, so it has its own failed entry beside the job's -1001.
    EXPECT_EQ(log["status_code"].asInt(), -1001);
    ASSERT_EQ(log["download_status"].size(), 1u);
    EXPECT_FALSE(log["download_status"][0]["ok"].asBool());
}

}  // namespace
}  // namespace veldra
