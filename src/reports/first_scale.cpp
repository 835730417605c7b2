#include "reports/first_scale.h"

#include "job/job_context.h"
#include "link/dispatch.h"
#include "link/result_codes.h"
#include "link/tcpclient.h"

namespace veldra {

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
    const int code = runScaleTask([&client, &message, &reply, &ip, &type] {
        return client.request(message, reply, ip.c_str(), type);
    });
    if (code != link::kOk) reply.clear();
    if (context != nullptr) {
        const link::LinkReport& report = client.report();
        context->reportProgress(ip.c_str(), job::Phase::done, report.framesAcknowledged,
                                report.framesTotal);
        context->addScaleReport({ip, report});
    }
    return code;
}

}  // namespace veldra
