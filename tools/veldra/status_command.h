// `veldra status`: connects to every scale of an IP list at once, with the
// library's own socket layer, and says for each whether its port accepts a
// connection. That is all it can tell: every request of the protocol changes
// something on the scale, so no frame is sent, and a scale that accepts but
// never answers looks the same as one that works.
#pragma once

#include <string>
#include <vector>

#include "job_runner.h"

namespace veldra::cli {

struct StatusOptions {
    std::string ips;
    int timeoutMs = 6000;  // the link's own connect and receive time-out
    bool json = false;
};

struct ScaleReach {
    std::string entry;  // the IP list line
    // "accepts connections", "refused", "timed out", "no route", "not an
    // address", "failed"
    std::string state;
    long connectMs = 0;  // accepted only
    int error = 0;       // the socket error of a failure
};

std::vector<ScaleReach> probeScales(const std::vector<std::string>& entries, int timeoutMs);

// Exit 0 when every scale accepts connections, 1 when one does not, 2 when the IP
// list cannot be read or is empty.
int runStatus(const InputPaths& paths, const StatusOptions& options);

}  // namespace veldra::cli
