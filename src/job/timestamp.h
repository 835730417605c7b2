#pragma once

#include <string>

namespace veldra {

// The current local time as 14 digits, "%Y%m%d%H%M%S".
std::string currentTimestamp();

}  // namespace veldra
