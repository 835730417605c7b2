#include "link/sequential_dispatch.h"

#include "job/job_context.h"
#include "link/result_codes.h"

namespace veldra {

std::vector<ScaleResult> serveScalesInTurn(const std::vector<std::string>& ips,
                                           const ScaleOperation& operation) {
    job::JobContext* context = job::currentJob();
    std::vector<ScaleResult> results;
    results.reserve(ips.size());
    for (const std::string& ip : ips) {
        // One client per scale: its destructor closes the socket and gives
        // back the socket library before the next scale is contacted.
        tcpclient client;
        bool ok = false;
        if (context == nullptr) {
            if (client.openLink(ip.c_str()) == link::kOk) ok = operation(client, ip) == link::kOk;
            results.push_back({ip, ok});
            continue;
        }
        // A stopped job contacts no further scale; each one left fails as
        // cancelled.
        link::LinkReport report;
        report.reason = link::FailureReason::cancelled;
        if (!context->cancelled()) {
            client.setCancelToken(&context->cancelToken());
            context->reportProgress(ip.c_str(), job::Phase::connecting, 0, 0);
            if (client.openLink(ip.c_str()) == link::kOk) ok = operation(client, ip) == link::kOk;
            report = client.report();
            context->reportProgress(ip.c_str(), job::Phase::done, report.framesAcknowledged,
                                    report.framesTotal);
        }
        results.push_back({ip, ok});
        context->addScaleReport({ip, report});
    }
    return results;
}

}  // namespace veldra
