// The job exports through the shared library, as a host calls them: a job
// bound to a work directory of its own, started on library threads, its
// lines, progress and completion through the host's callbacks with their
// user data, cancelled, and read back as its per-scale report.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "VELDRADLL1.h"
#include "scalesim/scalesim.h"
#include "support/capture.h"
#include "support/job_run.h"
#include "support/simulated_scales.h"
#include "support/workdir.h"

namespace fs = std::filesystem;

namespace veldra {
namespace {

using test::parseJson;
using test::readFile;
using test::ScopedWorkDir;
using test::writeFile;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// What one job's callbacks saw. Each job gets its own, through user data.
struct Seen {
    std::mutex mutex;
    std::vector<std::string> lines;
    struct Step {
        std::string address;
        int phase;
        int acknowledged;
        int total;
    };
    std::vector<Step> steps;
    int completions = 0;
    VeldraJob* completedJob = nullptr;
    std::string resultAtCompletion;
};

void VELDRA_CALL onLine(void* data, const char* line) {
    Seen& seen = *static_cast<Seen*>(data);
    std::lock_guard<std::mutex> lock(seen.mutex);
    seen.lines.push_back(line);
}

void VELDRA_CALL onProgress(void* data, const char* address, int phase, int acknowledged,
                            int total) {
    Seen& seen = *static_cast<Seen*>(data);
    std::lock_guard<std::mutex> lock(seen.mutex);
    seen.steps.push_back({address, phase, acknowledged, total});
}

void VELDRA_CALL onCompletion(void* data, VeldraJob* job) {
    Seen& seen = *static_cast<Seen*>(data);
    std::lock_guard<std::mutex> lock(seen.mutex);
    ++seen.completions;
    seen.completedJob = job;
    const char* result = VeldraGetJobResult(job);
    seen.resultAtCompletion = result != nullptr ? result : "(null)";
}

// A job handle released at the end of the test, whatever happens.
struct JobHandle {
    explicit JobHandle(const std::string& workDirectory)
        : job(VeldraCreateJob(workDirectory.empty() ? nullptr : workDirectory.c_str())) {}
    ~JobHandle() { VeldraReleaseJob(job); }
    JobHandle(const JobHandle&) = delete;
    JobHandle& operator=(const JobHandle&) = delete;

    void watch(Seen& seen) {
        ASSERT_EQ(VeldraSetJobLineCallback(job, onLine, &seen), 0);
        ASSERT_EQ(VeldraSetJobProgressCallback(job, onProgress, &seen), 0);
        ASSERT_EQ(VeldraSetJobCompletionCallback(job, onCompletion, &seen), 0);
    }
    Json::Value report() const {
        const char* text = VeldraGetJobReport(job);
        return text != nullptr ? parseJson(text) : Json::Value();
    }

