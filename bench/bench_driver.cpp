// veldra_bench: runs the library's cases and their floors, interleaved, each
// in a process of its own, and writes the tables to bench/RESULTS.md.
//
//   veldra_bench [--factor F] [--reps R] [--tiny] [--output PATH] [--work DIR]
//
// --factor scales every size (rows, products, megabytes; not the scale
// counts): 0.1 runs in a few minutes on two cores. --tiny is the smoke run
// of the test suite: every case once, at a size that proves only that it
// runs. Times are medians over R runs of each side; peak memory is the
// largest maximum resident set of the runs, read from wait4 per process.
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

namespace {

using Clock = std::chrono::steady_clock;

// A run that takes longer than this is killed and reported as failed.
constexpr int kRunTimeoutSeconds = 900;
constexpr int kPeerStartSeconds = 60;
// Loopback addresses of the bench's peers, away from those of the tests.
constexpr const char* kFirstAddress = "127.90.0.1";

struct Settings {
    double factor = 1.0;
    int reps = 3;
    bool tiny = false;
    std::string output = std::string(VELDRA_SOURCE_DIR) + "/bench/RESULTS.md";
    std::string work;
    std::string casePath = VELDRA_BENCH_CASE_PATH;
    std::string microbenchPath = VELDRA_MICROBENCH_PATH;
};

// ---- child processes --------------------------------------------------

struct RunResult {
    bool ok = false;  // exited with 0 in time
    long peakRssKiB = 0;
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

RunResult runCase(const Settings& settings, std::vector<std::string> args) {
    args.insert(args.begin(), settings.casePath);
    Child child(args, false);
    return child.finish(kRunTimeoutSeconds);
}

// A peer process around one client run; its own figures come in `peer`.
struct PeerRun {
    RunResult client;
    RunResult peer;
};

PeerRun runWithPeer(const Settings& settings, const std::string& peerCase, int scales,
                    const std::vector<std::string>& peerExtra,
                    std::vector<std::string> clientArgs) {
    std::vector<std::string> peerArgs{settings.casePath, peerCase, kFirstAddress,
                                      std::to_string(scales)};
    peerArgs.insert(peerArgs.end(), peerExtra.begin(), peerExtra.end());
    Child peer(peerArgs, true);
    PeerRun run;
    if (!peer.readUntil("ready", kPeerStartSeconds)) {
        std::fprintf(stderr, "bench: the %s did not start\n", peerCase.c_str());
        run.peer = peer.finish(5);
        return run;
    }
    run.client = runCase(settings, std::move(clientArgs));
    peer.closeInput();
    run.peer = peer.finish(60);
    return run;
}

// ---- inputs -----------------------------------------------------------

constexpr int kColumns = 24;

std::string productLine(int number, int priceShift) {
    std::string line = std::to_string(number) + ",Product " + std::to_string(number) + ",1," +
                       std::to_string((number + priceShift) % 900 + 100);
    for (int c = 4; c < kColumns; ++c) line += ",v" + std::to_string(c);
    return line;
}

std::vector<int> shuffledNumbers(int rows, unsigned seed) {
    std::vector<int> numbers(static_cast<std::size_t>(rows));
    std::iota(numbers.begin(), numbers.end(), 100000);
    std::shuffle(numbers.begin(), numbers.end(), std::mt19937(seed));
    return numbers;
}

void writeLines(const fs::path& path, const std::vector<int>& numbers, int priceShift) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    for (int number : numbers) out << productLine(number, priceShift) << '\n';
}

std::string writeAddresses(const fs::path& path, int count) {
    std::ofstream out(path, std::ios::binary);
    int a, b, c, d;
    std::sscanf(kFirstAddress, "%d.%d.%d.%d", &a, &b, &c, &d);
    for (int i = 0; i < count; ++i) {
        int place = d - 1 + i;
        out << a << '.' << b << '.' << c + place / 250 << '.' << place % 250 + 1 << '\n';
    }
    return path.string();
}

// ---- figures ----------------------------------------------------------

double median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

std::string fixed(double value, int decimals) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(decimals) << value;
    return text.str();
}

