/*
 * Runs one scale request under the current job, if there is one: the stop token goes in, progress
 * and the link report come out. Without a job the request still runs, unreported.
 */
#include "reports/first_scale.h"

#include "job/console.h"
#include "job/job_context.h"
#include "link/dispatch.h"
#include "link/result_codes.h"
#include "link/tcpclient.h"
#include "text/text.h"

namespace veldra {

std::vector<std::string> readIpListStep(const std::string& ipListPath) {
    jobPrintf("%s\n", "1.read ip file");
    std::vector<std::string> ips = readLines(job::jobPath(ipListPath).c_str());
    // An unreadable list and an empty one look alike here: neither prints the success line.
    if (!ips.empty()) jobPrintf("%s\n", "1.1 read ip file success");
    return ips;
}

int requestFirstScale(const std::string& ip, const std::string& message, const std::string& type,
                      std::string& reply) {
    tcpclient client;
    // The job's stop request reaches the request's waits; its progress sink
    // and report hear of the one scale asked.
    job::JobContext* context = job::currentJob();
    if (context != nullptr) {
        client.setCancelToken(&context->cancelToken());
        context->reportProgress(ip.c_str(), job::Phase::connecting, 0, 0);
    }
    // The lambda borrows the client and the caller's strings by reference, so they must outlive
    // the task.
    const int code = runScaleTask([&client, &message, &reply, &ip, &type] {
        return client.request(message, reply, ip.c_str(), type);
    });
    if (code != link::kOk) reply.clear();
    if (context != nullptr) {
        // A failed request is also reported as done, with the frame counts the client holds by
        // then.
        const link::LinkReport& report = client.report();
        context->reportProgress(ip.c_str(), job::Phase::done, report.framesAcknowledged,
                                report.framesTotal);
        context->addScaleReport({ip, report});
    }
    return code;
}

}  // namespace veldra
