// The data-fetching jobs (RecycleReport, GetTransactionInformation) ask only
// the first scale of their IP list, with one request.
#pragma once

#include <string>
#include <vector>

namespace veldra {

// The jobs' first step: the IP list, read from the job's directory, with the
// step's lines printed. An unreadable list gives no lines.
std::vector<std::string> readIpListStep(const std::string& ipListPath);

// Sends `message` to the scale at `ip` on a scale task of its own and reads
// its reply as `type` asks ("report": one reply; any other type: a streamed
// reply whose every record is acknowledged). Gives the link's result code;
// `reply` is cleared unless it is link::kOk, so that part of a failed answer
// never passes for data. A request that raises, or cannot be started, is a
// failed scale. The connection is closed when it returns.
int requestFirstScale(const std::string& ip, const std::string& message, const std::string& type,
                      std::string& reply);

}  // namespace veldra
