#pragma once

#include <string>

namespace veldra {

// One scale's outcome, as the dispatch gives it: its IP list entry,
// unchanged, and whether the scale's operation returned 0.
struct ScaleResult {
    std::string ipAddress;
    bool ok = false;
};

}  // namespace veldra
