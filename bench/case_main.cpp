// veldra_bench_case NAME ARGS...: runs one bench case (bench_case.h).
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <sstream>

#include "bench_case.h"

namespace veldra::bench {

// The closing flush gets the line out even if the process later dies without a normal exit.
void report(const std::string& key, const std::string& value) {
    std::fflush(stdout);
    std::printf("bench: %s=%s\n", key.c_str(), value.c_str());
    std::fflush(stdout);
}

// Nine significant digits instead of the stream's default six, which would cut 1234.56789 to
// 1234.57.
void report(const std::string& key, double value) {
    std::ostringstream text;
    text.precision(9);
    text << value;
    report(key, text.str());
}

std::string nthAddress(const std::string& first, int index) {
    int a = 127, b = 0, c = 0, d = 0;
    if (std::sscanf(first.c_str(), "%d.%d.%d.%d", &a, &b, &c, &d) != 4) return first;
    int place = (d - 1) + index;
    c += place / 250;
    d = place % 250 + 1;
    b += c / 256;
    c %= 256;
    return std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c) + "." +
           std::to_string(d);
}

// Lifts the soft limit to the hard one, which needs no privilege; transferFloor calls it before
// opening one socket per scale. A failure is ignored and leaves the old limit.
void raiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

namespace {

// Nothing but the process itself: its peak RSS is what the loaded libraries
// and the runtime cost before any work.
int idle(const Args&) { return 0; }

struct NamedCase {
    const char* name;
    int (*run)(const Args&);
};

constexpr NamedCase kCases[] = {
    {"import-floor", importFloor},
    {"import", importOurs},
    {"merge-floor", mergeFloor},
    {"merge", mergeOurs},
    {"transfer", transferOurs},
    {"transfer-floor", transferFloor},
    {"stream", streamOurs},
    {"stream-floor", streamFloor},
    {"plu-job", pluJob},
    {"floor-peer", floorPeer},
    {"simulator-peer", simulatorPeer},
    {"job-frames", jobFrames},
    {"report", reportOurs},
    {"report-floor", reportFloor},
    {"idle", idle},
};

}  // namespace
}  // namespace veldra::bench

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: veldra_bench_case NAME ARGS...\n");
        return 64;
    }
    // The argc check above keeps this range valid; with a name alone it is empty.
    veldra::bench::Args args(argv + 2, argv + argc);
    for (const auto& entry : veldra::bench::kCases) {
        if (std::strcmp(entry.name, argv[1]) == 0) {
            try {
                // A case that reads a missing argument with args.at() throws std::out_of_range,
                // which ends here as status 1; 64 means wrong usage.
                return entry.run(args);
            } catch (const std::exception& error) {
                std::fprintf(stderr, "%s: %s\n", argv[1], error.what());
                return 1;
            }
        }
    }
    std::fprintf(stderr, "veldra_bench_case: no case %s\n", argv[1]);
    return 64;
}
