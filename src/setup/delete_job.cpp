// DeletePlu: one product removed from every scale of the IP list, all scales
// at once.
#include <cstdio>
#include <exception>

#include "job/console.h"
#include "job/job_context.h"
#include "job/job_guard.h"
#include "job/scalejob.h"
#include "job/timestamp.h"
#include "link/dispatch.h"
#include "log/job_status.h"
#include "text/text.h"

namespace veldra {

void scalejob::deletePlu(const char* ipPath, int pluNo, std::string jobLogName) {
    guardJob([&] {
        ipListPath = ipPath;
        logName = std::move(jobLogName);
        const std::string startTime = currentTimestamp();
        SetupStatus status = setup::kReady;
        std::vector<ScaleResult> results;

        jobPrintf("%s\n", "1.read ip file");
        std::vector<std::string> ips = readLines(job::jobPath(ipListPath).c_str());
        if (ips.empty()) {
            jobPrintf("%s\n", "1.1.read ip file fail");
            status = setup::kNothingToDo;
        } else {
            jobPrintf("%s\n", "2 Start deleting data");
            results = dispatchDelete(std::move(ips), pluNo);
        }

        writeSetupJobLog(status, results, startTime, currentTimestamp());
    });
}

}  // namespace veldra
