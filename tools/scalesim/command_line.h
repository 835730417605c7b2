// The one command line of the simulator's two front ends, veldra-scalesim
// and `veldra sim`: the same options, the same fault grammar
// (fault_arguments.h), the same checks and the same exit status for bad
// usage. Each front end adds these options to its own CLI11 App and prints
// in its own way.
#pragma once

#include <string>
#include <vector>

#include "fault_arguments.h"
#include "scalesim.h"

namespace CLI {
class App;
class ParseError;
}  // namespace CLI

namespace veldra::sim {

// Exit status for bad usage, as in sysexits.h.
constexpr int kExitUsage = 64;

struct CommandLine {
    std::vector<std::string> addresses;  // loopback addresses to serve
    int count = -1;                      // more scales on free addresses; -1: 1 without addresses
    int durationSeconds = 600;           // the scales stop by themselves after this
    std::vector<std::string> faults;     // --faults values, one per use
    std::string reportReplyFile;         // text of the reply to "report" requests
    std::string transactionFile;         // records streamed in answer to other requests
    bool quiet = false;                  // no line per frame received
    bool json = false;                   // final state as JSON, one document per scale
    int httpPort = -1;                   // the live page's port; -1: no page, 0: a free port
};

// Adds the options, their checks, the fault help and --version to `app`.
// `program` names the front end in the version line. A parse with them throws
// a CLI::ParseError for bad usage, including faults for an address that is
// not served.
void addCommandLineOptions(CLI::App& app, CommandLine& line, const std::string& program);

// Prints what CLI11 prints for a parse that ended early and returns the exit
// status: 0 for --help and --version, kExitUsage for anything else.
int exitStatusFor(const CLI::App& app, const CLI::ParseError& error);

// What the command line asks of the simulator, with the files read.
struct ScalePlan {
    ScaleOptions common;  // for scales on free addresses
    FaultPlan faults;
    std::vector<std::string> addresses;  // as given
    int freeCount = 0;                   // scales on free addresses, after those

    ScaleOptions optionsFor(const std::string& address) const;
};

// Throws std::runtime_error for a file that cannot be read or makes no sense.
ScalePlan planScales(const CommandLine& line);

// The records of a transactions file: the elements of a JSON array, each as
// written, or else one record per non-empty line.
std::vector<std::string> transactionRecords(const std::string& text, const std::string& path);

}  // namespace veldra::sim
