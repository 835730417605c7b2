/*
 * Turns a JobRequest into one call on a fresh scalejob and returns the text its export hands out.
 * runJob makes the context current, prints the separator and takes one of two paths: the
 * transaction job returns its own text, the others their log name. Both paths build the log name,
 * tell it to the caller and then run the job method, all inside guardJob. Afterwards runJob
 * finishes the console lines and flushes standard output.
 */
#include "api/job_runner.h"

#include <cstdio>
#include <utility>

#include "job/console.h"
#include "job/job_guard.h"
#include "job/paths.h"
#include "job/scalejob.h"
#include "job/timestamp.h"
#include "reports/report_messages.h"

namespace veldra::api {

namespace {

// The blocking exports copy this name with its terminator into a buffer of 100 bytes, so prefix,
// timestamp and suffix together must stay within 99 characters.
std::string logNameFor(const char* prefix) {
    return prefix + currentTimestamp() + paths::kLogSuffix;
}

const char* logPrefixOf(JobKind kind) {
    switch (kind) {
        case JobKind::sendPluFile:
            return paths::kPluLogPrefix;
        case JobKind::sendPluJsonData:
            return paths::kPluJsonLogPrefix;
        case JobKind::sendPreKey:
            return paths::kPresetKeyLogPrefix;
        case JobKind::sendPrintFormat:
            return paths::kPrintFormatLogPrefix;
        case JobKind::deletePlu:
            return paths::kDeletePluLogPrefix;
        case JobKind::recycleReport:
            return paths::kReportLogPrefix;
        case JobKind::getTransactionInformation:
            return paths::kTransactionLogPrefix;
    }
    return paths::kPluLogPrefix;
}

void runLoggedMethod(scalejob& job, const JobRequest& request, std::string logName) {
    switch (request.kind) {
        case JobKind::sendPluFile:
            // The last argument tells the two PLU jobs apart: 0 for sendPluFile, 1 for
            // sendPluJsonData.
            job.sendPlu(request.ipListPath, request.dataPath, std::move(logName), 0);
            break;
        case JobKind::sendPluJsonData:
            job.sendPlu(request.ipListPath, request.dataPath, std::move(logName), 1);
            break;
        case JobKind::sendPreKey:
            job.sendPreKey(request.ipListPath, request.dataPath, std::move(logName));
            break;
        case JobKind::sendPrintFormat:
            job.sendPrintFormat(request.ipListPath, request.dataPath, std::move(logName),
                                request.number);
            break;
        case JobKind::deletePlu:
            job.deletePlu(request.ipListPath, request.number, std::move(logName));
            break;
        case JobKind::recycleReport: {
            const std::string start = request.startDate;
            const std::string end = request.endDate;
            job.recycleReport(request.ipListPath, start, end, std::move(logName));
            break;
        }
        // runJob sends this kind to runTransactionJob; the case does nothing and keeps the switch
        // complete.
        case JobKind::getTransactionInformation:
            break;
    }
}

// The result lives outside both lambdas, so the error handler can replace whatever the job left in
// it with the error text for the host.
std::string runTransactionJob(const JobRequest& request, const NamedLog& named) noexcept {
    std::string result;
    guardJob(
        [&] {
            std::string logName = logNameFor(paths::kTransactionLogPrefix);
            named(logName);
            scalejob job;
            result = job.getTransactionInformation(
                request.ipListPath, request.name, request.startDate, request.endDate,
                request.startTime, request.endTime, request.number, std::move(logName));
        },
        [&](const char* message) {
            result.clear();
            result = transactionErrorText(message);
        });
    return result;
}

std::string runLoggedJob(const JobRequest& request, const NamedLog& named) noexcept {
    std::string returned;
    guardJob([&] {
        std::string logName = logNameFor(logPrefixOf(request.kind));
        named(logName);
        // Copied before the job method runs and before logName is moved away, so a job that fails
        // midway still returns its name. It stays empty when building the name failed.
        returned = logName;
        scalejob job;
        runLoggedMethod(job, request, std::move(logName));
    });
    return returned;
}

}  // namespace

const char* jobName(JobKind kind) {
    switch (kind) {
        case JobKind::sendPluFile:
            return "SendPluFile";
        case JobKind::sendPluJsonData:
            return "SendPluJsonData";
        case JobKind::sendPreKey:
            return "SendPreKey";
        case JobKind::sendPrintFormat:
            return "SendPrintFormat";
        case JobKind::deletePlu:
            return "DeletePlu";
        case JobKind::recycleReport:
            return "RecycleReport";
        case JobKind::getTransactionInformation:
            return "GetTransactionInformation";
    }
    return "";
}

std::string runJob(job::JobContext& context, const JobRequest& request,
                   const NamedLog& named) noexcept {
    // Opened before the separator is printed, so that this line too is written with the job's
    // context current.
    const job::JobScope scope(&context);
    jobPrintf("%s\n", "-----------------------------");
    std::string returned;
    if (request.kind == JobKind::getTransactionInformation) {
        returned = runTransactionJob(request, named);
    } else {
        returned = runLoggedJob(request, named);
    }
    // Done before returning, so on a job's own thread it comes before the report is built and the
    // completion callback is called.
    if (context.hasLineSink()) context.finishConsole();
    std::fflush(stdout);
    return returned;
}

}  // namespace veldra::api
