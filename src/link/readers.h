// Readers of the scale's answers: acknowledgements, single replies and
// streamed replies. They work on any ByteChannel so that their call budgets
// can be checked call by call.
#pragma once

#include <cstdint>
#include <string>

#include "link/byte_channel.h"

namespace veldra::link {

// The frame start must lie within this many one-byte receive calls.
constexpr int kFrameStartCalls = 3;
// Receive calls for one acknowledgement, frame-start search included.
constexpr int kAckCallBudget = 5;
// Bytes of an acknowledgement after its FF FE.
constexpr std::uint32_t kAckTailLength = 5;
constexpr unsigned kAckPauseMs = 20;
constexpr unsigned kReplyPauseMs = 20;
constexpr unsigned kStreamPauseMs = 10;
// Failed receive calls after which a streamed reply is given up.
constexpr int kStreamFailureBudget = 500;
constexpr std::size_t kStreamChunk = 10256;
// Longest reply text accepted. The length comes from the wire, so it is
// checked before any buffer is set aside.
constexpr std::uint32_t kMaxReplyLength = 64u * 1024u * 1024u;

// Looks for FF FE within the first three bytes. `calls` receives the number
// of receive calls made. 0, -11 (bytes came but no start) or 400.
int findFrameStart(ByteChannel& channel, int& calls);

// One acknowledgement frame. `received` counts the tail bytes gathered.
// 0 (06), -1 (any other answer byte), -11 or 400.
int readAck(ByteChannel& channel, std::uint32_t& received);

// One reply frame; `text` holds its text only on 0. 0, -11, 203, 204 or 400.
int readReply(ByteChannel& channel, std::string& text);

// One streamed reply, answering every "}," with a record acknowledgement.
// 0, -11, 203 or 400.
int readStream(ByteChannel& channel, std::string& text);

}  // namespace veldra::link
