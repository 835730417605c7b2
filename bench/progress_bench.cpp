// The per-frame progress report of a product transfer: without a host
// callback it should cost no more than the floor, an atomic load; inside a
// job, the job's context is looked up once more per frame.
#include <benchmark/benchmark.h>

#include <atomic>

#include "VELDRADLL1.h"
#include "job/job_context.h"
#include "link/progress_slot.h"
#include "link/transfer_progress.h"

namespace {

// The floor: one acquire load of a pointer, what an unset callback costs.
void ProgressFloorAtomicLoad(benchmark::State& state) {
    std::atomic<void*> slot{nullptr};
    for (auto _ : state) benchmark::DoNotOptimize(slot.load(std::memory_order_acquire));
}

// One transfer's progress, told of an acknowledged frame per iteration.
void acknowledgeFrames(benchmark::State& state) {
    veldra::link::TransferProgress progress;
    progress.setAddress("127.0.0.2");
    progress.begin(1u << 30);
    for (auto _ : state) {
        progress.frameAcknowledged();
        benchmark::ClobberMemory();
    }
}

void ProgressUnset(benchmark::State& state) {
    veldra::link::setProgressCallback(nullptr);
    acknowledgeFrames(state);
}

void VELDRA_CALL ignoreProgress(const char* scale, int acknowledged, int total) {
    benchmark::DoNotOptimize(scale);
    benchmark::DoNotOptimize(acknowledged);
    benchmark::DoNotOptimize(total);
}

void ProgressWithCallback(benchmark::State& state) {
    veldra::link::setProgressCallback(ignoreProgress);
    acknowledgeFrames(state);
    veldra::link::setProgressCallback(nullptr);
}

// A job's frame as the blocking export and the job API both report it: the
// job's context current (a thread-local lookup), with and without a progress
// sink (the API's progress callback).
void ProgressInJob(benchmark::State& state) {
    veldra::job::JobContext context;
    if (state.range(0) != 0) {
        context.setProgressSink([](const char* address, veldra::job::Phase phase,
                                   long long acknowledged, long long total) {
            benchmark::DoNotOptimize(address);
            benchmark::DoNotOptimize(phase);
            benchmark::DoNotOptimize(acknowledged);
            benchmark::DoNotOptimize(total);
        });
    }
    const veldra::job::JobScope scope(&context);
    acknowledgeFrames(state);
}

}  // namespace

BENCHMARK(ProgressFloorAtomicLoad);
BENCHMARK(ProgressUnset);
BENCHMARK(ProgressWithCallback);
BENCHMARK(ProgressInJob)->Arg(0)->Arg(1);
