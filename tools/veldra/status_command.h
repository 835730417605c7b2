// `veldra status`: connects to every scale of an IP list at once, with the
// library's own socket layer, and says for each whether it can be reached.
// No frame is sent: the protocol has no request without an effect.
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
    std::string
        state;  // "reachable", "refused", "timed out", "no route", "not an address", "failed"
    long connectMs = 0;  // reachable only
    int error = 0;       // the socket error of a failure
};

std::vector<ScaleReach> probeScales(const std::vector<std::string>& entries, int timeoutMs);

// Exit 0 when every scale is reachable, 1 when one is not, 2 when the IP
// list cannot be read or is empty.
int runStatus(const InputPaths& paths, const StatusOptions& options);

}  // namespace veldra::cli
