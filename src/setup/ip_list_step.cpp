/*
 * An unreadable list and an empty one both come back as an empty vector, the one condition callers
 * need to test.
 */
#include "setup/ip_list_step.h"

#include "job/console.h"
#include "job/job_context.h"
#include "text/text.h"

namespace veldra {

std::vector<std::string> setup::readIpListStep(const std::string& ipListPath) {
    jobPrintf("%s\n", "1.read ip file");
    std::vector<std::string> ips = readLines(job::jobPath(ipListPath).c_str());
    if (ips.empty()) jobPrintf("%s\n", "1.1.read ip file fail");
    return ips;
}

}  // namespace veldra
