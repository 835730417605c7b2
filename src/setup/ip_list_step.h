// The set-up jobs' first step, the same in each: the IP list, read from the
// job's directory.
#pragma once

#include <string>
#include <vector>

namespace veldra::setup {

// Prints the step's lines and gives the list's lines; an unreadable or empty
// list is printed as failed (the job then has nothing to do).
std::vector<std::string> readIpListStep(const std::string& ipListPath);

}  // namespace veldra::setup
