// A host whose threads take signals: a no-op handler installed without
// SA_RESTART and a thread that sends the signal to every thread of the
// process every millisecond, as a runtime's collector or a profiler does.
// Every job runs against simulated scales once in peace and once under the
// signals, and must give the same result, the same log and the same frames
// on the wire (an interrupted acknowledgement wait must not send a frame
// twice).
#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "VELDRADLL1.h"
#include "scalesim/scalesim.h"
#include "support/job_run.h"
#include "support/simulated_scales.h"
#include "support/workdir.h"

namespace veldra::test {
namespace {

namespace fs = std::filesystem;

constexpr int kSignal = SIGUSR2;

std::atomic<long> signalsTaken{0};
void takeSignal(int) { signalsTaken.fetch_add(1, std::memory_order_relaxed); }

// Sends kSignal to every thread of the process every millisecond while it lives.
class SignalStorm {
public:
    SignalStorm() {
        struct sigaction action {};
        action.sa_handler = takeSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no SA_RESTART: interrupted calls fail with EINTR
        sigaction(kSignal, &action, nullptr);
        thread_ = std::thread([this] { run(); });
    }
    // The handler stays: a signal sent just before the end may still be
    // pending on some thread, and the default action would end the process.
    ~SignalStorm() {
        stop_ = true;
        thread_.join();
    }
    SignalStorm(const SignalStorm&) = delete;
    SignalStorm& operator=(const SignalStorm&) = delete;

