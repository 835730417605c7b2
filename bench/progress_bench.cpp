// The per-frame progress report of a product transfer: without a host
// callback it should cost no more than the floor, an atomic load.
#include <benchmark/benchmark.h>

#include <atomic>

#include "VELDRADLL1.h"
#include "link/progress_slot.h"
#include "link/transfer_progress.h"

namespace {

// The floor: one acquire load of a pointer, what an unset callback costs.
void ProgressFloorAtomicLoad(benchmark::State& state) {
    std::atomic<void*> slot{nullptr};
    for (auto _ : state) benchmark::DoNotOptimize(slot.load(std::memory_order_acquire));
}

void ProgressUnset(benchmark::State& state) {
    veldra::link::setProgressCallback(nullptr);
    veldra::link::TransferProgress progress;
    progress.setAddress("127.0.0.2");
    progress.begin(1u << 30);
    for (auto _ : state) {
        progress.frameAcknowledged();
        benchmark::ClobberMemory();
    }
}

void VELDRA_CALL ignoreProgress(const char* scale, int acknowledged, int total) {
    benchmark::DoNotOptimize(scale);
    benchmark::DoNotOptimize(acknowledged);
    benchmark::DoNotOptimize(total);
}

void ProgressWithCallback(benchmark::State& state) {
    veldra::link::setProgressCallback(ignoreProgress);
    veldra::link::TransferProgress progress;
    progress.setAddress("127.0.0.2");
    progress.begin(1u << 30);
    for (auto _ : state) {
        progress.frameAcknowledged();
        benchmark::ClobberMemory();
    }
    veldra::link::setProgressCallback(nullptr);
}

}  // namespace

BENCHMARK(ProgressFloorAtomicLoad);
BENCHMARK(ProgressUnset);
BENCHMARK(ProgressWithCallback);
