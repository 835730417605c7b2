// The one fault grammar of the simulator's command lines (veldra-scalesim and
// `veldra sim`): each --faults value is [ADDRESS:]NAME[=VALUE][,NAME[=VALUE]...],
// a list without an address being for every scale. Every fault of `Faults`
// has a name here; the table in fault_arguments.cpp is the only place the
// names are spelled, and the help text is generated from it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "scalesim.h"

namespace veldra::sim {

// One --faults value, checked: the address (empty: every scale) and its
// items, each of which applyFault accepts.
struct FaultList {
    std::string address;
    std::vector<std::string> items;
};

// Throws std::invalid_argument with a readable message for a bad address, an
// empty list or item, an unknown name or a bad value.
FaultList parseFaultList(const std::string& text);

// Adds one NAME or NAME=VALUE to `faults`; throws std::invalid_argument.
void applyFault(Faults& faults, const std::string& item);

// The faults of every scale: the lists without an address applied in order,
// then, for each address, its own lists in order on top of those.
struct FaultPlan {
    Faults common;
    std::map<std::string, Faults> byAddress;

    const Faults& forAddress(const std::string& address) const;
};

// Throws std::invalid_argument as parseFaultList does.
FaultPlan planFaults(const std::vector<std::string>& lists);

// The names and their meanings, one per line, for --help.
std::string faultHelp();

// A dotted IPv4 address in 127.0.0.0/8, the only addresses scales are served on.
bool isLoopbackAddress(const std::string& text);

}  // namespace veldra::sim
