// Cases that wait out the link's 6000 ms receive time-outs.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "link/dispatch.h"
#include "link/result_codes.h"
#include "link/tcpclient.h"
#include "sim_fixture.h"
#include "support/capture.h"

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

TEST_F(SlowLinkTest, JsonFrameWithoutAnswerIsSentOnceMore) {
    sim::Faults faults;
    faults.dropAckAtFrame = 2;
    std::string scale = addScale(faults);
    tcpclient client;
    int code = 0;
    captureStdout([&] {
        code = client.sendPluRecords({"1,a", "2,b"}, scale.c_str(), "PLU,Name", "Integer,String");
    });
    EXPECT_EQ(code, link::kOk);
    std::vector<Bytes> received = frames(scale);
    ASSERT_EQ(received.size(), 5u);
    EXPECT_EQ(received[1], received[2]);
    EXPECT_EQ(
        received[3],
        wire::message(R"({"url":"post","type":"product","no":"","body":{"PLU":2,"Name":"b"}})"));
    EXPECT_EQ(received[4], wire::end());
}

TEST_F(SlowLinkTest, DataFrameWithoutAnswerIsSentOnceMore) {
    sim::Faults faults;
    faults.dropAckAtFrame = 3;
    std::string scale = addScale(faults);
    std::vector<std::string> records(25, std::string(100, 'r'));
    tcpclient client;
    int code = 0;
    captureStdout([&] { code = client.sendPluRecords(records, scale.c_str(), "", ""); });
    EXPECT_EQ(code, link::kOk);
    std::vector<Bytes> received = frames(scale);
    ASSERT_EQ(received.size(), 6u);  // header, data 1, data 2 twice, data 3, end
    EXPECT_EQ(received[2], received[3]);
    EXPECT_EQ(received[5], wire::end());
}

TEST_F(SlowLinkTest, RefusedResendIsReplacedByTheNextFrameOrEndsWithoutEndFrame) {
    // Frame 2 (the first record) goes unanswered; its resend, frame 3, is
    // refused. The transfer goes on: a later record's answer replaces that
    // outcome, but when there is none the refusal is the result and no end
    // frame is sent. Both scales run at once to wait out the time-outs once.
    sim::Faults faults;
    faults.dropAckAtFrame = 2;
    faults.nakAtFrame = 3;
    std::string replaced = addScale(faults);
    std::string last = addScale(faults);
    auto transfer = [](const std::string& scale, std::vector<std::string> records) {
        return std::async(std::launch::async, [scale, records] {
            tcpclient client;
            return client.sendPluRecords(records, scale.c_str(), "PLU,Name", "Integer,String");
        });
    };
    int replacedCode = 0;
    int lastCode = 0;
    captureStdout([&] {
        auto first = transfer(replaced, {"1,a", "2,b"});
        auto second = transfer(last, {"1,a"});
        replacedCode = first.get();
        lastCode = second.get();
    });
    EXPECT_EQ(replacedCode, link::kOk);
    std::vector<Bytes> received = frames(replaced);
    ASSERT_EQ(received.size(), 5u);  // header, record 1 twice, record 2, end
    EXPECT_EQ(received[1], received[2]);
    EXPECT_EQ(received[4], wire::end());

    EXPECT_EQ(lastCode, link::kFailed);
    received = frames(last);
    ASSERT_EQ(received.size(), 3u);  // header, record 1 twice, no end frame
    EXPECT_EQ(received[1], received[2]);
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

}  // namespace
}  // namespace veldra::test
