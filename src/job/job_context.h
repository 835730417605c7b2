// What one job carries besides its inputs: the work directory its relative
// paths resolve against, its stop request, where its console lines and its
// scales' progress go, and what each scale's link reported. The old exports
// run with a context that changes nothing (the current directory, standard
// output, no sinks); the host API gives each job its own.
//
// A context is made current on the job's thread (JobScope) and on every
// scale task's thread the dispatch starts for it, so that the job's steps,
// its readers and its link find it without passing it through every call.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "link/cancel_token.h"
#include "link/link_report.h"
#include "link/scale_result.h"

namespace veldra::job {

// Phases of a scale as the progress sink receives them; the values are the
// public header's VELDRA_PHASE_*.
enum class Phase { connecting = 0, sending = 1, receiving = 2, done = 3 };

// Which standard stream a console line would have gone to.
enum class Stream { out, err };

using LineSink = std::function<void(const char* line)>;
using ProgressSink =
    std::function<void(const char* address, Phase phase, long long acknowledged, long long total)>;

// One scale served by the job, in the order the job served them.
struct ScaleReport {
    std::string address;
    link::LinkReport link;
};

// What the job log writer decided, for the report.
struct JobOutcome {
    bool written = false;  // the writer ran (whether or not the file took it)
    int statusCode = 0;
    std::string statusMessage;
    std::vector<ScaleResult> results;
};

class JobContext {
public:
    // Empty: the current directory, and every path is used as given.
    explicit JobContext(std::string workDirectory = {});
    JobContext(const JobContext&) = delete;
    JobContext& operator=(const JobContext&) = delete;

    const std::string& workDirectory() const { return workDirectory_; }
    // `path` as the job opens it: joined to the work directory when it is
    // relative and not empty (an empty path stays one that cannot be opened).
    std::string resolve(const std::string& path) const;

    void cancel() noexcept { cancel_.cancel(); }
    bool cancelled() const noexcept { return cancel_.cancelled(); }
    const link::CancelToken& cancelToken() const { return cancel_; }

    // Set before the job starts; read by its threads without a lock.
    // The line sink takes room for the pending lines at once, so that the
    // scales' threads hand on their lines without allocating.
    void setLineSink(LineSink sink);
    void setProgressSink(ProgressSink sink) { progressSink_ = std::move(sink); }
    bool hasLineSink() const { return static_cast<bool>(lineSink_); }

    // Console bytes of the job: whole lines go to the line sink, without
    // their line end, as they complete. Only called with a line sink set.
    void writeConsole(Stream stream, const char* data, std::size_t size) noexcept;
    // Hands on what follows the last line end of each stream.
    void finishConsole() noexcept;

    void reportProgress(const char* address, Phase phase, long long acknowledged,
                        long long total) const noexcept;

    // Job thread only (the dispatch collects on it).
    void addScaleReport(ScaleReport report) { scales_.push_back(std::move(report)); }
    // The last scale served failed after its link had done its part (the
    // job could not use or keep what came).
    void failLastScale(link::FailureReason reason) {
        if (!scales_.empty() && scales_.back().link.reason == link::FailureReason::none) {
            scales_.back().link.reason = reason;
        }
    }
    const std::vector<ScaleReport>& scaleReports() const { return scales_; }
    void recordOutcome(JobOutcome outcome) { outcome_ = std::move(outcome); }
    const JobOutcome& outcome() const { return outcome_; }

private:
    void deliverLines(std::string& pending) noexcept;

    std::string workDirectory_;
    link::CancelToken cancel_;
    LineSink lineSink_;
    ProgressSink progressSink_;
    // Scale tasks print at the same time; one line is delivered at a time.
    std::mutex consoleMutex_;
    std::string pendingOut_;
    std::string pendingErr_;
    std::vector<ScaleReport> scales_;
    JobOutcome outcome_;
};

// The context of the job running on this thread; null outside a job.
JobContext* currentJob() noexcept;

// Makes `context` (which may be null) the current job of this thread for
// the scope's life, and puts back the one before.
class JobScope {
public:
    explicit JobScope(JobContext* context) noexcept;
    ~JobScope();
    JobScope(const JobScope&) = delete;
    JobScope& operator=(const JobScope&) = delete;

private:
    JobContext* previous_;
};

// `path` resolved by the current job (unchanged outside a job).
std::string jobPath(const std::string& path);

// The current job's stop request was made.
bool jobCancelled() noexcept;

}  // namespace veldra::job
