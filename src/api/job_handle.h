// A job of the host API: one job on a thread of its own, in its own
// context, with the host's callbacks, and its results kept until the host
// releases it. The exports VeldraCreateJob ... VeldraReleaseJob are thin
// callers of these.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "VELDRADLL1.h"
#include "api/job_runner.h"
#include "job/job_context.h"

struct VeldraJob {
    explicit VeldraJob(std::string workDirectory) : context(std::move(workDirectory)) {}

    veldra::job::JobContext context;

    // The request's own copies of the host's texts.
    veldra::api::JobKind kind = veldra::api::JobKind::sendPluFile;
    std::string ipListPath, dataPath, name, startDate, endDate, startTime, endTime;
    int number = 0;

    VeldraJobProgressCallback progress = nullptr;
    void* progressData = nullptr;
    VeldraJobLineCallback lines = nullptr;
    void* linesData = nullptr;
    VeldraJobCompletionCallback completion = nullptr;
    void* completionData = nullptr;

    enum class State { idle, running, ended };
    std::mutex mutex;
    std::condition_variable ended;
    State state = State::idle;
    // The completion callback has returned (or there is none): a wait ends
    // only then, so that a host that frees the callback's data once its wait
    // returns never frees it under the callback.
    bool completionReturned = false;
    // Released on the job's own thread (from a callback): the thread frees
    // the job once the callback returns.
    bool releaseWhenEnded = false;
    std::thread thread;

    // Written once by the job's thread before `state` becomes ended.
    std::string logName;
    std::string result;
    std::string report;
};

namespace veldra::api {

// Null when there is no memory for it.
VeldraJob* createJob(const char* workDirectory) noexcept;

// 0, or -1 when the job is null or started already.
int setProgressCallback(VeldraJob* job, VeldraJobProgressCallback callback,
                        void* userData) noexcept;
int setLineCallback(VeldraJob* job, VeldraJobLineCallback callback, void* userData) noexcept;
int setCompletionCallback(VeldraJob* job, VeldraJobCompletionCallback callback,
                          void* userData) noexcept;

// Copies the request's texts and starts the job's thread: 0, -1 (null or
// started before) or -2 (no thread or memory).
int startJob(VeldraJob* job, const JobRequest& request) noexcept;

// 1 ended, 0 still running, -1 null or never started. Negative: no limit.
int waitJob(VeldraJob* job, int timeoutMs) noexcept;
void cancelJob(VeldraJob* job) noexcept;
// Null until the job has ended.
const char* jobResult(VeldraJob* job) noexcept;
const char* jobReport(VeldraJob* job) noexcept;
void releaseJob(VeldraJob* job) noexcept;

}  // namespace veldra::api
