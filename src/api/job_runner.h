// The one path through a job, for the blocking exports and the host API
// alike: the separator line, the log name, a fresh scalejob and its job
// method, all with the job's context current on the calling thread.
#pragma once

#include <functional>
#include <string>

#include "job/job_context.h"

namespace veldra::api {

// The seven jobs, by the export that runs each.
enum class JobKind {
    sendPluFile,
    sendPluJsonData,
    sendPreKey,
    sendPrintFormat,
    deletePlu,
    recycleReport,
    getTransactionInformation
};

// The export's name: "SendPluFile", ...
const char* jobName(JobKind kind);

// A job's arguments as its export takes them; null texts are empty ones.
// The texts must outlive the run (the caller's or the job handle's copies).
struct JobRequest {
    JobKind kind = JobKind::sendPluFile;
    const char* ipListPath = "";
    // The PLU source, preset-key mapping or print format file.
    const char* dataPath = "";
    const char* name = "";
    const char* startDate = "";
    const char* endDate = "";
    const char* startTime = "";
    const char* endTime = "";
    // The label format number, the PLU number or the number flag.
    int number = 0;
};

// Told the log name as soon as it is built, before the job method runs, so
// that a job that ends by running out of memory can still be named.
using NamedLog = std::function<void(const std::string& logName)>;

// Runs the job on this thread with `context` current and gives what its
// export returns: the log name, or the transaction job's text. Prints the
// separator first; nothing is thrown.
std::string runJob(job::JobContext& context, const JobRequest& request,
                   const NamedLog& named) noexcept;

}  // namespace veldra::api
