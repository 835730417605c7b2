// `veldra sim`: simulated scales started from the shell, each on its own
// loopback address at port 2000, printing what they receive.
#pragma once

#include <string>
#include <vector>

namespace veldra::cli {

struct SimOptions {
    std::vector<std::string> addresses;  // empty: `count` free loopback addresses
    int count = 1;
    int durationSeconds = 600;
    std::vector<std::string> faults;  // [ADDRESS:]NAME[=VALUE][,...]
    std::string reportReplyFile;      // text of the reply to "report" requests
    std::string transactionFile;      // one JSON record per line for other requests
    bool quiet = false;               // no line per received frame
    bool json = false;                // final state as JSON, one document per scale
    int httpPort = -1;                // the live page's port (0: any free one); -1: no page
};

// Runs until the duration has passed or SIGINT/SIGTERM arrives; returns the
// exit status (0, or 1 when a scale could not be started or a file read).
int runSim(const SimOptions& options);

}  // namespace veldra::cli
