// GetTransactionInformation: the first scale's transaction data, handed
// back to the host as the scale's own text.
#include <cstdio>
#include <exception>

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

std::string scalejob::getTransactionInformation(const char* ipPath, const char* name,
                                                const char* startDate, const char* endDate,
                                                const char* startTime, const char* endTime,
                                                int noFlag, std::string jobLogName) {
    std::string result;
    guardJob(
        [&] {
            ipListPath = ipPath;
            logName = std::move(jobLogName);
            std::string jobStart = currentTimestamp();
            std::vector<std::string> ips = readIpListStep(ipListPath);
            const JobStatus status = ips.empty() ? kStatusIpListFailed : kStatusReady;
            jobPrintf("%s\n", "2.begin to get transaction information,please wait...");
            std::vector<ScaleResult> results;
            if (!ips.empty()) {
                results = fetchTransactions("get", "reportex", name, startDate, endDate, startTime,
                                            endTime, noFlag, result, ips);
            }
            jobPrintf("%s\n", "3.get transaction information end");
            std::string jobEnd = currentTimestamp();
            writeJobLog(status, results, jobStart, jobEnd);
        },
        [&](const char* message) {
            // Cleared first: if the error text cannot be built, the host
            // gets an empty text, never part of an answer.
            result.clear();
            result = transactionErrorText(message);
        });
    return result;
}

// One scale per job: only the first IP list entry is asked.
std::vector<ScaleResult> scalejob::fetchTransactions(
    const std::string& url, const std::string& type, const std::string& name, const char* startDate,
    const char* endDate, const char* startTime, const char* endTime, int noFlag,
    std::string& result, std::vector<std::string> ips) {
    std::vector<ScaleResult> results;
    if (ips.empty()) return results;
    const std::string& ip = ips.front();

    // Any type but "report" makes the link read a streamed reply and
    // acknowledge every record.
    const int code = requestFirstScale(
        ip,
        buildTransactionRequest(url, type, name, startDate, endDate, startTime, endTime, noFlag),
        type, result);
    results.push_back({ip, code == link::kOk});
    return results;
}

}  // namespace veldra
