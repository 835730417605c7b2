// What one operation on a scale's link did: why it ended, where, and how
// much went each way. Filled by tcpclient for every operation, so a host
// can tell a scale that refused from one that went silent after frame 7.
#pragma once

namespace veldra::link {

// The closed set of reasons a link operation ends; `none` for success.
// The names reasonName gives travel into hosts' reports, so they are fixed.
enum class FailureReason {
    none,
    notAnAddress,
    refused,
    noRoute,
    connectTimedOut,
    reset,
    closed,
    timedOut,
    rejected,
    malformedReply,
    replyTooLarge,
    stalled,
    cancelled,
    outOfMemory,
    writeFailed,
    // Refused before anything went out: nothing to send (an empty list).
    nothingToSend,
    // Refused before it went out: a record or message too long for its frame.
    frameTooLong
};

// "not_an_address", "refused", ...; null for `none`.
const char* reasonName(FailureReason reason);

struct LinkReport {
    FailureReason reason = FailureReason::none;
    // 1-based position on the connection of the failing frame (the header or
    // request frame is 1); 0 when no frame failed.
    int frame = 0;
    long long framesAcknowledged = 0;
    long long framesTotal = 0;
    long long bytesSent = 0;
    long long bytesReceived = 0;
    // Milliseconds the connect took; -1 when the link never connected.
    long long connectMs = -1;
    long long elapsedMs = 0;
};

}  // namespace veldra::link
