/*
 * Takes a host job through idle, running and ended on a thread of its own. The callback setters
 * and startJob succeed just while the job is idle; startJob copies the texts, connects the sinks
 * and starts runOnThread. That thread runs the job, stores the results, marks the job ended, calls
 * the completion callback and then wakes the waiters. The job's mutex guards the state and the
 * stored results. releaseJob either joins the thread and deletes the job, or leaves the delete to
 * the thread.
 */
#include "api/job_handle.h"

#include <chrono>
#include <climits>
#include <new>
#include <system_error>

#include "api/job_report.h"

namespace veldra::api {

namespace {

// The host's progress callback takes int counts: with a 32-bit int, 3000000000 is passed as
// 2147483647 and -5 as 0.
int clamped(long long count) {
    return count > INT_MAX ? INT_MAX : count < 0 ? 0 : static_cast<int>(count);
}

const char* text(const char* argument) { return argument != nullptr ? argument : ""; }

bool startable(VeldraJob* job) {
    if (job == nullptr) return false;
    std::lock_guard<std::mutex> lock(job->mutex);
    return job->state == VeldraJob::State::idle;
}

// The host's callbacks as the context's sinks; set once, before the start.
void connectSinks(VeldraJob& job) {
    if (job.lines != nullptr) {
        job.context.setLineSink([callback = job.lines, data = job.linesData](const char* line) {
            callback(data, line);
        });
    }
    if (job.progress != nullptr) {
        job.context.setProgressSink([callback = job.progress, data = job.progressData](
                                        const char* address, job::Phase phase,
                                        long long acknowledged, long long total) {
            callback(data, address, static_cast<int>(phase), clamped(acknowledged), clamped(total));
        });
    }
}

// The pointers lead into the job's own strings, which startJob fills before the thread starts and
// which must stay unchanged while the job runs.
JobRequest requestOf(const VeldraJob& job) {
    JobRequest request;
    request.kind = job.kind;
    request.ipListPath = job.ipListPath.c_str();
    request.dataPath = job.dataPath.c_str();
    request.name = job.name.c_str();
    request.startDate = job.startDate.c_str();
    request.endDate = job.endDate.c_str();
    request.startTime = job.startTime.c_str();
    request.endTime = job.endTime.c_str();
    request.number = job.number;
    return request;
}

void runOnThread(VeldraJob* job) noexcept {
    std::string logName;
    std::string result = runJob(job->context, requestOf(*job),
                                [&logName](const std::string& name) { logName = name; });
    std::string report;
    try {
        report = buildJobReport(job->kind, logName, job->context);
    } catch (...) {
        // Without memory for the report the host still learns the job ended.
    }
    // Copied out under the lock and acted on after it: the mutex is a member of the job and must
    // be unlocked before the delete destroys it.
    bool releaseNow = false;
    {
        std::lock_guard<std::mutex> lock(job->mutex);
        job->logName = std::move(logName);
        job->result = std::move(result);
        job->report = std::move(report);
        job->state = VeldraJob::State::ended;
    }
    // Called without the mutex, because the callback may ask for the result, wait or release, and
    // each of those locks the same non-recursive mutex.
    if (job->completion != nullptr) job->completion(job->completionData, job);
    {
        std::lock_guard<std::mutex> lock(job->mutex);
        job->completionReturned = true;
        releaseNow = job->releaseWhenEnded;
    }
    job->ended.notify_all();
    if (releaseNow) delete job;
}

}  // namespace

VeldraJob* createJob(const char* workDirectory) noexcept {
    try {
        return new VeldraJob(text(workDirectory));
    } catch (...) {
        return nullptr;
    }
}

int setProgressCallback(VeldraJob* job, VeldraJobProgressCallback callback,
                        void* userData) noexcept {
    if (!startable(job)) return -1;
    job->progress = callback;
    job->progressData = userData;
    return 0;
}

int setLineCallback(VeldraJob* job, VeldraJobLineCallback callback, void* userData) noexcept {
    if (!startable(job)) return -1;
    job->lines = callback;
    job->linesData = userData;
    return 0;
}

int setCompletionCallback(VeldraJob* job, VeldraJobCompletionCallback callback,
                          void* userData) noexcept {
    if (!startable(job)) return -1;
    job->completion = callback;
    job->completionData = userData;
    return 0;
}

// The mutex stays locked until the thread handle is stored, so a callback on the new thread that
// calls waitJob or releaseJob finds job->thread already set.
int startJob(VeldraJob* job, const JobRequest& request) noexcept {
    if (job == nullptr) return -1;
    std::lock_guard<std::mutex> lock(job->mutex);
    if (job->state != VeldraJob::State::idle) return -1;
    try {
        job->kind = request.kind;
        job->ipListPath = text(request.ipListPath);
        job->dataPath = text(request.dataPath);
        job->name = text(request.name);
        job->startDate = text(request.startDate);
        job->endDate = text(request.endDate);
        job->startTime = text(request.startTime);
        job->endTime = text(request.endTime);
        job->number = request.number;
        connectSinks(*job);
        job->state = VeldraJob::State::running;
        job->thread = std::thread(runOnThread, job);
    } catch (...) {
        // No memory or no thread: the job can be started again later.
        job->state = VeldraJob::State::idle;
        return -2;
    }
    return 0;
}

int waitJob(VeldraJob* job, int timeoutMs) noexcept {
    if (job == nullptr) return -1;
    std::unique_lock<std::mutex> lock(job->mutex);
    if (job->state == VeldraJob::State::idle) return -1;
    // On the job's own thread (its completion callback) waiting could never
    // end: the job has ended once its results are readable.
    if (job->thread.get_id() == std::this_thread::get_id()) {
        // Gives 1 from the completion callback, which runs after the state became ended, and 0
        // from a line or progress callback during the run.
        return job->state == VeldraJob::State::ended ? 1 : 0;
    }
    const auto ended = [job] { return job->completionReturned; };
    if (timeoutMs < 0) {
        job->ended.wait(lock, ended);
        return 1;
    }
    // A timeout of 0 is a poll. While the completion callback is still running this gives 0,
    // although jobResult already returns the text.
    return job->ended.wait_for(lock, std::chrono::milliseconds(timeoutMs), ended) ? 1 : 0;
}

void cancelJob(VeldraJob* job) noexcept {
    if (job == nullptr) return;
    std::lock_guard<std::mutex> lock(job->mutex);
    // A job that has ended stays as it ended; one not started is not
    // marked, so that starting it later runs it whole.
    if (job->state == VeldraJob::State::running) job->context.cancel();
}

const char* jobResult(VeldraJob* job) noexcept {
    if (job == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(job->mutex);
    // The pointer leads into the job and is good until the job is released, as the thread writes
    // the result once.
    return job->state == VeldraJob::State::ended ? job->result.c_str() : nullptr;
}

const char* jobReport(VeldraJob* job) noexcept {
    if (job == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(job->mutex);
    return job->state == VeldraJob::State::ended ? job->report.c_str() : nullptr;
}

void releaseJob(VeldraJob* job) noexcept {
    if (job == nullptr) return;
    // Locks the mutex itself, so it has to come before the lock taken below.
    cancelJob(job);
    if (job->thread.joinable()) {
        if (job->thread.get_id() == std::this_thread::get_id()) {
            // From the job's own callback: it cannot wait for itself.
            std::lock_guard<std::mutex> lock(job->mutex);
            job->releaseWhenEnded = true;
            job->thread.detach();
            return;
        }
        // Waits for the completion callback too. It must precede the delete: the thread still uses
        // the job, and destroying a joinable std::thread ends the program.
        job->thread.join();
    }
    delete job;
}

}  // namespace veldra::api
