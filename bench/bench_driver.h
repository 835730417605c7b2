// The bench driver's parts: running the cases as child processes
// (bench_driver.cpp) and writing their tables (bench_tables.cpp).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iomanip>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace veldra::bench::driver {

using Clock = std::chrono::steady_clock;

// A run that takes longer than this is killed and reported as failed.
constexpr int kRunTimeoutSeconds = 900;
constexpr int kPeerStartSeconds = 60;
// The first loopback address of the bench's peers: 127.N.0.1, N from 90 to
// 189 chosen by this driver's process id, so that two benches run at once
// on one machine each talk to their own peers.
std::string firstAddress();

struct Settings {
    double factor = 1.0;
    int reps = 3;
    bool tiny = false;
    std::string output = std::string(VELDRA_SOURCE_DIR) + "/bench/RESULTS.md";
    std::string work;
    std::string casePath = VELDRA_BENCH_CASE_PATH;
    std::string toolPath = VELDRA_TOOL_PATH;
    std::string microbenchPath = VELDRA_MICROBENCH_PATH;
    // The Windows build's programs (VELDRADLL1.dll, veldra_wine_bench.exe).
    std::string windowsBin = std::string(VELDRA_SOURCE_DIR) + "/build/windows-i686/bin";
    std::string only;  // one table's name, or empty for all
};

// ---- child processes --------------------------------------------------

struct RunResult {
    bool ok = false;  // exited with 0 in time
    long peakRssKiB = 0;
    double wallSeconds = 0;  // the whole process, start to exit
    std::map<std::string, std::string> values;

    double number(const std::string& key) const {
        auto found = values.find(key);
        return found == values.end() ? 0.0 : std::stod(found->second);
    }
    std::string text(const std::string& key) const {
        auto found = values.find(key);
        return found == values.end() ? std::string() : found->second;
    }
};

// Runs a program to its end (or kills it after kRunTimeoutSeconds): its
// "bench:" lines, peak memory and wall time.
RunResult runProgram(const std::vector<std::string>& args);
// One case of veldra_bench_case.
RunResult runCase(const Settings& settings, std::vector<std::string> args);

// A peer process around one client run; its own figures come in `peer`.
struct PeerRun {
    RunResult client;
    RunResult peer;
};
PeerRun runWithPeer(const Settings& settings, const std::string& peerCase, int scales,
                    const std::vector<std::string>& peerExtra, std::vector<std::string> clientArgs);
// The same around any program (its whole command line in `command`).
PeerRun runProgramWithPeer(const Settings& settings, const std::string& peerCase, int scales,
                           const std::vector<std::string>& peerExtra,
                           const std::vector<std::string>& command);

// ---- figures ----------------------------------------------------------

inline double median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

inline std::string fixed(double value, int decimals) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(decimals) << value;
    return text.str();
}

inline double mib(long kib) { return static_cast<double>(kib) / 1024.0; }

inline std::string verdict(bool met) { return met ? "yes" : "**no**"; }

struct Side {
    std::vector<double> seconds;
    long peakRssKiB = 0;
    bool ok = true;
    std::vector<RunResult> runs;

    void add(const RunResult& run) {
        ok = ok && run.ok;
        seconds.push_back(run.number("seconds"));
        peakRssKiB = std::max(peakRssKiB, run.peakRssKiB);
        runs.push_back(run);
    }
    double time() const { return median(seconds); }
};

class Report {
public:
    void heading(const std::string& text) { out_ << "\n## " << text << "\n\n"; }
    void note(const std::string& text) { out_ << text << "\n\n"; }
    void row(const std::vector<std::string>& cells) {
        out_ << '|';
        for (const std::string& cell : cells) out_ << ' ' << cell << " |";
        out_ << '\n';
    }
    void header(const std::vector<std::string>& cells) {
        row(cells);
        row(std::vector<std::string>(cells.size(), "---"));
    }
    void end() { out_ << '\n'; }
    std::string text() const { return out_.str(); }
    bool failed = false;

private:
    std::ostringstream out_;
};

inline int scaled(const Settings& settings, int full, int tiny) {
    return settings.tiny ? tiny : std::max(1, static_cast<int>(full * settings.factor));
}

inline void progress(const std::string& text) { std::fprintf(stderr, "bench: %s\n", text.c_str()); }

// The tables, in the order RESULTS.md gives them (bench_tables.cpp).
void scaleOutTable(const Settings& settings, Report& report);
void perFrameTable(const Settings& settings, Report& report);
void wineTable(const Settings& settings, Report& report);
void streamTable(const Settings& settings, Report& report);
void reportTable(const Settings& settings, Report& report);
void importTables(const Settings& settings, Report& report);
void mergeTable(const Settings& settings, Report& report);
void addressSpaceTable(const Settings& settings, Report& report);
void progressTable(const Settings& settings, Report& report);
void pageTable(const Settings& settings, Report& report);
// What the profiles show (no measurement of its own).
void profileNote(Report& report);

}  // namespace veldra::bench::driver
