// RecycleReport: the first scale's report data for a date range, stored as a
// report data file.
#include <json/json.h>

#include <cstdio>
#include <exception>
#include <memory>

#include "job/console.h"
#include "job/job_context.h"
#include "job/job_guard.h"
#include "job/scalejob.h"
#include "job/timestamp.h"
#include "link/result_codes.h"
#include "log/job_status.h"
#include "reports/first_scale.h"
#include "reports/report_messages.h"

namespace veldra {

void scalejob::recycleReport(const char* ipPath, const std::string& startDate,
                             const std::string& endDate, std::string jobLogName) {
    guardJob([&] {
        ipListPath = ipPath;
        logName = std::move(jobLogName);
        std::string startTime = currentTimestamp();
        std::vector<std::string> ips = readIpListStep(ipListPath);
        const JobStatus status = ips.empty() ? kStatusIpListFailed : kStatusReady;
        std::string reply;
        jobPrintf("%s\n", "2.begin to recycle report data,please wait...");
        std::vector<ScaleResult> results;
        if (!ips.empty()) results = fetchReport("get", "report", startDate, endDate, reply, ips);
        jobPrintf("%s\n", "3.recycle end");
        std::string endTime = currentTimestamp();
        writeJobLog(status, results, startTime, endTime);
    });
}

namespace {

bool isJsonText(const std::string& text) {
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value ignored;
    return reader->parse(text.data(), text.data() + text.size(), &ignored, nullptr);
}

}  // namespace

// One scale per job: only the first IP list entry is asked.
std::vector<ScaleResult> scalejob::fetchReport(const std::string& url, const std::string& type,
                                               const std::string& startDate,
                                               const std::string& endDate, std::string& reply,
                                               std::vector<std::string> ips) {
    std::vector<ScaleResult> results;
    if (ips.empty()) return results;
    const std::string& ip = ips.front();

    const int code =
        requestFirstScale(ip, buildReportRequest(url, type, startDate, endDate), type, reply);

    // Written whatever the result: after a failed request the reply is
    // empty and the writer reports the parse failure. A report that did not
    // reach the disk fails the scale, so the host knows to fetch it again.
    const bool stored = writeReportCsv(reply, ip + "-" + startDate + "-" + endDate + ".csv");
    results.push_back({ip, code == link::kOk && stored});
    // The link delivered the answer; the job's report says why it is not on
    // the disk.
    job::JobContext* context = job::currentJob();
    if (context != nullptr && code == link::kOk && !stored) {
        context->failLastScale(isJsonText(reply) ? link::FailureReason::writeFailed
                                                 : link::FailureReason::malformedReply);
    }
    return results;
}

}  // namespace veldra
