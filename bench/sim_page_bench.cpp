// The simulator's live page must not slow the scales: a raw transfer to one
// scale with a client asking what an open page asks (every 500 ms the scales
// and the shown scale, every second a page of products) against the same
// transfer without, interleaved in one run; "ratio" is with / without. The
// second case has a search typed in the page, so each products request walks
// all 100k products.
#if defined(VELDRA_BENCH_HAS_SIMULATOR) && defined(VELDRA_SIM_HTTP)

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "link/dispatch.h"
#include "scalesim/http_page.h"
#include "scalesim/scalesim.h"

namespace {

// The page's rhythm (http_page.html): POLL_MS and PRODUCTS_MIN_MS.
constexpr int kPollMs = 500;
constexpr int kProductsEveryPolls = 2;

std::vector<std::string> products(int count) {
    std::vector<std::string> records;
    records.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        records.push_back(std::to_string(1000 + i) + ",Product " + std::to_string(i) +
                          ",1,2.50,0,kg,0,0,,,,,,,,,,,,");
    }
    return records;
}

// What an open page asks for, in a loop until told to stop.
class Poller {
public:
    Poller(int port, const std::string& scale, bool search)
        : thread_([this, port, scale, search] {
              httplib::Client client("127.0.0.1", port);
              const std::string one = "/api/scale?address=" + scale;
              const std::string products = "/api/products?address=" + scale +
                                           "&offset=0&limit=100" +
                                           (search ? "&q=product%2099" : "");
              for (int round = 0; !stop_; ++round) {
                  ask(client, "/api/scales");
                  ask(client, one);
                  if (round % kProductsEveryPolls == 0) ask(client, products);
                  // Short sleeps, so that the poller stops soon after the transfer.
                  for (int i = 0; i < kPollMs / 10 && !stop_; ++i) {
                      std::this_thread::sleep_for(std::chrono::milliseconds(10));
                  }
              }
          }) {}
    ~Poller() {
        stop_ = true;
        thread_.join();
    }
    long answers() const { return answers_; }

private:
    void ask(httplib::Client& client, const std::string& path) {
        if (auto res = client.Get(path.c_str()); res && res->status == 200) ++answers_;
    }

    std::atomic<bool> stop_{false};
    std::atomic<long> answers_{0};
    std::thread thread_;
};

double secondsOf(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void RawTransferWithPagePolling(benchmark::State& state) {
    veldra::sim::Simulator simulator;
    veldra::sim::ScaleOptions options;
    options.recordFrames = false;
    const std::string scale = simulator.addScale(options);
    veldra::sim::StatusPage page(simulator, 0);
    const std::vector<std::string> records = products(static_cast<int>(state.range(0)));
    const auto transfer = [&] {
        for (const auto& result : veldra::dispatchPlu({scale}, records, "", "")) {
            if (!result.ok) state.SkipWithError("the scale failed");
        }
    };
    // Medians, and the ratio the median of each pair's: a one-scale transfer
    // is bound by how fast the two threads are woken, and a single run moves
    // by a fifth with where the scheduler puts them.
    std::vector<double> without, with, ratios;
    long answers = 0;
    for (auto _ : state) {
        without.push_back(secondsOf(transfer));
        Poller poller(page.port(), scale, state.range(1) != 0);
        with.push_back(secondsOf(transfer));
        answers += poller.answers();
        ratios.push_back(with.back() / without.back());
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["without_ms"] = 1000 * median(without);
    state.counters["with_ms"] = 1000 * median(with);
    state.counters["ratio"] = median(ratios);
    state.counters["page_answers"] = static_cast<double>(answers) / n;
    state.counters["cores"] = static_cast<double>(std::thread::hardware_concurrency());
}

}  // namespace

// Arguments: products, a search typed (0 or 1).
BENCHMARK(RawTransferWithPagePolling)
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(21);

#endif
