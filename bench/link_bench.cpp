// The link against simulated scales on loopback: a raw transfer is one
// acknowledged exchange per ~1100 bytes, a JSON transfer one per product, and
// a dispatch to many scales should take about as long as one scale.
#ifdef VELDRA_BENCH_HAS_SIMULATOR

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "link/dispatch.h"
#include "scalesim/scalesim.h"

namespace {

std::vector<std::string> products(int count) {
    std::vector<std::string> records;
    records.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        records.push_back(std::to_string(1000 + i) + ",Product " + std::to_string(i) +
                          ",1,2.50,0,kg,0,0,,,,,,,,,,,,");
    }
    return records;
}

std::vector<std::string> startScales(veldra::sim::Simulator& simulator, int count) {
    std::vector<std::string> ips;
    for (int i = 0; i < count; ++i) ips.push_back(simulator.addScale());
    return ips;
}

void RawTransfer(benchmark::State& state) {
    veldra::sim::Simulator simulator;
    std::vector<std::string> ips = startScales(simulator, static_cast<int>(state.range(1)));
    std::vector<std::string> records = products(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto results = veldra::dispatchPlu(ips, records, "", "");
        for (const auto& result : results) {
            if (!result.ok) state.SkipWithError("a scale failed");
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(1));
}

void JsonTransfer(benchmark::State& state) {
    veldra::sim::Simulator simulator;
    std::vector<std::string> ips = startScales(simulator, static_cast<int>(state.range(1)));
    std::vector<std::string> records = products(static_cast<int>(state.range(0)));
    const std::string names = "PLU,Name,PluType,UnitPrice";
    const std::string types = "Integer,String,Integer,Double";
    for (auto _ : state) {
        auto results = veldra::dispatchPlu(ips, records, names, types);
        for (const auto& result : results) {
            if (!result.ok) state.SkipWithError("a scale failed");
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(1));
}

}  // namespace

// Arguments: products, scales.
BENCHMARK(RawTransfer)
    ->Args({10000, 1})
    ->Args({10000, 20})
    ->Args({1000, 200})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(JsonTransfer)
    ->Args({1000, 1})
    ->Args({1000, 20})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

#endif
