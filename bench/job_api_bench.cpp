// The job API against the blocking export, and how fast a cancel stops a
// transfer, both against simulated scales in this process:
//   1. SendPluFile through VeldraStartSendPluFile + VeldraWaitJob against the
//      blocking SendPluFile, the same work (the same file, the same scales,
//      every line printed), rounds interleaved with each side first in
//      every other round, medians compared: the floor is the blocking
//      export, measured in the same run.
//   2. Cancel latency: a JSON transfer to many scales whose every
//      acknowledgement is delayed, cancelled at a varying moment in the
//      middle; the time from VeldraCancelJob to the job's end, p50 and p99,
//      beside the round trip (the acknowledgement delay).
// Prints a markdown table on standard error; standard output, where both
// sides print their lines, goes to /dev/null so that no terminal times them.
//   veldra_job_api_bench [--tiny] [ratio|cancel|noise|thread]   (noise: the
//      blocking export against itself, the spread two identical sides show
//      here; thread: the blocking export on a thread the host starts for it)
//   veldra_job_api_bench --side blocking|started ROUNDS   (one side, for a profiler)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "VELDRADLL1.h"
#include "scalesim/scalesim.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    const std::size_t at =
        static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
    return values[at];
}

// Of this process alone: two benches at once (two worktrees' smoke tests)
// must not remove each other's files.
fs::path benchDirectory(const char* name) {
    return fs::temp_directory_path() /
           ("veldra-job-api-bench-" + std::string(name) + "-" + std::to_string(::getpid()));
}

// A work directory with the example configuration, `products` generated
// products and the IP list of `ips`.
void makeWorkDirectory(const fs::path& dir, int products, const std::vector<std::string>& ips) {
    fs::create_directories(dir / "log_files");
    fs::create_directories(dir / "dll_config_files");
    for (const auto& entry :
         fs::directory_iterator(fs::path(VELDRA_SOURCE_DIR) / "examples" / "dll_config_files")) {
        fs::copy_file(entry.path(), dir / "dll_config_files" / entry.path().filename(),
                      fs::copy_options::overwrite_existing);
    }
    std::ofstream csv(dir / "products.csv", std::ios::binary | std::ios::trunc);
    csv << "PLU,ItemCode,Name,Price,Unit,Type,Tare,ShelfLife,UseBy,Department,Group,Label,"
           "Barcode,PackWeight,OfferPrice,VAT,Origin,Ingredients,Storage,Message,Packed,Batch\n";
    for (int i = 1; i <= products; ++i) {
        csv << i << "," << 500000 + i << ",Product " << i
            << ",1.69,100g,W,0.010,7,10,Fish,42,3,7,,,7.0,Germany,Mackerel; salt,chill,,,\n";
    }
    std::ofstream list(dir / "ips.txt", std::ios::binary | std::ios::trunc);
    for (const std::string& ip : ips) list << ip << "\n";
}

// Both sides hand their lines to the same place: the blocking export prints
// them on standard output, and the started job's line callback writes each
// one there too, so that neither side is spared its output.
void VELDRA_CALL printLine(void*, const char* line) {
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
}

double blockingRun(const fs::path& dir) {
    const fs::path previous = fs::current_path();
    fs::current_path(dir);
    const Clock::time_point start = Clock::now();
    VeldraReleaseBuffer(SendPluFile("ips.txt", "products.csv"));
    const double seconds = secondsSince(start);
    fs::current_path(previous);
    return seconds;
}

double startedRun(const fs::path& dir) {
    const Clock::time_point start = Clock::now();
    VeldraJob* job = VeldraCreateJob(dir.string().c_str());
    VeldraSetJobLineCallback(job, printLine, nullptr);
    VeldraStartSendPluFile(job, "ips.txt", "products.csv");
    VeldraWaitJob(job, -1);
    const double seconds = secondsSince(start);
    VeldraReleaseJob(job);
    return seconds;
}

// The blocking export called on a thread the host starts for it: what a job
// costs off the process's main thread alone (glibc gives such a thread a heap
// arena of its own, which it trims after each job and faults in again).
// Timed like a started job: from the thread's start to its end.
double hostThreadRun(const fs::path& dir) {
    const Clock::time_point start = Clock::now();
    std::thread host([&dir] { blockingRun(dir); });
    host.join();
    return secondsSince(start);
}

