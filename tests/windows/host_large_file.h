// SendPluFile with a product file so large that converting it and building
// its frames would take more than a 32-bit host's address space.
#pragma once

#include <string>
#include <vector>

#include "host_checks.h"
#include "host_dll.h"

namespace host {

struct LargeFileSetup {
    std::string workRoot;     // the case directory goes here
    std::string examplesDir;  // the example configuration
    long long fileBytes = 0;  // the product file is generated to at least this size
    std::vector<std::string> scales;
};

// Parses "large" arguments: WORKDIR EXAMPLES MEBIBYTES SCALE...
bool parseLargeFileSetup(const std::vector<std::string>& args, LargeFileSetup& setup);

void runLargeFileCheck(Checks& checks, const Exports& exports, const LargeFileSetup& setup);

}  // namespace host
