/*
 * Turns a failure reason into the fixed text that hosts' reports carry, using one switch that
 * returns string literals, so a caller has nothing to free.
 */
#include "link/link_report.h"

namespace veldra::link {

const char* reasonName(FailureReason reason) {
    // There is no default case, so a compiler that checks enum switches can point out a reason
    // added without a name.
    switch (reason) {
        case FailureReason::none:
            return nullptr;
        case FailureReason::notAnAddress:
            return "not_an_address";
        case FailureReason::refused:
            return "refused";
        case FailureReason::noRoute:
            return "no_route";
        case FailureReason::connectTimedOut:
            return "connect_timed_out";
        case FailureReason::reset:
            return "reset";
        case FailureReason::closed:
            return "closed";
        case FailureReason::timedOut:
            return "timed_out";
        case FailureReason::rejected:
            return "rejected";
        case FailureReason::malformedReply:
            return "malformed_reply";
        case FailureReason::replyTooLarge:
            return "reply_too_large";
        case FailureReason::stalled:
            return "stalled";
        case FailureReason::cancelled:
            return "cancelled";
        case FailureReason::outOfMemory:
            return "out_of_memory";
        case FailureReason::writeFailed:
            return "write_failed";
        case FailureReason::nothingToSend:
            return "nothing_to_send";
        case FailureReason::frameTooLong:
            return "frame_too_long";
    }
    // Reached only by a value outside the enum; the caller gets null, just as for `none`, and must
    // check before using it as text.
    return nullptr;
}

}  // namespace veldra::link
