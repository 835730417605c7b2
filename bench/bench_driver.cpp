// veldra_bench: runs the library's cases and their floors, interleaved, each
// in a process of its own, and writes the tables to bench/RESULTS.md.
//
//   veldra_bench [--factor F] [--reps R] [--tiny] [--output PATH] [--work DIR]
//                [--windows BIN_DIR] [--only TABLE]
//
// --factor scales every size (rows, products, megabytes; not the scale
// counts): 0.1 runs in a few minutes on two cores. --tiny is the smoke run
// of the test suite: every case once, at a size that proves only that it
// runs. Times are medians over R runs of each side; peak memory is the
// largest maximum resident set of the runs, read from wait4 per process.
// --windows names the Windows build's bin directory (default
// build/windows-i686/bin): with it and wine, the DLL is measured too.
// --only runs one table (scale-out, per-frame, wine, stream, report, import, merge,
// address-space, progress, page), for a look at one change.
#include <fcntl.h>
#include <json/json.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <map>
#include <numeric>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

#include "bench_driver.h"

namespace veldra::bench::driver {

namespace {

class Child {
public:
    Child(const std::vector<std::string>& argv, bool withInput) {
        int out[2];
        int in[2] = {-1, -1};
        if (pipe(out) != 0 || (withInput && pipe(in) != 0)) throw std::runtime_error("pipe failed");
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            dup2(out[1], 1);
            if (withInput)
                dup2(in[0], 0);
            else {
                int null = open("/dev/null", O_RDONLY);
                dup2(null, 0);
            }
            for (int fd : {out[0], out[1], in[0], in[1]})
                if (fd > 2) close(fd);
            std::vector<char*> args;
            for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        close(out[1]);
        out_ = out[0];
        if (withInput) {
            close(in[0]);
            in_ = in[1];
        }
    }
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
        if (in_ >= 0) close(in_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Reads "bench: key=value" lines until `key` came, the output ended or
    // the time ran out. False unless the key came.
    bool readUntil(const std::string& key, int seconds) {
        const auto deadline = Clock::now() + std::chrono::seconds(seconds);
        while (Clock::now() < deadline) {
            if (values_.count(key) != 0) return true;
            if (!readSome(deadline)) break;
        }
        return values_.count(key) != 0;
    }

    void closeInput() {
        if (in_ >= 0) close(in_);
        in_ = -1;
    }

    RunResult finish(int seconds) {
        const auto deadline = Clock::now() + std::chrono::seconds(seconds);
        while (Clock::now() < deadline && readSome(deadline)) {
        }
        RunResult result;
        int status = 0;
        rusage usage{};
        if (Clock::now() >= deadline) kill(pid_, SIGKILL);
        if (wait4(pid_, &status, 0, &usage) == pid_) {
            result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
            result.peakRssKiB = usage.ru_maxrss;
        }
        pid_ = -1;
        result.values = values_;
        return result;
    }

private:
    // False at the end of the output or of the time.
    bool readSome(Clock::time_point deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd ready{out_, POLLIN, 0};
        if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) return false;
        char buffer[65536];
        ssize_t got = read(out_, buffer, sizeof buffer);
        if (got <= 0) return false;
        pending_.append(buffer, static_cast<std::size_t>(got));
        std::size_t end;
        while ((end = pending_.find('\n')) != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            // Windows programs end their lines with CR LF.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::size_t at = line.find("bench: ");
            std::size_t equals = line.find('=', at == std::string::npos ? 0 : at);
            if (at != std::string::npos && equals != std::string::npos) {
                values_[line.substr(at + 7, equals - at - 7)] = line.substr(equals + 1);
            }
        }
        return true;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int in_ = -1;
    std::string pending_;
    std::map<std::string, std::string> values_;
};

}  // namespace

RunResult runProgram(const std::vector<std::string>& args) {
    const auto started = Clock::now();
    Child child(args, false);
    RunResult result = child.finish(kRunTimeoutSeconds);
    result.wallSeconds = std::chrono::duration<double>(Clock::now() - started).count();
    return result;
}

RunResult runCase(const Settings& settings, std::vector<std::string> args) {
    args.insert(args.begin(), settings.casePath);
    return runProgram(args);
}

std::string firstAddress() { return "127." + std::to_string(90 + getpid() % 100) + ".0.1"; }

PeerRun runWithPeer(const Settings& settings, const std::string& peerCase, int scales,
                    const std::vector<std::string>& peerExtra,
                    std::vector<std::string> clientArgs) {
    clientArgs.insert(clientArgs.begin(), settings.casePath);
    return runProgramWithPeer(settings, peerCase, scales, peerExtra, clientArgs);
}

PeerRun runProgramWithPeer(const Settings& settings, const std::string& peerCase, int scales,
                           const std::vector<std::string>& peerExtra,
                           const std::vector<std::string>& command) {
    std::vector<std::string> peerArgs{settings.casePath, peerCase, firstAddress(),
                                      std::to_string(scales)};
    peerArgs.insert(peerArgs.end(), peerExtra.begin(), peerExtra.end());
    Child peer(peerArgs, true);
    PeerRun run;
    if (!peer.readUntil("ready", kPeerStartSeconds)) {
        std::fprintf(stderr, "bench: the %s did not start\n", peerCase.c_str());
        run.peer = peer.finish(5);
        return run;
    }
    run.client = runProgram(command);
    peer.closeInput();
    run.peer = peer.finish(60);
    return run;
}

}  // namespace veldra::bench::driver

namespace {

using namespace veldra::bench::driver;

// The system's load averages over 1, 5 and 15 minutes, as /proc/loadavg
// gives them ("unknown" without it): how busy the machine was around a run.
std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    if (!(in >> one >> five >> fifteen)) return "unknown";
    return one + ", " + five + ", " + fifteen;
}

int cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
    return static_cast<int>(std::thread::hardware_concurrency());
}