    long rounds() const { return rounds_; }

private:
    void run() {
        const pid_t self = static_cast<pid_t>(::syscall(SYS_gettid));
        while (!stop_) {
            std::error_code ignored;
            for (const auto& entry : fs::directory_iterator("/proc/self/task", ignored)) {
                const long tid = std::strtol(entry.path().filename().c_str(), nullptr, 10);
                if (tid > 0 && tid != self) {
                    ::syscall(SYS_tgkill, ::getpid(), tid, kSignal);
                }
            }
            ++rounds_;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    std::atomic<bool> stop_{false};
    std::atomic<long> rounds_{0};
    std::thread thread_;
};

struct Job {
    const char* name;
    std::function<char*()> call;
    bool returnsText;  // GetTransactionInformation hands back the scale's answer
};

std::string productFile() {
    std::string text =
        "PLU,ItemCode,Name,Price,Unit,Type,Tare,ShelfLife,UseBy,Department,Group,"
        "Label,Barcode,PackWeight,OfferPrice,VAT,Origin,Ingredients,Storage,"
        "Message,Packed,Batch\n";
    for (int i = 0; i < 60; ++i) {
        text += std::to_string(100 + i) + "," + std::to_string(500100 + i) + ",Product " +
                std::to_string(i) + ",1.49,kg,W,0.010,7,10,Deli,12,3,7,,,7.0,Spain,Salt,chill,,,\n";
    }
    return text;
}

std::string preKeyFile() {
    std::string text = "{\"mapping\":[";
    for (int i = 0; i < 20; ++i) {
        if (i > 0) text += ",";
        text += "{\"presetkey\":\"" + std::to_string(i + 1) + "\",\"plu_num\":\"" +
                std::to_string(1000 + i) + "\"}";
    }
    return text + "]}";
}

const std::vector<Job>& jobs() {
    static const std::vector<Job> all{
        {"SendPluFile", [] { return SendPluFile("ips.txt", "products.csv"); }, false},
        {"SendPluJsonData", [] { return SendPluJsonData("ips.txt", "products.csv"); }, false},
        {"SendPreKey", [] { return SendPreKey("ips.txt", "prekeys.json"); }, false},
        {"SendPrintFormat", [] { return SendPrintFormat("ips.txt", "format.txt", 7); }, false},
        {"DeletePlu", [] { return DeletePlu("ips.txt", 1234); }, false},
        {"RecycleReport", [] { return RecycleReport("ips.txt", "2024-01-01", "2024-01-31"); },
         false},
        {"GetTransactionInformation",
         [] {
             return GetTransactionInformation("ips.txt", "scale", "2024-01-01", "2024-01-31",
                                              "00:00:00", "23:59:59", 0);
         },
         true},
    };
    return all;
}

// What one run of a job leaves: its log without the times, or the text it
// returned, and every frame each scale received.
struct Outcome {
    std::string result;
    std::vector<std::vector<sim::Bytes>> frames;
    std::vector<std::vector<sim::Bytes>> recordAcks;
    std::vector<std::vector<std::string>> errors;
};

std::string withoutTimes(Json::Value log) {
    for (const std::string& key : log.getMemberNames()) {
        if (key.find("time") != std::string::npos) log.removeMember(key);
    }
    Json::StreamWriterBuilder writer;
    return Json::writeString(writer, log);
}

class InterruptedCalls : public testing::TestWithParam<Job> {
protected:
    void SetUp() override {
        sim::ScaleOptions options;
        // Every wait for an answer spans some of the signals.
        options.faults.ackDelayMs = 3;
        options.faults.replyDelayMs = 10;
        // Many small records in the streamed reply: many receive calls and
        // record acknowledgements to interrupt.
        for (int i = 0; i < 200; ++i) {
            options.transactionRecords.push_back("{\"SerialNumber\":\"" + std::to_string(i) +
                                                 "\",\"Total\":\"1.00\"}");
        }
        ips_ = {simulator_.addScale(options), simulator_.addScale(options)};
        writeFile("ips.txt", ips_[0] + "\n" + ips_[1] + "\n");
        copyExampleConfig();
        writeFile("products.csv", productFile());
        writeFile("prekeys.json", preKeyFile());
        writeFile("format.txt", "LABEL 60 40\nTEXT 5 5 NAME\nBARCODE 5 20 EAN13\n");
    }

    Outcome run(const Job& job) {
        for (const std::string& ip : ips_) simulator_.clear(ip);
        Outcome outcome;
        JobRun run = runExport(job.call);
        if (job.returnsText) {
            outcome.result = run.logName;
        } else {
            outcome.result = withoutTimes(readJobLog(run));
            // The next run may log in the same second, into the same file.
            fs::remove(logPath(run));
        }
        for (const std::string& ip : ips_) {
            EXPECT_TRUE(
                simulator_.waitForConnectionsClosed(ip, simulator_.state(ip).connections, 10000));
            sim::ScaleState state = simulator_.state(ip);
            outcome.frames.push_back(state.frames);
            outcome.recordAcks.push_back(state.recordAcks);
            outcome.errors.push_back(state.errors);
        }
        return outcome;
    }

    ScopedWorkDir dir_;
    test::CheckedSimulator simulator_;
    std::vector<std::string> ips_;
};

// Signals taken during the stormy runs before the test is satisfied that
// the jobs met them; a loaded machine may schedule the storm's thread late,
// so a short job runs again (up to kMostStormyRuns times) until they have.
constexpr long kSignalsWanted = 20;
constexpr int kMostStormyRuns = 50;

TEST_P(InterruptedCalls, GiveTheResultsOfARunWithoutSignals) {
    const Job& job = GetParam();
    const Outcome calm = run(job);
    ASSERT_FALSE(calm.frames[0].empty());
    long taken = 0;
    SignalStorm storm;
    for (int i = 0; i < kMostStormyRuns && taken < kSignalsWanted; ++i) {
        const long before = signalsTaken.load();
        const Outcome stormy = run(job);
        taken += signalsTaken.load() - before;
        ASSERT_EQ(stormy.result, calm.result);
        ASSERT_EQ(stormy.frames, calm.frames);
        ASSERT_EQ(stormy.recordAcks, calm.recordAcks);
        ASSERT_EQ(stormy.errors, calm.errors);
    }
    EXPECT_GE(taken, kSignalsWanted);
}

INSTANTIATE_TEST_SUITE_P(EveryJob, InterruptedCalls, testing::ValuesIn(jobs()),
                         [](const testing::TestParamInfo<Job>& job) {
                             return std::string(job.param.name);
                         });

}  // namespace
}  // namespace veldra::test
