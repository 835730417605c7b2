#include <cstdio>
#include <string>

#include "VELDRADLL1.h"
#include "job/console.h"
#include "job/job_context.h"
#include "job/paths.h"
#include "job/scalejob.h"
#include "log/job_status.h"
#include "platform/system.h"
#include "text/legacy_json.h"

namespace veldra {

namespace {

struct JobLogRecord {
    int statusCode = VELDRA_LOG_OK;
    std::string statusMessage;
};

JobLogRecord outcomeOf(bool inputFailure, const std::vector<ScaleResult>& results) {
    if (inputFailure) return {VELDRA_LOG_FILE_ERROR, "File Error"};
    bool allOk = !results.empty();
    for (const ScaleResult& result : results) allOk = allOk && result.ok;
    if (!allOk) return {VELDRA_LOG_INCOMPLETE, "Download was not 100% successful"};
    return {VELDRA_LOG_OK, "OK"};
}

std::string serialiseJobLog(const scalejob& job, const JobLogRecord& outcome,
                            const std::vector<ScaleResult>& results, const std::string& startTime,
                            const std::string& endTime) {
    Json::Value document;
    document["status_code"] = outcome.statusCode;
    document["status_message"] = outcome.statusMessage;
    document["start_time"] = startTime;
    document["end_time"] = endTime;
    document["plu_file_path"] = job.dataFilePath;
    document["ip_file_path"] = job.ipListPath;
    for (Json::ArrayIndex i = 0; i < results.size(); ++i) {
        Json::Value& element = document["download_status"][i];
        element["ip_address"] = results[i].ipAddress;
        element["ok"] = results[i].ok;
    }
    StyledJsonWriter writer;
    return writer.write(document);
}

// The job's report tells the outcome the log holds. Kept after the file is
// written, and only when there is memory for it, so that the log never
// depends on the report.
void recordOutcome(const JobLogRecord& outcome, const std::vector<ScaleResult>& results) noexcept {
    job::JobContext* context = job::currentJob();
    if (context == nullptr) return;
    try {
        context->recordOutcome({true, outcome.statusCode, outcome.statusMessage, results});
    } catch (...) {
    }
}

void writeLogDocument(const scalejob& job, bool inputFailure,
                      const std::vector<ScaleResult>& results, const std::string& startTime,
                      const std::string& endTime) {
    JobLogRecord outcome = outcomeOf(inputFailure, results);
    jobPrintf("%s\n", outcome.statusMessage.c_str());
    std::string text = serialiseJobLog(job, outcome, results, startTime, endTime);
    const std::string path = paths::joinPath(paths::kCurrentLogDirectory.text, job.logName);
    // One piece or nothing, so that a log file holds only whole documents;
    // a file that cannot take the document is reported as one that cannot
    // be opened.
    if (!platform::appendWholeText(job::jobPath(path).c_str(), text)) {
        // "error", a GBK full-width colon, then the name.
        jobPrintf(
            "error\xA3\xBA"
            "can not find or create the file which named \" %s\n",
            job.logName.c_str());
    }
    recordOutcome(outcome, results);
}

}  // namespace

void scalejob::writeJobLog(JobStatus status, std::vector<ScaleResult> results,
                           std::string startTime, std::string endTime) {
    writeLogDocument(*this, status < -100, results, startTime, endTime);
}

void scalejob::writeSetupJobLog(SetupStatus status, std::vector<ScaleResult> results,
                                std::string startTime, std::string endTime) {
    writeLogDocument(*this, status.code() > 0, results, startTime, endTime);
}

}  // namespace veldra