    VeldraJob* job;
};

// A work directory apart from the process's current one: its own
// configuration, IP list and log directory.
std::string makeShop(const std::string& name, const std::vector<std::string>& ips) {
    const fs::path shop = fs::current_path() / name;
    fs::create_directories(shop / "log_files");
    fs::create_directories(shop / "dll_config_files");
    const fs::path examples = fs::path(VELDRA_SOURCE_DIR) / "examples";
    for (const auto& entry : fs::directory_iterator(examples / "dll_config_files")) {
        fs::copy_file(entry.path(), shop / "dll_config_files" / entry.path().filename());
    }
    fs::copy_file(examples / "products.csv", shop / "products.csv");
    std::string list;
    for (const std::string& ip : ips) list += ip + "\n";
    writeFile((shop / "ips.txt").string(), list);
    return shop.string();
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

sim::ScaleOptions refusing() {
    sim::ScaleOptions options;
    options.faults.refuseConnections = true;
    return options;
}

TEST(JobApi, VersionIsTheBuildsOwn) {
    ASSERT_NE(VeldraGetVersion(), nullptr);
    EXPECT_STREQ(VeldraGetVersion(), VELDRA_VERSION_STRING);
    EXPECT_GE(VELDRA_VERSION_NUMBER, 0x010100);
}

// The same job through the blocking export and through a job handle: the
// same lines (to the handle's line callback instead of standard output), the
// same log document shape, and the handle's result is the export's return.
TEST(JobApi, StartedJobPrintsAndLogsWhatTheBlockingExportDoes) {
    ScopedWorkDir dir;
    test::CheckedSimulator simulator;
    const std::string good = simulator.addScale();
    const std::string bad = simulator.addScale(refusing());
    const std::string shop = makeShop("shop", {good, bad});
    writeFile("ips.txt", good + "\n" + bad + "\n");

    test::JobRun blocking = test::runExport([] { return DeletePlu("ips.txt", 7); });

    Seen seen;
    JobHandle handle(shop);
    handle.watch(seen);
    std::string startedOut = test::captureStdout([&] {
        ASSERT_EQ(VeldraStartDeletePlu(handle.job, "ips.txt", 7), 0);
        ASSERT_EQ(VeldraWaitJob(handle.job, 30000), 1);
    });

    EXPECT_EQ(startedOut, "");
    EXPECT_EQ(seen.lines, linesOf(blocking.out));
    ASSERT_NE(VeldraGetJobResult(handle.job), nullptr);
    const std::string logName = VeldraGetJobResult(handle.job);
    EXPECT_THAT(logName, ::testing::MatchesRegex("delete_plu_log_[0-9]{14}\\.json"));
    const Json::Value log = parseJson(readFile(shop + "/log_files/" + logName));
    const Json::Value blockingLog = test::readJobLog(blocking);
    EXPECT_EQ(log["status_code"], blockingLog["status_code"]);
    EXPECT_EQ(log["download_status"], blockingLog["download_status"]);
    EXPECT_EQ(log["ip_file_path"].asString(), "ips.txt");

    // The report: fixed member order, one object per entry in list order.
    const std::string reportText = VeldraGetJobReport(handle.job);
    EXPECT_EQ(reportText.rfind("{\"job\": \"DeletePlu\", \"log\": \"" + logName +
                                   "\", \"status_code\": -1001, \"outcome\": \"Download was not "
                                   "100% successful\", \"scales\": [{\"address\": \"" +
                                   good + "\", \"ok\": true, \"reason\": null, \"frame\": null, ",
                               0),
              0u)
        << reportText;
    const Json::Value report = handle.report();
    ASSERT_EQ(report["scales"].size(), 2u);
    const Json::Value& refusedScale = report["scales"][1];
    EXPECT_EQ(refusedScale["address"].asString(), bad);
    EXPECT_FALSE(refusedScale["ok"].asBool());
    EXPECT_EQ(refusedScale["reason"].asString(), "refused");
    EXPECT_TRUE(refusedScale["connect_ms"].isNull());
    EXPECT_TRUE(refusedScale["frame"].isNull());
    const Json::Value& goodScale = report["scales"][0];
    EXPECT_GE(goodScale["connect_ms"].asInt64(), 0);
    EXPECT_GT(goodScale["bytes_sent"].asInt64(), 0);
    EXPECT_GT(goodScale["bytes_received"].asInt64(), 0);

    EXPECT_EQ(seen.completions, 1);
    EXPECT_EQ(seen.completedJob, handle.job);
    EXPECT_EQ(seen.resultAtCompletion, logName);
}

// Every relative path of a job resolves against its work directory; the
// process's current directory, which holds none of the job's files, is
// left as it was and gets nothing.
TEST(JobApi, WorkDirectoryHoldsEveryPathOfTheJob) {
    ScopedWorkDir dir;
    fs::remove_all("dll_config_files");
    fs::remove_all("log_files");
    test::CheckedSimulator simulator;
    const std::string scale = simulator.addScale();
    const std::string shop = makeShop("shop", {scale});
    const fs::path before = fs::current_path();

    Seen seen;
    JobHandle handle(shop);
    handle.watch(seen);
    ASSERT_EQ(VeldraStartSendPluFile(handle.job, "ips.txt", "products.csv"), 0);
    ASSERT_EQ(VeldraWaitJob(handle.job, 30000), 1);

    EXPECT_EQ(fs::current_path(), before);
    EXPECT_FALSE(fs::exists("log_files"));
    const Json::Value report = handle.report();
    EXPECT_EQ(report["status_code"].asInt(), 0) << VeldraGetJobReport(handle.job);
    ASSERT_EQ(report["scales"].size(), 1u);
    EXPECT_TRUE(report["scales"][0]["ok"].asBool());
    EXPECT_TRUE(fs::exists(shop + "/log_files/" + VeldraGetJobResult(handle.job)));
    EXPECT_FALSE(simulator.state(scale).products.empty());
}

// Per-scale progress through the job's own callback: connecting first, the
// data frames counted as the process's callback counts them, done last with
// the connection's own counts.
TEST(JobApi, ProgressOfEachScaleComesInPhases) {
    ScopedWorkDir dir;
    test::CheckedSimulator simulator;
    const std::string first = simulator.addScale();
    const std::string second = simulator.addScale();
    const std::string shop = makeShop("shop", {first, second});

    Seen seen;
    JobHandle handle(shop);
    handle.watch(seen);
    ASSERT_EQ(VeldraStartSendPluJsonData(handle.job, "ips.txt", "products.csv"), 0);
    ASSERT_EQ(VeldraWaitJob(handle.job, 30000), 1);

    for (const std::string& address : {first, second}) {
        std::vector<Seen::Step> steps;
        for (const Seen::Step& step : seen.steps) {
            if (step.address == address) steps.push_back(step);
        }
        ASSERT_GE(steps.size(), 3u) << address;
        EXPECT_EQ(steps.front().phase, VELDRA_PHASE_CONNECTING);
        EXPECT_EQ(steps.back().phase, VELDRA_PHASE_DONE);
        const int total = steps[1].total;
        EXPECT_GT(total, 0);
        for (std::size_t i = 1; i + 1 < steps.size(); ++i) {
            EXPECT_EQ(steps[i].phase, VELDRA_PHASE_SENDING);
            EXPECT_EQ(steps[i].acknowledged, static_cast<int>(i - 1));
            EXPECT_EQ(steps[i].total, total);
        }
        EXPECT_EQ(steps[steps.size() - 2].acknowledged, total);
    }
}

std::atomic<int> processCallbackCalls{0};
void VELDRA_CALL countProcessProgress(const char*, int, int) { ++processCallbackCalls; }

// The process's one progress callback of 1.0 keeps hearing every transfer,
// also one of a started job, beside the job's own callback.
TEST(JobApi, ProcessProgressCallbackStillHearsStartedJobs) {
    ScopedWorkDir dir;
    test::CheckedSimulator simulator;
    const std::string scale = simulator.addScale();
    const std::string shop = makeShop("shop", {scale});
    processCallbackCalls = 0;
    VeldraSetProgressCallback(countProcessProgress);

    Seen seen;
    JobHandle handle(shop);
    handle.watch(seen);
    ASSERT_EQ(VeldraStartSendPluFile(handle.job, "ips.txt", "products.csv"), 0);
    ASSERT_EQ(VeldraWaitJob(handle.job, 30000), 1);
    VeldraSetProgressCallback(nullptr);

    int sending = 0;
    for (const Seen::Step& step : seen.steps) sending += step.phase == VELDRA_PHASE_SENDING;
    EXPECT_GT(sending, 0);
    EXPECT_EQ(processCallbackCalls.load(), sending);
}

// A scale that takes the frame and never acknowledges it would hold the job
// for the acknowledgement's whole budget (five 6-second receive calls);
// cancelled, the job ends at once, logs the scale failed, and reports why.
TEST(JobApi, CancelStopsAScaleInsideAnAcknowledgementWait) {
    ScopedWorkDir dir;
    test::CheckedSimulator simulator;
    sim::ScaleOptions silent;
    silent.faults.silent = true;
    const std::string scale = simulator.addScale(silent);
    const std::string shop = makeShop("shop", {scale});
    std::mutex mutex;
    std::condition_variable received;
    bool frameIn = false;
    simulator.setFrameObserver([&](const sim::FrameEvent&) {
        std::lock_guard<std::mutex> lock(mutex);
        frameIn = true;
        received.notify_all();
    });

    Seen seen;
    JobHandle handle(shop);
    handle.watch(seen);
    ASSERT_EQ(VeldraStartDeletePlu(handle.job, "ips.txt", 7), 0);
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(received.wait_for(lock, std::chrono::seconds(10), [&] { return frameIn; }));
    }
    EXPECT_EQ(VeldraWaitJob(handle.job, 0), 0);
    VeldraCancelJob(handle.job);
    // Far below the acknowledgement's own budget of 30 s.
    ASSERT_EQ(VeldraWaitJob(handle.job, 5000), 1);

    const Json::Value report = handle.report();
    EXPECT_EQ(report["status_code"].asInt(), -1001);
    ASSERT_EQ(report["scales"].size(), 1u);
    EXPECT_FALSE(report["scales"][0]["ok"].asBool());
    EXPECT_EQ(report["scales"][0]["reason"].asString(), "cancelled");
    EXPECT_EQ(report["scales"][0]["frame"].asInt(), 1);
    const Json::Value log =
        parseJson(readFile(shop + "/log_files/" + VeldraGetJobResult(handle.job)));
    EXPECT_EQ(log["status_code"].asInt(), -1001);
    ASSERT_EQ(log["download_status"].size(), 1u);
    EXPECT_FALSE(log["download_status"][0]["ok"].asBool());
}

// A scale served one after another with others: cancelled while the first
// is silent, the later ones are never contacted and fail as cancelled.
TEST(JobApi, CancelLeavesTheScalesNotYetServedInTurn) {
    ScopedWorkDir dir;
    test::CheckedSimulator simulator;
    sim::ScaleOptions silent;
    silent.faults.silent = true;
    const std::string first = simulator.addScale(silent);
    const std::string second = simulator.addScale();
    const std::string shop = makeShop("shop", {first, second});
    fs::copy_file(fs::path(VELDRA_SOURCE_DIR) / "examples" / "prekey_mapping.json",
                  shop + "/prekey_mapping.json");
    std::atomic<bool> frameIn{false};
    simulator.setFrameObserver([&](const sim::FrameEvent&) { frameIn = true; });

    JobHandle handle(shop);
    ASSERT_EQ(VeldraStartSendPreKey(handle.job, "ips.txt", "prekey_mapping.json"), 0);
    for (int i = 0; i < 1000 && !frameIn; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(frameIn);
    VeldraCancelJob(handle.job);
    ASSERT_EQ(VeldraWaitJob(handle.job, 5000), 1);

    const Json::Value report = handle.report();
    ASSERT_EQ(report["scales"].size(), 2u);
    EXPECT_EQ(report["scales"][0]["reason"].asString(), "cancelled");
    EXPECT_EQ(report["scales"][1]["address"].asString(), second);
    EXPECT_EQ(report["scales"][1]["reason"].asString(), "cancelled");
    EXPECT_TRUE(report["scales"][1]["connect_ms"].isNull());
    EXPECT_EQ(simulator.state(second).connections, 0);
}

// The jobs that serve their scales in turn report each scale's own reason.
TEST(JobApi, ScalesServedInTurnReportWhyTheyFailed) {
    ScopedWorkDir dir;
    test::CheckedSimulator simulator;
    const std::string refused = simulator.addScale(refusing());
    sim::ScaleOptions rejecting;
    rejecting.faults.nakAtFrame = 1;
    const std::string rejected = simulator.addScale(rejecting);
    const std::string taking = simulator.addScale();
    const std::string shop = makeShop("shop", {refused, rejected, taking});
    fs::copy_file(fs::path(VELDRA_SOURCE_DIR) / "examples" / "prekey_mapping.json",
                  shop + "/prekey_mapping.json");

    JobHandle handle(shop);
    ASSERT_EQ(VeldraStartSendPreKey(handle.job, "ips.txt", "prekey_mapping.json"), 0);
    ASSERT_EQ(VeldraWaitJob(handle.job, 30000), 1);

    const Json::Value report = handle.report();
    ASSERT_EQ(report["scales"].size(), 3u) << VeldraGetJobReport(handle.job);
    EXPECT_EQ(report["scales"][0]["reason"].asString(), "refused");
    EXPECT_EQ(report["scales"][1]["reason"].asString(), "rejected");
    EXPECT_EQ(report["scales"][1]["frame"].asInt(), 1);
    EXPECT_GE(report["scales"][1]["connect_ms"].asInt64(), 0);
    EXPECT_TRUE(report["scales"][2]["ok"].asBool());
    EXPECT_TRUE(report["scales"][2]["reason"].isNull());
    EXPECT_EQ(report["scales"][2]["frames_acknowledged"], report["scales"][2]["frames_total"]);
}

// A report that came whole but could not be stored: the scale fails, and
// the report says it was the writing, not the link.
TEST(JobApi, ReportThatCannotBeStoredIsAWriteFailure) {
    ScopedWorkDir dir;
    test::CheckedSimulator simulator;
    const std::string scale = simulator.addScale();
    const std::string shop = makeShop("shop", {scale});
    writeFile(shop + "/report_data", "a file where the directory would go");

    JobHandle handle(shop);
    ASSERT_EQ(VeldraStartRecycleReport(handle.job, "ips.txt", "2024-01-01", "2024-01-31"), 0);
    ASSERT_EQ(VeldraWaitJob(handle.job, 30000), 1);

    const Json::Value report = handle.report();
    EXPECT_EQ(report["job"].asString(), "RecycleReport");
    ASSERT_EQ(report["scales"].size(), 1u) << VeldraGetJobReport(handle.job);
    EXPECT_FALSE(report["scales"][0]["ok"].asBool());
    EXPECT_EQ(report["scales"][0]["reason"].asString(), "write_failed");
    EXPECT_GT(report["scales"][0]["bytes_received"].asInt64(), 0);
}

// A report answer that is not JSON came whole over the link; the job cannot
// use it, and says so.
TEST(JobApi, ReportThatIsNotJsonIsAMalformedReply) {
    ScopedWorkDir dir;
    test::CheckedSimulator simulator;
    sim::ScaleOptions answering;
    answering.reportReply = "not a report";
    const std::string scale = simulator.addScale(answering);
    const std::string shop = makeShop("shop", {scale});

    JobHandle handle(shop);
    ASSERT_EQ(VeldraStartRecycleReport(handle.job, "ips.txt", "2024-01-01", "2024-01-31"), 0);
    ASSERT_EQ(VeldraWaitJob(handle.job, 30000), 1);

    const Json::Value report = handle.report();
    ASSERT_EQ(report["scales"].size(), 1u) << VeldraGetJobReport(handle.job);
    EXPECT_FALSE(report["scales"][0]["ok"].asBool());
    EXPECT_EQ(report["scales"][0]["reason"].asString(), "malformed_reply");
}

TEST(JobApi, CancellingAnEndedJobChangesNothing) {
    ScopedWorkDir dir;
    test::CheckedSimulator simulator;
    const std::string scale = simulator.addScale();
    const std::string shop = makeShop("shop", {scale});

    JobHandle handle(shop);
    ASSERT_EQ(VeldraStartDeletePlu(handle.job, "ips.txt", 7), 0);
    ASSERT_EQ(VeldraWaitJob(handle.job, 30000), 1);
    const std::string report = VeldraGetJobReport(handle.job);
    const std::string result = VeldraGetJobResult(handle.job);
    VeldraCancelJob(handle.job);
    EXPECT_EQ(VeldraGetJobReport(handle.job), report);
    EXPECT_EQ(VeldraGetJobResult(handle.job), result);
    EXPECT_EQ(handle.report()["scales"][0]["ok"].asBool(), true);
}

// Two jobs at once in one process, in two work directories: each has its
// own lines, progress and log, and neither sees the other's scale.
TEST(JobApi, TwoJobsAtOnceInTwoWorkDirectoriesStayApart) {
    ScopedWorkDir dir;
    test::CheckedSimulator simulator;
    sim::ScaleOptions slow;
    slow.faults.ackDelayMs = 200;
    const std::string north = simulator.addScale(slow);
    const std::string south = simulator.addScale(slow);
    const std::string northShop = makeShop("north", {north});
    const std::string southShop = makeShop("south", {south});

    Seen northSeen;
    Seen southSeen;
    JobHandle northJob(northShop);
    JobHandle southJob(southShop);
    northJob.watch(northSeen);
    southJob.watch(southSeen);
    std::string out = test::captureStdout([&] {
        ASSERT_EQ(VeldraStartSendPluFile(northJob.job, "ips.txt", "products.csv"), 0);
        ASSERT_EQ(VeldraStartSendPluFile(southJob.job, "ips.txt", "products.csv"), 0);
        ASSERT_EQ(VeldraWaitJob(northJob.job, 30000), 1);
        ASSERT_EQ(VeldraWaitJob(southJob.job, 30000), 1);
    });
    EXPECT_EQ(out, "");

    for (auto [seen, shop, address, other, job] :
         {std::make_tuple(&northSeen, northShop, north, south, &northJob),
          std::make_tuple(&southSeen, southShop, south, north, &southJob)}) {
        const Json::Value report = job->report();
        EXPECT_EQ(report["status_code"].asInt(), 0) << VeldraGetJobReport(job->job);
        ASSERT_EQ(report["scales"].size(), 1u);
        EXPECT_EQ(report["scales"][0]["address"].asString(), address);
        const Json::Value log =
            parseJson(readFile(shop + "/log_files/" + VeldraGetJobResult(job->job)));
        ASSERT_EQ(log["download_status"].size(), 1u);
        EXPECT_EQ(log["download_status"][0]["ip_address"].asString(), address);
        EXPECT_EQ(std::count(seen->lines.begin(), seen->lines.end(), "OK"), 1);
        EXPECT_EQ(seen->lines.front(), "-----------------------------");
        for (const Seen::Step& step : seen->steps) EXPECT_EQ(step.address, address);
        EXPECT_EQ(seen->completions, 1);
    }
    EXPECT_EQ(simulator.state(north).connections, 1);
    EXPECT_EQ(simulator.state(south).connections, 1);
}

TEST(JobApi, JobsAreStartedOnceAndReadOnlyOnceEnded) {
    ScopedWorkDir dir;
    const std::string shop = makeShop("shop", {});
    JobHandle handle(shop);
    EXPECT_EQ(VeldraWaitJob(handle.job, 0), -1);
    EXPECT_EQ(VeldraGetJobResult(handle.job), nullptr);
    EXPECT_EQ(VeldraGetJobReport(handle.job), nullptr);
    VeldraCancelJob(handle.job);  // not started: nothing to stop, nothing marked
    ASSERT_EQ(VeldraStartDeletePlu(handle.job, "ips.txt", 7), 0);
    EXPECT_EQ(VeldraStartDeletePlu(handle.job, "ips.txt", 7), -1);
    Seen seen;
    ASSERT_EQ(VeldraWaitJob(handle.job, 30000), 1);
    EXPECT_EQ(VeldraSetJobLineCallback(handle.job, onLine, &seen), -1);
    // The empty IP list: the job's own input failure, logged, no scale.
    const Json::Value report = handle.report();
    EXPECT_EQ(report["status_code"].asInt(), -1002);
    EXPECT_EQ(report["outcome"].asString(), "File Error");
    EXPECT_THAT(report["scales"], IsEmpty());

    EXPECT_EQ(VeldraStartDeletePlu(nullptr, "ips.txt", 7), -1);
    EXPECT_EQ(VeldraWaitJob(nullptr, 0), -1);
    VeldraCancelJob(nullptr);
    VeldraReleaseJob(nullptr);
}

// The transaction job's result is the scale's answer; its report names the
// one scale asked.
TEST(JobApi, TransactionJobGivesTheAnswerAndReportsTheFirstScaleOnly) {
    ScopedWorkDir dir;
    test::CheckedSimulator simulator;
    const std::string first = simulator.addScale();
    const std::string second = simulator.addScale();
    const std::string shop = makeShop("shop", {first, second});
    writeFile("ips.txt", second + "\n");
    const std::string blocking =
        test::runExport([] {
            return GetTransactionInformation("ips.txt", "", "2024-01-01", "2024-01-01", "00:00:00",
                                             "23:59:59", 1);
        }).logName;

    Seen seen;
    JobHandle handle(shop);
    handle.watch(seen);
    ASSERT_EQ(VeldraStartGetTransactionInformation(handle.job, "ips.txt", "", "2024-01-01",
                                                   "2024-01-01", "00:00:00", "23:59:59", 1),
              0);
    ASSERT_EQ(VeldraWaitJob(handle.job, 30000), 1);
    EXPECT_EQ(VeldraGetJobResult(handle.job), blocking);
    EXPECT_FALSE(blocking.empty());
    const Json::Value report = handle.report();
    EXPECT_EQ(report["job"].asString(), "GetTransactionInformation");
    EXPECT_THAT(report["log"].asString(),
                ::testing::MatchesRegex("get_transaction_information_log_[0-9]{14}\\.json"));
    ASSERT_EQ(report["scales"].size(), 1u);
    EXPECT_EQ(report["scales"][0]["address"].asString(), first);
    EXPECT_TRUE(report["scales"][0]["ok"].asBool());
    // The request's phases: no data frames, the answer awaited, the end.
    std::vector<int> phases;
    for (const Seen::Step& step : seen.steps) {
        EXPECT_EQ(step.address, first);
        phases.push_back(step.phase);
    }
    EXPECT_THAT(phases,
                ElementsAre(VELDRA_PHASE_CONNECTING, VELDRA_PHASE_RECEIVING, VELDRA_PHASE_DONE));
}

}  // namespace
}  // namespace veldra