double mib(long kib) { return static_cast<double>(kib) / 1024.0; }

std::string verdict(bool met) { return met ? "yes" : "**no**"; }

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

int scaled(const Settings& settings, int full, int tiny) {
    return settings.tiny ? tiny : std::max(1, static_cast<int>(full * settings.factor));
}

void progress(const std::string& text) { std::fprintf(stderr, "bench: %s\n", text.c_str()); }

// ---- the tables ---------------------------------------------------------

void importTables(const Settings& settings, Report& report) {
    std::vector<int> sizes{scaled(settings, 10000, 500), scaled(settings, 100000, 1000),
                           scaled(settings, 1000000, 2000)};
    struct Row {
        int rows;
        double fileMiB;
        Side ours, floor;
    };
    std::vector<Row> rows;
    for (int size : sizes) {
        fs::path file =
            fs::path(settings.work) / ("import-" + std::to_string(size)) / "products.csv";
        writeLines(file, shuffledNumbers(size, 42), 0);
        Row row{size, static_cast<double>(fs::file_size(file)) / 1048576.0, {}, {}};
        progress("import, " + std::to_string(size) + " rows");
        for (int r = 0; r < settings.reps; ++r) {
            row.floor.add(runCase(settings, {"import-floor", file.string()}));
            row.ours.add(runCase(settings, {"import", file.string()}));
        }
        rows.push_back(row);
    }

    const Row& big = rows.back();
    report.heading("Import: load, convert and sort against reading and splitting the file");
    report.note("Target: at most 3x the floor's time; peak RSS at most 2.5x the file size.");
    report.header({"rows", "file MiB", "ours s", "floor s", "ratio", "peak RSS MiB (ours)",
                   "RSS / file", "floor peak RSS MiB", "met"});
    for (const Row& row : {big}) {
        double ratio = row.ours.time() / row.floor.time();
        double rssRatio = mib(row.ours.peakRssKiB) / row.fileMiB;
        report.row({std::to_string(row.rows), fixed(row.fileMiB, 1), fixed(row.ours.time(), 3),
                    fixed(row.floor.time(), 3), fixed(ratio, 2), fixed(mib(row.ours.peakRssKiB), 1),
                    fixed(rssRatio, 2), fixed(mib(row.floor.peakRssKiB), 1),
                    verdict(row.ours.ok && ratio <= 3.0 && rssRatio <= 2.5)});
    }
    report.end();

    report.heading("Import: cost per row");
    report.note("Target: flat from the smallest to the largest size (n log n for the sort).");
    report.header({"rows", "ours ns/row", "floor ns/row", "ratio", "ours per row vs smallest"});
    const double first = rows.front().ours.time() / rows.front().rows;
    for (const Row& row : rows) {
        double perRow = row.ours.time() / row.rows;
        report.row({std::to_string(row.rows), fixed(perRow * 1e9, 0),
                    fixed(row.floor.time() / row.rows * 1e9, 0),
                    fixed(row.ours.time() / row.floor.time(), 2), fixed(perRow / first, 2)});
    }
    report.end();
}

void mergeTable(const Settings& settings, Report& report) {
    const int size = scaled(settings, 1000000, 2000);
    const int changed = std::max(1, size / 10);
    fs::path dir = fs::path(settings.work) / "merge";
    std::vector<int> numbers(static_cast<std::size_t>(size));
    std::iota(numbers.begin(), numbers.end(), 100000);
    writeLines(dir / "dll_config_files" / "product_refer.csv", numbers, 0);
    std::vector<int> update = shuffledNumbers(size, 7);
    update.resize(static_cast<std::size_t>(changed));
    writeLines(dir / "update.csv", update, 1);
    const double fileMiB =
        static_cast<double>(fs::file_size(dir / "dll_config_files" / "product_refer.csv")) /
        1048576.0;
    progress("merge, " + std::to_string(changed) + " into " + std::to_string(size));
    Side ours, floor;
    for (int r = 0; r < settings.reps; ++r) {
        floor.add(runCase(settings, {"merge-floor", dir.string(), (dir / "update.csv").string()}));
        ours.add(runCase(settings, {"merge", dir.string(), (dir / "update.csv").string()}));
    }
    report.heading("Merge: a tenth changed, into the reference table, against a plain merge");
    report.note(
        "Target: at most 2x the floor (both read the update and the table, merge, and "
        "rewrite the table).");
    report.header({"table rows", "changed rows", "table MiB", "ours s", "floor s", "ratio",
                   "peak RSS MiB (ours)", "floor peak RSS MiB", "met"});
    double ratio = ours.time() / floor.time();
    report.row({std::to_string(size), std::to_string(changed), fixed(fileMiB, 1),
                fixed(ours.time(), 3), fixed(floor.time(), 3), fixed(ratio, 2),
                fixed(mib(ours.peakRssKiB), 1), fixed(mib(floor.peakRssKiB), 1),
                verdict(ours.ok && ratio <= 2.0)});
    report.end();
}

