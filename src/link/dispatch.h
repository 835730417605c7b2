// One task per scale, all started before the first result is awaited;
// results in IP-list order.
#pragma once

#include <string>
#include <vector>

#include "log/scale_result.h"

namespace veldra {

std::vector<ScaleResult> dispatchPlu(std::vector<std::string> ips,
                                     std::vector<std::string> records, std::string names,
                                     std::string types);
std::vector<ScaleResult> dispatchDelete(std::vector<std::string> ips, int pluNo);

}  // namespace veldra
