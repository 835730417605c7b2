// DeletePlu: one product removed from every scale of the IP list, all scales
// at once.
#include <cstdio>
#include <exception>

#include "job/console.h"
#include "job/job_guard.h"
#include "job/scalejob.h"
#include "job/timestamp.h"
#include "link/dispatch.h"
#include "log/job_status.h"
#include "setup/ip_list_step.h"

namespace veldra {

// The status is settled from the list before the list is moved into the dispatch, so ips must not
// be read after that call.
void scalejob::deletePlu(const char* ipPath, int pluNo, std::string jobLogName) {
    guardJob([&] {
        ipListPath = ipPath;
        logName = std::move(jobLogName);
        const std::string startTime = currentTimestamp();
        std::vector<ScaleResult> results;

        std::vector<std::string> ips = setup::readIpListStep(ipListPath);
        const SetupStatus status = ips.empty() ? setup::kNothingToDo : setup::kReady;
        if (status == setup::kReady) {
            jobPrintf("%s\n", "2 Start deleting data");
            results = dispatchDelete(std::move(ips), pluNo);
        }

        // Reached with an empty list too: results is then empty and kNothingToDo, being above 0,
        // is logged as a file error.
        writeSetupJobLog(status, results, startTime, currentTimestamp());
    });
}

}  // namespace veldra
