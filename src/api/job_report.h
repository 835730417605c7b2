// The per-scale report of a job: what the host reads after it, and what
// `veldra --json` prints. One JSON object on one line, members in a fixed
// order: "job", "log", "status_code", "outcome", "scales".
#pragma once

#include <string>

#include "api/job_runner.h"
#include "job/job_context.h"

namespace veldra::api {

// From the context of the ended job: the outcome its log writer decided
// (null members when it never ran), and one object per IP list entry it
// served, in list order, with what that scale's link reported.
std::string buildJobReport(JobKind kind, const std::string& logName,
                           const job::JobContext& context);

// The reason of a failed scale that none was given for: cancelled when the
// job was stopped, otherwise closed.
link::FailureReason fallbackReason(const job::JobContext& context);

}  // namespace veldra::api