Settings parse(int argc, char** argv) {
    Settings settings;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::invalid_argument(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--factor")
            settings.factor = std::stod(value());
        else if (arg == "--reps")
            settings.reps = std::max(1, std::stoi(value()));
        else if (arg == "--tiny")
            settings.tiny = true;
        else if (arg == "--output")
            settings.output = value();
        else if (arg == "--work")
            settings.work = value();
        else if (arg == "--windows")
            settings.windowsBin = value();
        else if (arg == "--only")
            settings.only = value();
        else
            throw std::invalid_argument("unknown option " + arg);
    }
    if (settings.tiny) settings.reps = 1;
    if (settings.work.empty()) {
        settings.work =
            (fs::temp_directory_path() / ("veldra-bench-" + std::to_string(getpid()))).string();
    }
    return settings;
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    try {
        settings = parse(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr,
                     "veldra_bench: %s\nusage: veldra_bench [--factor F] [--reps R] "
                     "[--tiny] [--output PATH] [--work DIR] [--windows BIN_DIR] [--only TABLE]\n",
                     error.what());
        return 64;
    }
    fs::create_directories(settings.work);
    Report report;
    const std::string loadBefore = loadAverage();
    const auto started = Clock::now();
    const std::pair<const char*, void (*)(const Settings&, Report&)> tables[] = {
        {"scale-out", scaleOutTable}, {"per-frame", perFrameTable},
        {"wine", wineTable},          {"stream", streamTable},
        {"report", reportTable},      {"import", importTables},
        {"merge", mergeTable},        {"address-space", addressSpaceTable},
        {"progress", progressTable},  {"page", pageTable},
    };
    for (const auto& [name, table] : tables) {
        if (settings.only.empty() || settings.only == name) table(settings, report);
    }
    if (settings.only.empty()) profileNote(report);
    const double minutes = std::chrono::duration<double>(Clock::now() - started).count() / 60.0;

    std::ostringstream file;
    file << "# Bench results\n\n"
         << "Generated by `./run bench` (bench/bench_driver.cpp); do not edit by hand.\n\n"
         << "Cores: " << cores()
         << ". Size factor: " << (settings.tiny ? "tiny" : fixed(settings.factor, 2))
         << ". Runs per side: " << settings.reps << ", interleaved (floor, ours, floor, ours...); "
         << "times are medians, peak RSS the largest of the runs (wait4 of each run's process). "
         << "The whole bench took " << fixed(minutes, 1) << " minutes. Load average (1, 5, 15 "
         << "minutes) before: " << loadBefore << "; after: " << loadAverage()
         << " (other programs on the machine take cores from both sides alike).\n"
         << report.text();
    fs::remove_all(settings.work);
    std::ofstream out(settings.output, std::ios::binary | std::ios::trunc);
    out << file.str();
    std::printf("%s", file.str().c_str());
    if (report.failed) {
        std::fprintf(stderr, "veldra_bench: some runs failed (see the tables)\n");
        return 1;
    }
    return 0;
}
