// Cases that wait out the link's real 6000 ms receive time-outs. The send
// path's answers to a silent scale, the resend among them, are covered call
// by call over a scripted channel in send_path_test.cpp.
#include <gtest/gtest.h>

#include <chrono>

#include "link/dispatch.h"
#include "link/readers.h"
#include "link/result_codes.h"
#include "link/tcpclient.h"
#include "support/capture.h"
#include "support/simulated_scales.h"

namespace veldra::test {
namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Three receive calls of 6000 ms each before a silent scale counts as gone.
constexpr double kSilentScaleSeconds = 18.0;

using SlowLinkTest = SimulatedScales;

TEST_F(SlowLinkTest, SilentScaleGivesNoAnswerAfterThreeTimeouts) {
    sim::Faults faults;
    faults.silent = true;
    std::string scale = addScale(faults);
    tcpclient client;
    Clock::time_point start = Clock::now();
    EXPECT_EQ(client.deletePlu(25, scale.c_str()), link::kNoAnswer);
    double elapsed = secondsSince(start);
    EXPECT_GE(elapsed, kSilentScaleSeconds - 0.5);
    EXPECT_LT(elapsed, kSilentScaleSeconds + 6.0);
}

TEST_F(SlowLinkTest, ThreeScalesSecondSilent) {
    sim::Faults silent;
    silent.silent = true;
    std::vector<std::string> ips{addScale(), addScale(silent), addScale()};
    Clock::time_point start = Clock::now();
    std::vector<ScaleResult> results;
    captureStdout([&] { results = dispatchPlu(ips, {"1,a"}, "PLU,Name", "Integer,String"); });
    double elapsed = secondsSince(start);
    ASSERT_EQ(results.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(results[i].ipAddress, ips[i]);
    }
    EXPECT_TRUE(results[0].ok);
    EXPECT_FALSE(results[1].ok);
    EXPECT_TRUE(results[2].ok);
    // The dispatch waits for the silent scale's time-outs; the others ran
    // alongside, so it takes about as long as the silent scale alone.
    EXPECT_GE(elapsed, kSilentScaleSeconds - 0.5);
    EXPECT_LT(elapsed, kSilentScaleSeconds + 6.0);
    EXPECT_EQ(simulator.state(ips[2]).messages.size(), 1u);
}

// The readers' time bounds on the real clock over a real socket: a reply
// of the largest size accepted, at loopback speed, completes within them.
TEST_F(SlowLinkTest, LargestReportReplyCompletes) {
    sim::ScaleOptions options;
    options.reportReply = "[" + std::string(link::kMaxReplyLength - 2, 'a') + "]";
    std::string scale = addScale(options);
    tcpclient client;
    std::string reply;
    EXPECT_EQ(client.request(R"({"url":"get","type":"report"})", reply, scale.c_str(), "report"),
              link::kOk);
    EXPECT_EQ(reply.size(), link::kMaxReplyLength);
    EXPECT_EQ(reply, options.reportReply);
}

// A record frame the scale ignores and whose resend it refuses: the frames
// after it and the end frame still go, but that scale has failed.
TEST_F(SlowLinkTest, RecordLostAfterItsResendFailsTheScale) {
    sim::Faults faults;
    faults.dropAckAtFrame = 2;
    faults.nakAtFrame = 3;
    std::string scale = addScale(faults);
    std::vector<ScaleResult> results;
    captureStdout([&] {
        results = dispatchPlu({scale}, {"1,a", "2,b"}, "PLU,Name", "Integer,String");
    });
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].ok);
    std::vector<Bytes> received = frames(scale);
    ASSERT_EQ(received.size(), 5u);
    EXPECT_EQ(received[1], received[2]);
    EXPECT_EQ(received[4], wire::end());
}

// A scale that acknowledges the header and then goes silent with the
// connection open: two record frames with their resends, four frame-start
// searches of three time-outs each, and the transfer ends; the many
// records after them are never sent.
TEST_F(SlowLinkTest, ScaleSilentAfterTheHeaderEndsTheTransferAtTheSecondFrame) {
    sim::Faults faults;
    faults.silentAfterFrame = 1;
    std::string scale = addScale(faults);
    std::vector<std::string> records;
    for (int i = 1; i <= 1000; ++i) records.push_back(std::to_string(i) + ",x");
    Clock::time_point start = Clock::now();
    std::vector<ScaleResult> results;
    captureStdout([&] { results = dispatchPlu({scale}, records, "PLU,Name", "Integer,String"); });
    double elapsed = secondsSince(start);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].ok);
    EXPECT_GE(elapsed, 4 * kSilentScaleSeconds - 0.5);
    EXPECT_LT(elapsed, 120.0);
    std::vector<Bytes> received = frames(scale);
    ASSERT_EQ(received.size(), 5u);
    EXPECT_EQ(received[1], received[2]);
    EXPECT_EQ(received[3], received[4]);
    EXPECT_NE(received[1], received[3]);
}

}  // namespace
}  // namespace veldra::test
