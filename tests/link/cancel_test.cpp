// A job's cancel reaches a client wherever it waits: in an acknowledgement
// wait on a scale that went silent, and in a connect that the scale never
// completes. Real sockets, real time: each must return within a second of
// the cancel, failed as cancelled.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "link/cancel_token.h"
#include "link/link_report.h"
#include "link/result_codes.h"
#include "link/tcpclient.h"
#include "support/capture.h"
#include "support/full_listener.h"
#include "support/simulated_scales.h"

namespace veldra::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kBeforeCancel{400};
constexpr milliseconds kCancelledWithin{1000};

struct CancelledRun {
    int code = 0;
    link::LinkReport report;
    bool stillWaitingAtCancel = false;
    milliseconds afterCancel{0};
};

// Runs `operation` on a fresh client, cancels it after kBeforeCancel and
// measures how long it takes to return after that.
template <class Operation>
CancelledRun cancelDuring(Operation operation) {
    link::CancelToken token;
    tcpclient client;
    client.setCancelToken(&token);
    CancelledRun run;
    std::future<int> done = std::async(std::launch::async, [&] { return operation(client); });
    run.stillWaitingAtCancel = done.wait_for(kBeforeCancel) == std::future_status::timeout;
    const Clock::time_point cancelledAt = Clock::now();
    token.cancel();
    if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "the cancelled client did not return";
        std::abort();  // the client is still in use on the task's thread
    }
    run.code = done.get();
    run.afterCancel = std::chrono::duration_cast<milliseconds>(Clock::now() - cancelledAt);
    run.report = client.report();
    return run;
}

using CancelTest = SimulatedScales;

TEST_F(CancelTest, AcknowledgementWaitOnASilentScaleEndsSoonAfterTheCancel) {
    sim::Faults faults;
    faults.silentAfterFrame = 1;
    const std::string scale = addScale(faults);
    CancelledRun run;
    captureStdout([&] {
        run = cancelDuring([&](tcpclient& client) {
            return client.sendPluRecords({"1,a", "2,b"}, scale.c_str(), "PLU,Name",
                                         "Integer,String");
        });
    });
    EXPECT_TRUE(run.stillWaitingAtCancel);
    EXPECT_LT(run.afterCancel, kCancelledWithin);
    EXPECT_NE(run.code, link::kOk);
    EXPECT_EQ(run.report.reason, link::FailureReason::cancelled);
    EXPECT_EQ(run.report.frame, 2);
    EXPECT_EQ(run.report.framesAcknowledged, 1);
    EXPECT_GE(run.report.connectMs, 0);
    // Nothing more went out after the cancel: the header and the first record.
    EXPECT_EQ(frames(scale).size(), 2u);
}

TEST(CancelConnect, ConnectThatNeverCompletesEndsSoonAfterTheCancel) {
    FullListener listener;
    ASSERT_TRUE(listener.ok());
    const CancelledRun run = cancelDuring(
        [&](tcpclient& client) { return client.deletePlu(25, listener.address().c_str()); });
    EXPECT_TRUE(run.stillWaitingAtCancel);
    EXPECT_LT(run.afterCancel, kCancelledWithin);
    EXPECT_EQ(run.code, link::kFailed);
    EXPECT_EQ(run.report.reason, link::FailureReason::cancelled);
    EXPECT_EQ(run.report.connectMs, -1);
    EXPECT_EQ(run.report.frame, 0);
}

// A client cancelled before it starts sends nothing.
TEST_F(CancelTest, CancelledBeforeTheStartNeverConnects) {
    const std::string scale = addScale();
    link::CancelToken token;
    token.cancel();
    tcpclient client;
    client.setCancelToken(&token);
    EXPECT_EQ(client.deletePlu(25, scale.c_str()), link::kFailed);
    EXPECT_EQ(client.report().reason, link::FailureReason::cancelled);
    EXPECT_EQ(simulator.state(scale).connections, 0);
}

}  // namespace
}  // namespace veldra::test
