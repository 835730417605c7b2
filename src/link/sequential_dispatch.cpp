#include "link/sequential_dispatch.h"

#include "link/result_codes.h"

namespace veldra {

std::vector<ScaleResult> serveScalesInTurn(const std::vector<std::string>& ips,
                                           const ScaleOperation& operation) {
    std::vector<ScaleResult> results;
    results.reserve(ips.size());
    for (const std::string& ip : ips) {
        // One client per scale: its destructor closes the socket and gives
        // back the socket library before the next scale is contacted.
        tcpclient client;
        bool ok = false;
        if (client.openLink(ip.c_str()) == link::kOk) ok = operation(client, ip) == link::kOk;
        results.push_back({ip, ok});
    }
    return results;
}

}  // namespace veldra