// `ours` against the blocking export, rounds interleaved.
void compareWithBlocking(bool tiny, const char* title, double (*ours)(const fs::path&)) {
    veldra::sim::Simulator simulator;
    std::vector<std::string> ips;
    for (int i = 0; i < 4; ++i) ips.push_back(simulator.addScale());
    const fs::path dir = benchDirectory("ratio");
    fs::remove_all(dir);
    makeWorkDirectory(dir, tiny ? 200 : 20000, ips);
    const int rounds = tiny ? 4 : 40;
    std::vector<double> blocking;
    std::vector<double> compared;
    std::vector<double> paired;
    for (int round = 0; round < rounds; ++round) {
        // Each side goes first in every other round, so that whatever the
        // first job of a round leaves behind (warm caches, the log file of
        // that second) favours neither.
        const bool blockingFirst = round % 2 == 0;
        double blockingSeconds = 0.0;
        if (blockingFirst) blockingSeconds = blockingRun(dir);
        const double comparedSeconds = ours(dir);
        if (!blockingFirst) blockingSeconds = blockingRun(dir);
        blocking.push_back(blockingSeconds);
        compared.push_back(comparedSeconds);
        paired.push_back(comparedSeconds / blockingSeconds);
    }
    const double floor = percentile(blocking, 0.5);
    const double median = percentile(compared, 0.5);
    std::fprintf(stderr,
                 "| SendPluFile, %zu products to 4 scales, %s | %.3f s | "
                 "blocking export %.3f s | ratio %.3f | %d rounds each, order alternating, "
                 "medians; median of the rounds' own ratios %.3f |\n",
                 static_cast<std::size_t>(tiny ? 200 : 20000), title, median, floor, median / floor,
                 rounds, percentile(paired, 0.5));
    fs::remove_all(dir);
}

// One side only, `rounds` times, for a profiler: "blocking" or "started".
void runOneSide(const char* side, int rounds) {
    veldra::sim::Simulator simulator;
    std::vector<std::string> ips;
    for (int i = 0; i < 4; ++i) ips.push_back(simulator.addScale());
    const fs::path dir = benchDirectory("side");
    fs::remove_all(dir);
    makeWorkDirectory(dir, 20000, ips);
    std::vector<double> seconds;
    for (int round = 0; round < rounds; ++round) {
        seconds.push_back(std::strcmp(side, "blocking") == 0 ? blockingRun(dir) : startedRun(dir));
    }
    std::fprintf(stderr, "%s: median %.4f s over %d rounds\n", side, percentile(seconds, 0.5),
                 rounds);
    fs::remove_all(dir);
}

void cancelLatency(bool tiny) {
    constexpr int kAckDelayMs = 20;
    veldra::sim::Simulator simulator;
    veldra::sim::ScaleOptions slow;
    slow.faults.ackDelayMs = kAckDelayMs;
    const int scales = tiny ? 5 : 50;
    std::vector<std::string> ips;
    for (int i = 0; i < scales; ++i) ips.push_back(simulator.addScale(slow));
    const fs::path dir = benchDirectory("cancel");
    fs::remove_all(dir);
    // JSON mode: one frame, one delayed acknowledgement per product, so the
    // transfer lasts about products × the delay.
    makeWorkDirectory(dir, 200, ips);
    const int cancels = tiny ? 5 : 100;
    std::vector<double> latencies;
    for (int i = 0; i < cancels; ++i) {
        VeldraJob* job = VeldraCreateJob(dir.string().c_str());
        VeldraSetJobLineCallback(job, printLine, nullptr);
        VeldraStartSendPluJsonData(job, "ips.txt", "products.csv");
        // Somewhere in the first seconds of the transfer, a different moment each time.
        std::this_thread::sleep_for(std::chrono::milliseconds(200 + (i * 37) % 800));
        const Clock::time_point cancelled = Clock::now();
        VeldraCancelJob(job);
        VeldraWaitJob(job, -1);
        latencies.push_back(secondsSince(cancelled) * 1000.0);
        VeldraReleaseJob(job);
    }
    std::fprintf(stderr,
                 "| cancel mid-transfer, %d scales, %d cancels | p50 %.1f ms | p99 %.1f ms | "
                 "round trip %d ms | bound 1000 ms + one round trip |\n",
                 scales, cancels, percentile(latencies, 0.5), percentile(latencies, 0.99),
                 kAckDelayMs);
    fs::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
    bool tiny = false;
    bool ratio = true;
    bool cancel = true;
    bool noise = false;
    bool hostThread = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--tiny") == 0) tiny = true;
        if (std::strcmp(argv[i], "ratio") == 0) cancel = false;
        if (std::strcmp(argv[i], "cancel") == 0) ratio = false;
        if (std::strcmp(argv[i], "noise") == 0) noise = true;
        if (std::strcmp(argv[i], "thread") == 0) hostThread = true;
    }
    if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
    if (argc == 4 && std::strcmp(argv[1], "--side") == 0) {
        runOneSide(argv[2], std::atoi(argv[3]));
        return 0;
    }
    std::fprintf(stderr,
                 "%u cores\n\n| case | ours | floor | figure | note |\n|---|---|---|---|---|\n",
                 std::thread::hardware_concurrency());
    if (noise) {
        // The blocking export against itself: how far apart two identical
        // sides come out on this machine, the bench's own resolution.
        compareWithBlocking(tiny, "blocking export again", blockingRun);
        return 0;
    }
    if (hostThread) {
        compareWithBlocking(tiny, "blocking export on a host thread", hostThreadRun);
        return 0;
    }
    if (ratio) compareWithBlocking(tiny, "started and waited for", startedRun);
    if (cancel) cancelLatency(tiny);
    return 0;
}