struct TransferRow {
    Side ours, floor;
    double spreadMs = 0;       // largest over our runs
    double floorSpreadMs = 0;  // largest over the floor's runs
    int reached = 0;           // fewest over our runs
    double frames = 0;
};

TransferRow transferRow(const Settings& settings, const std::string& peer, const std::string& mode,
                        const fs::path& records, int scales) {
    const std::string ips = writeAddresses(
        fs::path(settings.work) / ("ips-" + std::to_string(scales) + ".txt"), scales);
    TransferRow row;
    row.reached = scales;
    for (int r = 0; r < settings.reps; ++r) {
        PeerRun floor = runWithPeer(settings, peer, scales, {},
                                    {"transfer-floor", mode, records.string(), ips});
        floor.client.ok = floor.client.ok && floor.client.number("failed") == 0;
        row.floor.add(floor.client);
        if (peer == "floor-peer") {
            row.floorSpreadMs = std::max(row.floorSpreadMs, floor.peer.number("connect_spread_ms"));
        }
        row.frames = floor.client.number("frames");
        PeerRun ours =
            runWithPeer(settings, peer, scales, {}, {"transfer", mode, records.string(), ips});
        ours.client.ok = ours.client.ok && ours.client.number("failed") == 0;
        row.ours.add(ours.client);
        if (peer == "floor-peer") {
            row.spreadMs = std::max(row.spreadMs, ours.peer.number("connect_spread_ms"));
            row.reached = std::min(row.reached, static_cast<int>(ours.peer.number("reached")));
        }
    }
    return row;
}

void scaleOutTable(const Settings& settings, Report& report) {
    const int products = scaled(settings, 100000, 300);
    fs::path records = fs::path(settings.work) / "scale-out" / "products.csv";
    writeLines(records, shuffledNumbers(products, 3), 0);
    const double fileMiB = static_cast<double>(fs::file_size(records)) / 1048576.0;
    std::vector<int> counts =
        settings.tiny ? std::vector<int>{1, 3} : std::vector<int>{1, 10, 50, 300};
    report.heading("Scale-out: raw transfer to N scales at once");
    report.note("Products: " + std::to_string(products) + " (" + fixed(fileMiB, 1) +
                " MiB file). The floor client sends the same frames to the same peer (the floor "
                "peer) in one thread per scale. Targets: T(N) at most 1.15x the floor; every scale "
                "first connected within 100 ms of the first; client peak RSS at most 2.5x the "
                "file plus 2 MiB per scale.");
    report.header({"N", "frames per scale", "ours s", "floor s", "ratio",
                   "connect spread ms (ours)", "floor's spread ms", "peak RSS MiB (ours)",
                   "RSS limit MiB", "floor peak RSS MiB", "met"});
    for (int n : counts) {
        progress("scale-out to " + std::to_string(n) + " scales");
        TransferRow row = transferRow(settings, "floor-peer", "raw", records, n);
        double ratio = row.ours.time() / row.floor.time();
        double limit = 2.5 * fileMiB + 2.0 * n;
        bool met = row.ours.ok && row.reached == n && ratio <= 1.15 && row.spreadMs <= 100 &&
                   mib(row.ours.peakRssKiB) <= limit;
        report.row({std::to_string(n), fixed(row.frames, 0), fixed(row.ours.time(), 3),
                    fixed(row.floor.time(), 3), fixed(ratio, 2), fixed(row.spreadMs, 1),
                    fixed(row.floorSpreadMs, 1), fixed(mib(row.ours.peakRssKiB), 1),
                    fixed(limit, 1), fixed(mib(row.floor.peakRssKiB), 1), verdict(met)});
        report.failed = report.failed || !row.ours.ok || !row.floor.ok;
    }
    report.end();
}

