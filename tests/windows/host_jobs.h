// The job exports against simulated scales, and what the scales recorded.
#pragma once

#include <string>
#include <vector>

#include "host_checks.h"
#include "host_dll.h"

namespace host {

// Which simulated scale serves which case; the driver script starts at
// least kScaleCount scales and hands their addresses over in this order.
enum ScaleRole {
    kDeleteA,
    kDeleteB,
    kPreKey,
    kPrintFormat,
    kReport,
    kTransaction,
    kPluRawA,
    kPluRawB,
    kPluJson,
    kPluMerge,
    kParallelDeleteA,
    kParallelDeleteB,
    kParallelPluA,
    kParallelPluB,
    kReportHeldOpen,
    kScaleCount
};

struct JobSetup {
    std::string workRoot;     // case directories go here
    std::string dataDir;      // the scales' canned replies and what they should give
    std::string examplesDir;  // the example configuration and product files
    std::string refused;      // an address on which nothing listens
    std::string nak;          // a scale that refuses every first frame
    std::string silent;       // a scale that accepts and reads but never answers
    std::vector<std::string> scales;
};

// Parses "jobs"/"scales" arguments: WORKDIR DATA EXAMPLES REFUSED NAK SILENT SCALE...
bool parseJobSetup(const std::vector<std::string>& args, JobSetup& setup);

void runJobChecks(Checks& checks, const Exports& exports, const JobSetup& setup);

// After the simulator stopped: its final state, one JSON document per line
// in <workRoot>/scales_state.txt.
void checkScaleStates(Checks& checks, const JobSetup& setup);

}  // namespace host
