/*
 * Turns the platform layer's local time into text; strftime pads with zeros, so 7:05:02 ends as
 * 070502.
 */
#include "job/timestamp.h"

#include <ctime>

#include "platform/system.h"

namespace veldra {

std::string currentTimestamp() {
    std::tm now = platform::localTimeNow();
    char text[64] = {};
    std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &now);
    return text;
}

}  // namespace veldra