void perFrameTable(const Settings& settings, Report& report) {
    struct Mode {
        const char* name;
        int products;
    };
    const std::vector<Mode> modes{{"raw", scaled(settings, 100000, 300)},
                                  {"json", scaled(settings, 50000, 100)}};
    report.heading("Per frame: one scale, against the ping-pong floor");
    report.note(
        "Each frame waits for its acknowledgement. Ours: dispatchPlu to one scale; the "
        "floor sends the same frames and reads each acknowledgement with one plain "
        "receive. Against the simulator (frame recording off) and against the floor peer. "
        "Target: at most 1.15x the floor.");
    report.header({"mode", "peer", "products", "frames", "ours us/frame", "floor us/frame", "ratio",
                   "peak RSS MiB (ours)", "met"});
    for (const Mode& mode : modes) {
        fs::path records =
            fs::path(settings.work) / ("per-frame-" + std::string(mode.name)) / "products.csv";
        writeLines(records, shuffledNumbers(mode.products, 5), 0);
        for (const char* peer : {"simulator-peer", "floor-peer"}) {
            progress(std::string("per frame, ") + mode.name + ", " + peer);
            TransferRow row = transferRow(settings, peer, mode.name, records, 1);
            double ratio = row.ours.time() / row.floor.time();
            report.row({mode.name, peer == std::string("floor-peer") ? "floor peer" : "simulator",
                        std::to_string(mode.products), fixed(row.frames, 0),
                        fixed(row.ours.time() / row.frames * 1e6, 1),
                        fixed(row.floor.time() / row.frames * 1e6, 1), fixed(ratio, 2),
                        fixed(mib(row.ours.peakRssKiB), 1), verdict(row.ours.ok && ratio <= 1.15)});
            report.failed = report.failed || !row.ours.ok || !row.floor.ok;
        }
    }
    report.end();
}

void streamTable(const Settings& settings, Report& report) {
    const int records = scaled(settings, 200, 3);
    progress("streamed reply of " + std::to_string(records) + " records");
    Side ours;
    std::vector<double> sleeps;
    std::vector<double> slept;
    for (int r = 0; r < settings.reps; ++r) {
        PeerRun run = runWithPeer(settings, "simulator-peer", 1, {std::to_string(records)},
                                  {"stream", kFirstAddress});
        run.client.ok = run.client.ok && run.client.number("code") == 0;
        ours.add(run.client);
        sleeps.push_back(run.client.number("sleeps_seconds"));
        slept.push_back(run.client.number("slept_seconds"));
    }
    report.heading("Streamed replies against the mandated sleeps");
    report.note(
        "The reader pauses 10 ms after every receive call. Two floors: the sum of the pauses the "
        "protocol mandates, and the time those same sleep calls took on this machine (timer slack "
        "and scheduling make each one overshoot). Target: at most 1.01x the pauses as slept.");
    report.header(
        {"records", "receive calls", "ours s", "mandated s", "ratio", "slept s", "ratio", "met"});
    const double toMandated = ours.time() / median(sleeps);
    const double toSlept = ours.time() / median(slept);
    report.row({std::to_string(records), fixed(ours.runs.back().number("receives"), 0),
                fixed(ours.time(), 3), fixed(median(sleeps), 3), fixed(toMandated, 4),
                fixed(median(slept), 3), fixed(toSlept, 4), verdict(ours.ok && toSlept <= 1.01)});
    report.end();
    report.failed = report.failed || !ours.ok;
}

