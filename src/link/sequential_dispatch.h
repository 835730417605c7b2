// The in-turn dispatch: the preset-key and print-format jobs serve their
// scales one after another on the job's thread, one connection at a time
// (dispatch.h is the parallel one).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "link/scale_result.h"
#include "link/tcpclient.h"

namespace veldra {

// Called once the scale's connection is open; returns the link's result code.
using ScaleOperation = std::function<int(tcpclient& client, const std::string& ip)>;

// For each IP list entry in order: a fresh tcpclient, openLink, and `operation`
// when connected. A scale succeeds exactly when `operation` returns 0; one
// that refuses the connection fails without `operation` being called.
std::vector<ScaleResult> serveScalesInTurn(const std::vector<std::string>& ips,
                                           const ScaleOperation& operation);

}  // namespace veldra
