// Allocation-failure torture of every job export: each job runs in a child
// process against simulated scales served by this process, once with every
// allocation succeeding (the reference run) and then with allocation 1, 2,
// 3, ... failing, until the job no longer reaches the failing allocation.
// Every run must end by itself within a bound, return from the export, and
// leave only whole and truthful results: a job log that is absent or one
// document that the scales bear out, a reference table with its old or its
// new content, a report file absent or whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "VELDRADLL1.h"
#include "allocation_failure.h"
#include "scalesim/scalesim.h"
#include "support/job_run.h"
#include "support/simulated_scales.h"
#include "support/workdir.h"

namespace veldra::test {
namespace {

namespace fs = std::filesystem;

// A run that takes longer than this is a hang: a healthy small job against
// local scales takes milliseconds, and no step may wait out a scale's
// time-outs because of a failed allocation in the library.
constexpr std::chrono::seconds kRunBound{30};
// A sweep that does not end by this allocation number has lost its way.
constexpr long kMaxAllocationNumber = 2000000;

const char kIpListFile[] = "ips.txt";
const char kProductFile[] = "products.csv";
const char kPreKeyFile[] = "prekeys.json";
const char kFormatFile[] = "format.txt";
const char kReferenceTable[] = "dll_config_files/product_refer.csv";
const char kReportDirectory[] = "report_data";
const char kOutOfMemoryText[] = "{\"error\": \"Exception: std::bad_alloc\"}";

// The inputs of one sweep: how many rows, keys and scales a job gets.
struct Size {
    const char* name;
    int products;
    int scales;
    // Whether the C runtime's malloc fails in turn too (where it can).
    bool countMalloc;
};

// What a child run leaves for the parent to check.
struct RunOutcome {
    bool exitedNormally = false;
    bool hung = false;
    bool returned = false;  // the export came back to its caller
    long allocations = 0;
    torture::FailedAllocation failed = torture::FailedAllocation::kNone;
    bool nullBuffer = false;
    std::string returnedText;
    std::string stdoutText;
};

// One job export and the files it needs.
struct TortureJob {
    const char* name;
    const char* dataFile;  // "plu_file_path" of its log; empty when it has none
    bool allScales;        // false: the job asks only the first scale
    std::function<char*()> call;
};

// What a scale holds after a job, the parts the jobs change, as one text.
std::string contentOf(const sim::ScaleState& state) {
    std::ostringstream content;
    const auto field = [&content](const std::string& text) {
        content << text.size() << ':' << text << ';';
    };
    for (const auto& [number, product] : state.products) {
        content << "product " << number << ' ';
        content << (product.json ? "json " : "raw ");
        field(product.text);
    }
    for (const auto& [key, plu] : state.presetKeys) {
        content << "key ";
        field(key);
        field(plu);
    }
    for (const auto& [number, body] : state.labelFormats) {
        content << "format ";
        field(number);
        field(body);
    }
    for (const std::string& plu : state.deletedPlus) {
        content << "deleted ";
        field(plu);
    }
    return content.str();
}

bool readExactly(int fd, void* data, std::size_t size) {
    char* bytes = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t got = ::read(fd, bytes, size);
        if (got <= 0) return false;
        bytes += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

void writeAll(int fd, const void* data, std::size_t size);

void sendText(int fd, const std::string& text) {
    const std::size_t size = text.size();
    writeAll(fd, &size, sizeof size);
    writeAll(fd, text.data(), size);
}

std::string receiveText(int fd) {
    std::size_t size = 0;
    if (!readExactly(fd, &size, sizeof size)) return {};
    std::string text(size, '\0');
    if (!readExactly(fd, text.data(), size)) return {};
    return text;
}

// The simulated scales, served by a process of their own: the test process
// then has no thread of its own when it forks a job's child (a fork while
// another thread holds a lock, the sanitizers' own included, can leave the
// child stuck). Driven by commands over a pipe.
class ScaleProcess {
public:
    explicit ScaleProcess(int scales) {
        int commands[2];
        int answers[2];
        if (::pipe(commands) != 0 || ::pipe(answers) != 0) throw std::runtime_error("pipe");
        std::fflush(stdout);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(commands[1]);
            ::close(answers[0]);
            serve(scales, commands[0], answers[1]);
        }
        ::close(commands[0]);
        ::close(answers[1]);
        toScales_ = commands[1];
        fromScales_ = answers[0];
        std::istringstream list(receiveText(fromScales_));
        for (std::string ip; list >> ip;) addresses_.push_back(ip);
    }
    ~ScaleProcess() {
        ::close(toScales_);  // the server ends at the end of its commands
        ::close(fromScales_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    ScaleProcess(const ScaleProcess&) = delete;
    ScaleProcess& operator=(const ScaleProcess&) = delete;

    const std::vector<std::string>& addresses() const { return addresses_; }
    // Forgets what every scale holds.
    void clear() { ask("clear"); }
    // Waits until every connection so far is closed; false after 10 s.
    bool settle() { return ask("settle") == "ok"; }
    std::string content(const std::string& ip) { return ask("content " + ip); }

private:
    std::string ask(const std::string& command) {
        sendText(toScales_, command);
        return receiveText(fromScales_);
    }

    [[noreturn]] static void serve(int scales, int commands, int answers) {
        try {
            test::CheckedSimulator simulator;
            std::string list;
            for (int i = 0; i < scales; ++i) list += simulator.addScale() + " ";
            sendText(answers, list);
            for (;;) {
                std::size_t size = 0;
                if (!readExactly(commands, &size, sizeof size)) break;
                std::string command(size, '\0');
                if (!readExactly(commands, command.data(), size)) break;
                std::string answer = "ok";
                if (command == "clear") {
                    for (const std::string& ip : simulator.addresses()) simulator.clear(ip);
                } else if (command == "settle") {
                    for (const std::string& ip : simulator.addresses()) {
                        const int connections = simulator.state(ip).connections;
                        if (!simulator.waitForConnectionsClosed(ip, connections, 10000)) {
                            answer = "timeout";
                        }
                    }
                } else if (command.rfind("content ", 0) == 0) {
                    answer = contentOf(simulator.state(command.substr(8)));
                }
                sendText(answers, answer);
            }
        } catch (const std::exception& error) {
            std::fprintf(stderr, "the scale process failed: %s\n", error.what());
            _exit(1);
        }
        _exit(0);
    }

    pid_t pid_ = -1;
    int toScales_ = -1;
    int fromScales_ = -1;
    std::vector<std::string> addresses_;
};

std::string productRow(int i) {
    std::ostringstream row;
    row << (100 + i) << "," << (500100 + i) << ",Product " << i << "," << (i % 9) + 1
        << ".49,kg,W,0.010,7,10,Deli,12,3,7,,,7.0,Spain,Salt; water,chill,,,";
    return row.str();
}

std::string productFile(int rows) {
    std::string text =
        "PLU,ItemCode,Name,Price,Unit,Type,Tare,ShelfLife,UseBy,Department,Group,Label,Barcode,"
        "PackWeight,OfferPrice,VAT,Origin,Ingredients,Storage,Message,Packed,Batch\n";
    for (int i = 0; i < rows; ++i) text += productRow(i) + "\n";
    return text;
}

std::string preKeyFile(int keys) {
    std::string text = "{\"mapping\":[";
    for (int i = 0; i < keys; ++i) {
        if (i > 0) text += ",";
        text += "{\"presetkey\":\"" + std::to_string(i + 1) + "\",\"plu_num\":\"" +
                std::to_string(1000 + i) + "\"}";
    }
    return text + "]}";
}

// Stored before each run; the merge either leaves it or replaces it whole.
std::string oldReferenceTable() { return "7,500007,Old product,2.00\n300,500300,Kept,1.00\n"; }

void enableMerge() {
    const std::string path = "dll_config_files/product_mapping.json";
    std::string mapping = readFile(path);
    const std::string off = "\"import_file_merge\": false";
    const std::size_t at = mapping.find(off);
    ASSERT_NE(at, std::string::npos);
    mapping.replace(at, off.size(), "\"import_file_merge\": true");
    writeFile(path, mapping);
}

std::vector<std::string> directoryListing(const std::string& directory) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(directory, ignored)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The report files the job wrote, by name, with their content.
std::map<std::string, std::string> reportFiles() {
    std::map<std::string, std::string> files;
    for (const std::string& name : directoryListing(kReportDirectory)) {
        files[name] = readFile(std::string(kReportDirectory) + "/" + name);
    }
    return files;
}

void writeAll(int fd, const void* data, std::size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written <= 0) _exit(3);
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
}

// The child's side: run the export with allocation `n` failing (0: none),
// then report to the parent through `fd`. Nothing after the export may
// allocate before the counting stops.
[[noreturn]] void runChild(const TortureJob& job, long n, bool countMalloc, int fd) {
    if (std::freopen("child_stdout.txt", "w", stdout) == nullptr) _exit(2);
    if (std::freopen("child_stderr.txt", "w", stderr) == nullptr) _exit(2);
    torture::failAllocation(n, countMalloc);
    char* buffer = job.call();
    const long allocations = torture::disarmAllocationFailure();
    writeAll(fd, &allocations, sizeof allocations);
    const char failed = static_cast<char>(torture::failedAllocation());
    writeAll(fd, &failed, 1);
    const char isNull = buffer == nullptr ? 1 : 0;
    writeAll(fd, &isNull, 1);
    if (buffer != nullptr) writeAll(fd, buffer, std::strlen(buffer));
    std::fflush(stdout);
    ::close(fd);
    _exit(0);
}

RunOutcome runInChild(const TortureJob& job, long n, bool countMalloc) {
    RunOutcome outcome;
    int fds[2];
    if (::pipe(fds) != 0) {
        ADD_FAILURE() << "pipe";
        return outcome;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        runChild(job, n, countMalloc, fds[1]);
    }
    ::close(fds[1]);
    std::string received;
    const auto deadline = std::chrono::steady_clock::now() + kRunBound;
    for (;;) {
        if (std::chrono::steady_clock::now() > deadline) {
            outcome.hung = true;
            ::kill(child, SIGKILL);
            break;
        }
        pollfd wanted{fds[0], POLLIN, 0};
        if (::poll(&wanted, 1, 100) <= 0) continue;
        char chunk[4096];
        const ssize_t got = ::read(fds[0], chunk, sizeof chunk);
        if (got <= 0) break;
        received.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    outcome.exitedNormally = !outcome.hung && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (received.size() > sizeof(long) + 1) {
        outcome.returned = true;
        std::memcpy(&outcome.allocations, received.data(), sizeof(long));
        outcome.failed = static_cast<torture::FailedAllocation>(received[sizeof(long)]);
        outcome.nullBuffer = received[sizeof(long) + 1] == 1;
        outcome.returnedText = received.substr(sizeof(long) + 2);
    }
    outcome.stdoutText = readFile("child_stdout.txt");
    return outcome;
}

// What the reference run produced, against which every other run is held.
struct Reference {
    std::map<std::string, std::string> scales;
    std::string returnedText;  // the transaction text (log names differ per second)
    std::string referenceTable;
    std::map<std::string, std::string> reports;
    std::vector<std::string> configFiles;
};

class TortureTest : public ::testing::TestWithParam<std::tuple<Size, int>> {
protected:
    void SetUp() override {
        const Size& size = std::get<0>(GetParam());
        scales = std::make_unique<ScaleProcess>(size.scales);
        ips = scales->addresses();
        ASSERT_EQ(ips.size(), static_cast<std::size_t>(size.scales));
        std::string list;
        for (const std::string& ip : ips) list += ip + "\n";
        writeFile(kIpListFile, list);
        copyExampleConfig();
        enableMerge();
        writeFile(kProductFile, productFile(size.products));
        writeFile(kPreKeyFile, preKeyFile(size.products));
        writeFile(kFormatFile, "LABEL 60 40\nTEXT 5 5 NAME\nBARCODE 5 20 EAN13\n");
        writeFile(kReferenceTable, oldReferenceTable());
        initialConfigFiles = directoryListing("dll_config_files");
    }

    // Back to the state before any run: no logs, no report files, the old
    // reference table, scales that hold nothing.
    void resetWorld() {
        for (const std::string& name : directoryListing("log_files")) {
            fs::remove(fs::path("log_files") / name);
        }
        fs::remove_all(kReportDirectory);
        writeFile(kReferenceTable, oldReferenceTable());
        scales->clear();
    }

    // Waits until every connection of the finished run is closed, so that
    // no late frame of it lands in the next run's state.
    void settleScales() { EXPECT_TRUE(scales->settle()); }

    std::vector<std::string> contactedScales(const TortureJob& job) const {
        if (job.allScales) return ips;
        return {ips.front()};
    }

    Reference takeReference(const TortureJob& job, const RunOutcome& run) {
        Reference reference;
        for (const std::string& ip : ips) reference.scales[ip] = scales->content(ip);
        reference.returnedText = run.returnedText;
        reference.referenceTable = readFile(kReferenceTable);
        reference.reports = reportFiles();
        reference.configFiles = directoryListing("dll_config_files");
        const std::vector<std::string> logs = directoryListing("log_files");
        EXPECT_EQ(logs.size(), 1u);
        if (logs.size() == 1) {
            const Json::Value log = parseJson(readFile("log_files/" + logs.front()));
            EXPECT_EQ(log["status_code"].asInt(), 0) << "the reference run of " << job.name;
        }
        return reference;
    }

    // Every check of one run; `n` is the failing allocation, for messages.
    void checkRun(const TortureJob& job, long n, const RunOutcome& run,
                  const Reference& reference) {
        SCOPED_TRACE(std::string(job.name) + " with allocation " + std::to_string(n) +
                     " failing; it printed:\n" + run.stdoutText);
        ASSERT_FALSE(run.hung) << "no end within the bound";
        ASSERT_TRUE(run.exitedNormally) << "the child crashed";
        ASSERT_TRUE(run.returned) << "the export did not return";
        const bool returnsText = std::string(job.name) == "GetTransactionInformation";

        const std::vector<std::string> logs = directoryListing("log_files");
        ASSERT_LE(logs.size(), 1u);
        if (!logs.empty()) {
            EXPECT_FALSE(run.nullBuffer);
            if (!returnsText) {
                EXPECT_EQ(run.returnedText, logs.front()) << "the host cannot find it";
            }
            checkLog(job, readFile("log_files/" + logs.front()), run, reference);
        }

        if (returnsText && !run.nullBuffer) {
            const std::string& text = run.returnedText;
            const bool isError = text.rfind("{\"error\": \"Exception: ", 0) == 0;
            EXPECT_TRUE(text.empty() || text == reference.returnedText || isError) << text;
        }

        const std::string table = readFile(kReferenceTable);
        EXPECT_TRUE(table == oldReferenceTable() || table == reference.referenceTable) << table;
        // Nothing else in the configuration directory but the merge's lock
        // file: the merge's temporary table is gone too, however the job
        // ended while writing it.
        std::vector<std::string> configFiles = directoryListing("dll_config_files");
        configFiles.erase(
            std::remove(configFiles.begin(), configFiles.end(), "product_refer.csv.lock"),
            configFiles.end());
        EXPECT_EQ(configFiles, initialConfigFiles);

        // A report file has one of the names the job gives, and is the whole
        // report: the writer renames a complete file into place, and nothing
        // else is left in the directory.
        for (const auto& [name, content] : reportFiles()) {
            ASSERT_EQ(reference.reports.count(name), 1u) << name;
            EXPECT_EQ(content, reference.reports.at(name)) << name;
        }
    }

    void checkLog(const TortureJob& job, const std::string& text, const RunOutcome& run,
                  const Reference& reference) {
        const Json::Value log = parseJson(text);
        ASSERT_TRUE(log.isObject()) << "not one whole document:\n" << text;
        EXPECT_EQ(log["ip_file_path"].asString(), kIpListFile);
        EXPECT_EQ(log["plu_file_path"].asString(), job.dataFile);
        EXPECT_EQ(log["start_time"].asString().size(), 14u);
        EXPECT_EQ(log["end_time"].asString().size(), 14u);
        // The inputs are sound: a failed operator new must not pass for a
        // file that failed. A failed malloc inside the C runtime is its
        // call failing: a file that cannot be opened for want of memory is
        // reported as one that cannot be opened.
        const int code = log["status_code"].asInt();
        const Json::Value& statuses = log["download_status"];
        if (run.failed == torture::FailedAllocation::kMalloc &&
            (code == -1002 || statuses.empty())) {
            return;
        }
        ASSERT_TRUE(code == 0 || code == -1001) << text;
        const std::vector<std::string> contacted = contactedScales(job);
        ASSERT_EQ(statuses.size(), contacted.size()) << text;
        bool allOk = true;
        for (Json::ArrayIndex i = 0; i < statuses.size(); ++i) {
            const std::string ip = statuses[i]["ip_address"].asString();
            EXPECT_EQ(ip, contacted[i]);
            const bool ok = statuses[i]["ok"].asBool();
            allOk = allOk && ok;
            if (ok) {
                EXPECT_EQ(scales->content(ip), reference.scales.at(ip))
                    << ip << " is logged ok but does not hold what the job sends";
            }
        }
        EXPECT_EQ(code == 0, allOk) << text;
        EXPECT_EQ(log["status_message"].asString(),
                  allOk ? "OK" : "Download was not 100% successful");
        // The text the scale sent, unless there was no memory left for the
        // host's copy of it.
        if (allOk && std::string(job.name) == "GetTransactionInformation" &&
            run.returnedText != kOutOfMemoryText) {
            EXPECT_EQ(run.returnedText, reference.returnedText);
        }
        // The report job's log speaks of the request only; its file is held
        // whole or absent by checkRun.
    }

    void sweep(const TortureJob& job) {
        const bool countMalloc = std::get<0>(GetParam()).countMalloc;
        resetWorld();
        const RunOutcome first = runInChild(job, 0, countMalloc);
        settleScales();
        ASSERT_TRUE(first.exitedNormally && first.returned) << first.stdoutText;
        const Reference reference = takeReference(job, first);
        long n = 1;
        for (; n < kMaxAllocationNumber; ++n) {
            resetWorld();
            const RunOutcome run = runInChild(job, n, countMalloc);
            settleScales();
            checkRun(job, n, run, reference);
            if (HasFatalFailure() || HasFailure()) return;
            if (run.allocations < n) break;
        }
        std::printf("%s: %ld allocations swept (malloc %s)\n", job.name, n - 1,
                    countMalloc && torture::countsMalloc() ? "counted" : "not counted");
    }

    ScopedWorkDir dir;
    std::unique_ptr<ScaleProcess> scales;
    std::vector<std::string> ips;
    std::vector<std::string> initialConfigFiles;
};

std::vector<TortureJob> jobs() {
    return {
        {"SendPluFile", kProductFile, true, [] { return SendPluFile(kIpListFile, kProductFile); }},
        {"SendPluJsonData", kProductFile, true,
         [] { return SendPluJsonData(kIpListFile, kProductFile); }},
        {"SendPreKey", kPreKeyFile, true, [] { return SendPreKey(kIpListFile, kPreKeyFile); }},
        {"SendPrintFormat", kFormatFile, true,
         [] { return SendPrintFormat(kIpListFile, kFormatFile, 7); }},
        {"DeletePlu", "", true, [] { return DeletePlu(kIpListFile, 1234); }},
        {"RecycleReport", "", false,
         [] { return RecycleReport(kIpListFile, "2024-01-01", "2024-01-31"); }},
        {"GetTransactionInformation", "", false,
         [] {
             return GetTransactionInformation(kIpListFile, "scale", "2024-01-01", "2024-01-31",
                                              "00:00:00", "23:59:59", 0);
         }},
    };
}

TEST_P(TortureTest, EveryAllocationFailureEndsTheJobCleanly) {
    sweep(jobs().at(static_cast<std::size_t>(std::get<1>(GetParam()))));
}

std::string caseName(const testing::TestParamInfo<std::tuple<Size, int>>& info) {
    return std::string(std::get<0>(info.param).name) + "_" +
           jobs().at(static_cast<std::size_t>(std::get<1>(info.param))).name;
}

// Small enough for every test run under the sanitizers; operator new only,
// as AddressSanitizer allows.
INSTANTIATE_TEST_SUITE_P(Small, TortureTest,
                         ::testing::Combine(::testing::Values(Size{"Small", 2, 2, false}),
                                            ::testing::Range(0, 7)),
                         caseName);

// The longer sweep of ./run torture: more records and scales, and the C
// runtime's malloc failing in turn too.
INSTANTIATE_TEST_SUITE_P(DISABLED_Long, TortureTest,
                         ::testing::Combine(::testing::Values(Size{"Long", 40, 4, true}),
                                            ::testing::Range(0, 7)),
                         caseName);

}  // namespace
}  // namespace veldra::test