// The examples' layout (22 columns, a header line), as SendPluFile reads it.
void writeJobFile(const fs::path& path, double megabytes) {
    std::ofstream out(path, std::ios::binary);
    out << "PLU,ItemCode,Name,Price,Unit,Type,Tare,ShelfLife,UseBy,Department,Group,Label,Barcode,"
           "PackWeight,OfferPrice,VAT,Origin,Ingredients,Storage,Message,Packed,Batch\n";
    const auto limit = static_cast<std::uintmax_t>(megabytes * 1048576.0);
    std::uintmax_t written = 0;
    for (int plu = 1; written < limit; ++plu) {
        std::string line = std::to_string(plu) + "," + std::to_string(500000 + plu) +
                           ",Smoked Mackerel " + std::to_string(plu) +
                           ",1.69,100g,W,0.010,7,10,Fish,42,3,7,,,7.0,Germany,Mackerel; salt; "
                           "smoke,chill,,,\n";
        out << line;
        written += line.size();
    }
}

void addressSpaceTable(const Settings& settings, Report& report) {
    const double megabytes = settings.tiny ? 1.0 : 200.0 * settings.factor;
    const int scales = settings.tiny ? 2 : 16;
    const int limitMiB = 2048;
    fs::path dir = fs::path(settings.work) / "address-space";
    fs::remove_all(dir);
    fs::create_directories(dir / "log_files");
    fs::copy(fs::path(VELDRA_SOURCE_DIR) / "examples" / "dll_config_files",
             dir / "dll_config_files");
    writeJobFile(dir / "products.csv", megabytes);
    writeAddresses(dir / "scales.txt", scales);
    const double fileMiB = static_cast<double>(fs::file_size(dir / "products.csv")) / 1048576.0;
    progress("SendPluFile, " + fixed(fileMiB, 0) + " MiB to " + std::to_string(scales) +
             " scales under a " + std::to_string(limitMiB) + " MiB address space");
    PeerRun run = runWithPeer(settings, "floor-peer", scales, {},
                              {"plu-job", dir.string(), std::to_string(limitMiB)});

    std::string outcome = "no log";
    int ok = 0, listed = 0;
    const std::string log = run.client.text("log");
    std::ifstream in(dir / "log_files" / log);
    Json::Value document;
    if (!log.empty() && in && Json::Reader().parse(in, document)) {
        outcome = document["status_message"].asString();
        for (const Json::Value& element : document["download_status"]) {
            ++listed;
            ok += element["ok"].asBool() ? 1 : 0;
        }
    }
    const int reached = static_cast<int>(run.peer.number("reached"));
    const std::string space =
        run.client.number("address_space_limited") != 0 ? std::to_string(limitMiB) : "unlimited";
    // Truthful: the log says what the scales saw, whatever that was.
    const bool truthful = (outcome == "OK") == (ok == scales && reached == scales);
    report.heading("The 32-bit DLL's address space: SendPluFile under ulimit -v");
    report.note("The Linux build with RLIMIT_AS at " + std::to_string(limitMiB) +
                " MiB stands in for the 32-bit DLL's 2 GiB; the scales are the floor peer.");
    report.header({"file MiB", "scales", "address space MiB", "s", "peak RSS MiB", "log outcome",
                   "scales ok in log", "scales reached", "met"});
    report.row({fixed(fileMiB, 1), std::to_string(scales), space,
                fixed(run.client.number("seconds"), 2), fixed(mib(run.client.peakRssKiB), 1),
                outcome, std::to_string(ok) + "/" + std::to_string(listed), std::to_string(reached),
                verdict(run.client.ok && outcome == "OK" && truthful)});
    report.end();
    report.failed = report.failed || !run.client.ok || !truthful;
}

