// The text form of a simulated scale's faults, as given to `veldra sim
// --faults`: [ADDRESS:]NAME[=VALUE][,NAME[=VALUE]...]. The only place this
// grammar is parsed; veldra-scalesim has its own (scalesim/fault_arguments.h).
#pragma once

#include <string>

#include "scalesim/scalesim.h"

namespace veldra::cli {

struct ScaleFaults {
    std::string address;  // empty: every scale
    sim::Faults faults;
};

// Parses one fault list, adding its faults to `base` (so several lists for one
// scale combine). Throws std::invalid_argument with a readable message.
ScaleFaults parseScaleFaults(const std::string& text, const sim::Faults& base = {});

// Names and meanings of the faults, one per line, for --help.
std::string faultHelp();

}  // namespace veldra::cli
