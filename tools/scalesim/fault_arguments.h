// The --faults arguments of veldra-scalesim: [ADDRESS@]FAULT,... where a
// list without an address is for every scale. The only place this grammar is
// parsed; `veldra sim` has its own (tools/veldra/scale_faults.h).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "scalesim.h"

namespace veldra::sim {

// The fault names and their values, for --help.
extern const char* const kFaultHelp;

struct FaultArguments {
    Faults common;  // the lists without an address, applied in order
    // The items of the lists for one address, in order; they are applied on
    // top of `common` when that scale is added.
    std::map<std::string, std::vector<std::string>> itemsByAddress;
};

// Throws std::invalid_argument for a bad fault in a list without an address;
// the items for one address are checked when applied.
FaultArguments parseFaultArguments(const std::vector<std::string>& lists);

// Adds one FAULT (NAME or NAME=N) to `faults`; throws std::invalid_argument
// with a readable message.
void applyFault(Faults& faults, const std::string& item);

}  // namespace veldra::sim