// The Google Benchmark cases (veldra_microbench): each figure by name, from
// its JSON output; empty when the program failed.
std::map<std::string, Json::Value> microbenchFigures(const Settings& settings,
                                                     const std::string& filter) {
    const fs::path out = fs::path(settings.work) / "microbench.json";
    const std::string command = settings.microbenchPath + " --benchmark_filter='" + filter +
                                "' --benchmark_out_format=json --benchmark_out=" + out.string() +
                                (settings.tiny ? " --benchmark_min_time=0.01" : "") +
                                " >/dev/null 2>&1";
    std::map<std::string, Json::Value> figures;
    if (std::system(command.c_str()) != 0) return figures;
    std::ifstream in(out, std::ios::binary);
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    if (!Json::parseFromStream(builder, in, &root, &errors)) return figures;
    for (const Json::Value& run : root["benchmarks"]) figures[run["name"].asString()] = run;
    return figures;
}

void progressTable(const Settings& settings, Report& report) {
    progress("the progress report per acknowledged frame");
    const auto figures = microbenchFigures(settings, "^Progress");
    report.heading("Progress report per acknowledged frame, without and with a host callback");
    report.note(
        "Target: without a callback, nothing a frame would notice; the floor is one acquire "
        "load of the callback's slot. A frame's round trip to a scale takes tens of "
        "microseconds.");
    report.header({"case", "ns per frame", "floor ns", "ratio"});
    const auto nanoseconds = [&figures](const std::string& name) {
        const auto found = figures.find(name);
        return found == figures.end() ? -1.0 : found->second["real_time"].asDouble();
    };
    const double floor = nanoseconds("ProgressFloorAtomicLoad");
    for (const char* name : {"ProgressUnset", "ProgressWithCallback"}) {
        const double ours = nanoseconds(name);
        if (ours < 0 || floor <= 0) {
            report.failed = true;
            report.row({name, "failed", "", ""});
            continue;
        }
        report.row({name, fixed(ours, 2), fixed(floor, 2), fixed(ours / floor, 1)});
    }
    report.end();
}

void pageTable(const Settings& settings, Report& report) {
    if (settings.tiny) return;  // each case is ten 100k-product transfers
    progress("a transfer with the simulator's page polling");
    const auto figures = microbenchFigures(settings, "^RawTransferWithPagePolling");
    report.heading("A 100k-product raw transfer with the simulator's live page polling");
    report.note(
        "Target: within 1.05x of the same transfer without the page (interleaved, ten of "
        "each); the second row has a search typed, so each products request walks every "
        "product.");
    report.header({"case", "with ms", "without ms", "ratio", "met"});
    for (const char* name : {"RawTransferWithPagePolling/100000/0/iterations:10/real_time",
                             "RawTransferWithPagePolling/100000/1/iterations:10/real_time"}) {
        const auto found = figures.find(name);
        if (found == figures.end()) {
            report.failed = true;
            report.row({name, "failed", "", "", ""});
            continue;
        }
        const double ratio = found->second["ratio"].asDouble();
        report.row({name, fixed(found->second["with_ms"].asDouble(), 0),
                    fixed(found->second["without_ms"].asDouble(), 0), fixed(ratio, 3),
                    verdict(ratio <= 1.05)});
    }
    report.end();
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
                     "[--tiny] [--output PATH] [--work DIR]\n",
                     error.what());
        return 64;
    }
    fs::create_directories(settings.work);
    Report report;
    const auto started = Clock::now();
    scaleOutTable(settings, report);
    perFrameTable(settings, report);
    streamTable(settings, report);
    importTables(settings, report);
    mergeTable(settings, report);
    addressSpaceTable(settings, report);
    progressTable(settings, report);
    pageTable(settings, report);
    const double minutes = std::chrono::duration<double>(Clock::now() - started).count() / 60.0;

    std::ostringstream file;
    file << "# Bench results\n\n"
         << "Generated by `./run bench` (bench/bench_driver.cpp); do not edit by hand.\n\n"
         << "Cores: " << cores()
         << ". Size factor: " << (settings.tiny ? "tiny" : fixed(settings.factor, 2))
         << ". Runs per side: " << settings.reps << ", interleaved (floor, ours, floor, ours...); "
         << "times are medians, peak RSS the largest of the runs (wait4 of each run's process). "
         << "The whole bench took " << fixed(minutes, 1) << " minutes.\n"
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
