// The text form of a simulated scale's faults, as given to `veldra sim
// --faults`: [ADDRESS:]NAME[=VALUE][,NAME[=VALUE]...]
#pragma once

#include <string>

#include "scalesim/scalesim.h"

namespace veldra::cli {

struct FaultSpec {
    std::string address;  // empty: every scale
    sim::Faults faults;
};

// Parses one spec, adding its faults to `base` (so several specs for one
// scale combine). Throws std::invalid_argument with a readable message.
FaultSpec parseFaultSpec(const std::string& text, const sim::Faults& base = {});

// Names and meanings of the faults, one per line, for --help.
std::string faultHelp();

}  // namespace veldra::cli
