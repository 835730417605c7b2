// A scale's thread allocates nothing from its connect to its end frame.
// When a dispatch starts hundreds of scales, each thread's first allocation
// sets up an allocator arena of its own (mapping and unmapping address
// space), and those calls queue with the thread starts still to come: the
// later scales connect that much later. The room a transfer needs is taken
// on the dispatching thread instead. This program counts every operator new
// of each thread, so it is a program of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "job/job_context.h"
#include "link/dispatch.h"
#include "link/product_transfer.h"
#include "link/tcpclient.h"
#include "support/capture.h"
#include "support/simulated_scales.h"

namespace {
thread_local long allocationsOnThisThread = 0;
}  // namespace

void* operator new(std::size_t size) {
    ++allocationsOnThisThread;
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace veldra::test {
namespace {

using ScaleThreadAllocation = SimulatedScales;

// Each scale's allocations during its transfer, in list order; -1 for a
// scale whose task did not run.
std::vector<long> allocationsPerScale(const std::vector<std::string>& ips,
                                      const link::ProductTransfer& transfer,
                                      std::vector<ScaleResult>& results) {
    std::vector<std::atomic<long>> counted(ips.size());
    for (std::atomic<long>& count : counted) count = -1;
    const ScaleTask task = [&](tcpclient& client, const char* ip) {
        const long before = allocationsOnThisThread;
        const int code = client.sendProductTransfer(transfer, ip);
        const long during = allocationsOnThisThread - before;
        for (std::size_t i = 0; i < ips.size(); ++i) {
            if (std::strcmp(ips[i].c_str(), ip) == 0) counted[i] = during;
        }
        return code;
    };
    captureStdout([&] { results = dispatchTasks(ips, task, transferPreparation(transfer)); });
    std::vector<long> counts;
    for (const std::atomic<long>& count : counted) counts.push_back(count.load());
    return counts;
}

TEST_F(ScaleThreadAllocation, NoneFromConnectToEndFrameInEitherMode) {
    struct Mode {
        const char* name;
        std::string names, types;
    };
    std::vector<std::string> records;
    for (int plu = 1; plu <= 600; ++plu) {
        records.push_back(std::to_string(plu) + ",Product " + std::to_string(plu));
    }
    for (const Mode& mode : {Mode{"raw", "", ""}, Mode{"json", "PLU,Name", "Integer,String"}}) {
        const std::vector<std::string> ips{addScale(), addScale(), addScale()};
        auto transfer = link::buildProductTransfer(link::viewsOf(records), mode.names, mode.types);
        std::vector<ScaleResult> results;
        const std::vector<long> counts = allocationsPerScale(ips, *transfer, results);
        EXPECT_EQ(counts, std::vector<long>(ips.size(), 0)) << mode.name;
        for (const ScaleResult& result : results) EXPECT_TRUE(result.ok) << mode.name;
        for (const std::string& ip : ips) {
            EXPECT_EQ(simulator.settled(ip).products.size(), records.size()) << mode.name;
        }
    }
}

// A job whose host takes its lines and progress (a started job with both
// callbacks) prints and reports from the scales' threads: those allocate
// nothing either.
TEST_F(ScaleThreadAllocation, NoneWithTheJobsLineAndProgressSinks) {
    std::vector<std::string> records;
    for (int plu = 1; plu <= 300; ++plu) records.push_back(std::to_string(plu) + ",Product");
    const std::vector<std::string> ips{addScale(), addScale(), addScale()};
    std::atomic<long> lines{0};
    std::atomic<long> reports{0};
    job::JobContext context("");
    context.setLineSink([&](const char*) { ++lines; });
    context.setProgressSink([&](const char*, job::Phase, long long, long long) { ++reports; });
    auto transfer = link::buildProductTransfer(link::viewsOf(records), "", "");
    std::vector<ScaleResult> results;
    std::vector<long> counts;
    {
        const job::JobScope scope(&context);
        counts = allocationsPerScale(ips, *transfer, results);
    }
    EXPECT_EQ(counts, std::vector<long>(ips.size(), 0));
    for (const ScaleResult& result : results) EXPECT_TRUE(result.ok);
    // Each scale's "send plux" lines and its phases reached the sinks.
    EXPECT_GE(lines.load(), static_cast<long>(2 * ips.size()));
    EXPECT_GE(reports.load(), static_cast<long>(2 * ips.size()));
}

}  // namespace
}  // namespace veldra::test
