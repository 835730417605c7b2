/*
 * Runs the dispatch functions against simulated scales and checks that a list of addresses comes
 * back as a list of results in the same order, whether a scale's task succeeded, failed or threw.
 * The tests build the address list, dispatch it, then compare the ok flags and addresses as whole
 * vectors through the two helpers. What the simulator recorded afterwards shows what reached a
 * scale and whether its connections were closed. Standard output is captured where a failing task
 * is expected to print, and compared where that text matters.
 */
#include "link/dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <new>
#include <stdexcept>
#include <thread>

#include "link/result_codes.h"
#include "link/tcpclient.h"
#include "support/capture.h"
#include "support/simulated_scales.h"

namespace veldra::test {
namespace {

using DispatchTest = SimulatedScales;

std::vector<bool> flags(const std::vector<ScaleResult>& results) {
    std::vector<bool> ok;
    for (const ScaleResult& result : results) {
        ok.push_back(result.ok);
    }
    return ok;
}

std::vector<std::string> addresses(const std::vector<ScaleResult>& results) {
    std::vector<std::string> ips;
    for (const ScaleResult& result : results) {
        ips.push_back(result.ipAddress);
    }
    return ips;
}

// The two failing scales sit between two good ones, so results placed in order of completion, or
// dropped on failure, would show as a wrong address or flag.
TEST_F(DispatchTest, PluResultsInListOrder) {
    sim::Faults refusing;
    refusing.refuseConnections = true;
    sim::Faults nak;
    nak.nakAtFrame = 2;
    std::vector<std::string> ips{addScale(), addScale(refusing), addScale(nak), addScale()};
    std::vector<ScaleResult> results;
    captureStdout([&] {
        results = dispatchPlu(ips, {"1,a", "2,b"}, "PLU,Name", "Integer,String");
    });
    EXPECT_EQ(addresses(results), ips);
    EXPECT_EQ(flags(results), (std::vector<bool>{true, false, false, true}));
    // The last scale got both of its records although the two entries before it failed.
    EXPECT_EQ(simulator.state(ips[3]).messages.size(), 2u);
    // The simulator sees the close on its own side after the dispatch has returned, hence a
    // bounded wait instead of an immediate check.
    EXPECT_TRUE(simulator.waitForConnectionsClosed(ips[0], 1, 5000));
}

TEST_F(DispatchTest, DeleteOnEveryScaleSameAddressTwice) {
    std::string scale = addScale();
    std::string other = addScale();
    std::vector<ScaleResult> results = dispatchDelete({scale, other, scale, ""}, 25);
    EXPECT_EQ(addresses(results), (std::vector<std::string>{scale, other, scale, ""}));
    EXPECT_EQ(flags(results), (std::vector<bool>{true, true, true, false}));
    // Repeated addresses are not merged: two list entries for this scale make two deletes, each
    // over its own connection.
    EXPECT_EQ(simulator.state(scale).deletedPlus, (std::vector<std::string>{"25", "25"}));
    EXPECT_EQ(simulator.state(scale).connections, 2);
}

TEST_F(DispatchTest, NegativePluFailsEveryScale) {
    std::vector<std::string> ips{addScale(), addScale()};
    // A negative number still gives one result per entry, marked failed, and not an empty list or
    // an exception.
    EXPECT_EQ(flags(dispatchDelete(ips, -5)), (std::vector<bool>{false, false}));
}

TEST_F(DispatchTest, EmptyList) {
    EXPECT_TRUE(dispatchDelete({}, 1).empty());
    EXPECT_TRUE(dispatchPlu({}, {"1"}, "", "").empty());
}

TEST_F(DispatchTest, AllTasksRunBeforeTheFirstResultIsTaken) {
    // The first task finishes only once the last has started: a dispatcher
    // that waited between starts would hang here, so the wait is bounded.
    std::atomic<int> started{0};
    // The count here must match the 4 the task waits for. The task uses neither its client nor its
    // address, so nothing connects.
    std::vector<std::string> ips(4, "127.0.0.1");
    std::vector<ScaleResult> results = dispatchTasks(ips, [&](tcpclient&, const char*) {
        ++started;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (started.load() < 4 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        // Zero counts as success. Run one after another, the first three tasks would each wait out
        // 5 s and return 1, giving {false, false, false, true}.
        return started.load() == 4 ? 0 : 1;
    });
    EXPECT_EQ(flags(results), (std::vector<bool>(4, true)));
}

struct RaisingTaskCase {
    const char* name;
    std::function<void()> raise;
    const char* printed;  // the line the failing task leaves on standard output
};

// GoogleTest finds this overload by argument lookup and prints the case name on a failure, where
// it would otherwise dump the object's bytes.
void PrintTo(const RaisingTaskCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds the parameter to a fixture that is already a GoogleTest test;
// TestWithParam would bring in that base class a second time.
class RaisingTaskTest : public SimulatedScales,
                        public ::testing::WithParamInterface<RaisingTaskCase> {};

// A task that raises is that scale's failure alone: the scales before and
// after it are served, and its exception never reaches the job.
TEST_P(RaisingTaskTest, IsAFailedScaleWhileTheOthersRunOn) {
    const RaisingTaskCase& c = GetParam();
    std::string scale = addScale();
    std::atomic<int> served{0};
    std::vector<std::string> ips{scale, "raising", scale};
    std::vector<ScaleResult> results;
    std::string out = captureStdout([&] {
        results = dispatchTasks(ips, [&](tcpclient& client, const char* ip) -> int {
            // "raising" is a marker and no address. The throw leaves the task before openLink and
            // the counter, so served ends at 2 for three entries.
            if (std::string(ip) == "raising") c.raise();
            // Connects and leaves the socket to the destructor.
            int code = client.openLink(ip);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ++served;
            return code;
        });
    });
    EXPECT_EQ(flags(results), (std::vector<bool>{true, false, true}));
    EXPECT_EQ(addresses(results), ips);
    EXPECT_EQ(served.load(), 2);
    // The whole output is compared, so the scales that succeed must print nothing and the failure
    // must print a single line.
    EXPECT_EQ(out, std::string(c.printed) + "\n");
    // Every tcpclient is gone: the scale sees both connections closed.
    EXPECT_TRUE(simulator.waitForConnectionsClosed(scale, 2, 5000));
}

INSTANTIATE_TEST_SUITE_P(
    Exceptions, RaisingTaskTest,
    ::testing::Values(
        RaisingTaskCase{"OutOfMemory", [] { throw std::bad_alloc(); }, "std::bad_alloc"},
        RaisingTaskCase{"ImpossibleReply", [] { throw std::runtime_error("impossible reply"); },
                        "impossible reply"},
        RaisingTaskCase{"NotAStandardException", [] { throw 7; }, "unknown exception"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(DispatchTest, RunScaleTaskGivesTheTaskResultOrAFailure) {
    EXPECT_EQ(runScaleTask([] { return 204; }), 204);
    std::string out;
    int code = 0;
    // The lambda needs its explicit int return type: a body that only throws would be deduced as
    // void.
    out = captureStdout([&] { code = runScaleTask([]() -> int { throw std::bad_alloc(); }); });
    EXPECT_EQ(code, link::kFailed);
    EXPECT_EQ(out, "std::bad_alloc\n");
}

}  // namespace
}  // namespace veldra::test
