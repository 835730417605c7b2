// Readers of the scale's answers: acknowledgements, single replies and
// streamed replies. They work on any ByteChannel so that their call budgets
// can be checked call by call.
#pragma once

#include <cstdint>
#include <string>

#include "link/byte_channel.h"
#include "link/link_report.h"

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
// A reply's buffer starts this large and doubles as its bytes arrive, up to
// the announced length: a few bytes from a scale never set 64 MiB aside.
constexpr std::size_t kReplyFirstRoom = 64u * 1024u;
// Where the channel tells of bytes waiting, a reply's buffer makes room for
// this much more besides: the sender goes on writing between that look and
// the receive call, and the call should still end because the socket had no
// more, not because the buffer was full (each call costs a pause).
constexpr std::size_t kReplyLookAhead = 256u * 1024u;

// Time bounds of the two reply readers, on the channel's clock. Each call
// is bounded by the socket's 6 s time-outs, but a scale that drips a byte
// per call, or stalls in a streamed reply, or stops reading our record
// acknowledgements, would otherwise keep a reader going for hours.
// - A reply must keep coming: every stretch of kProgressWindowMs from the
//   reader's start must bring at least kProgressBytes of it. A working
//   scale sends far more (a LAN moves megabytes a second; a streamed reply
//   paced by our record acknowledgements still brings a record every few
//   tens of milliseconds); a drip or a stall is given up within two windows
//   and one call, about 66 s.
// - No single reply takes longer than kReplyBoundMs in all: at LAN speed
//   the largest takes seconds.
// - A streamed reply is paced by the protocol itself: one record per
//   receive call and its acknowledgement, with a kStreamPauseMs pause
//   after each call. The largest, of kPacedRecordBytes records, then takes
//   kMaxReplyLength / kPacedRecordBytes calls of kStreamPauseMs (about 112
//   minutes); kStreamBoundMs gives it half as much again for the round
//   trips, so a trickle that keeps each window but never ends is given up
//   after about 168 minutes.
constexpr std::uint64_t kProgressWindowMs = 30000;
constexpr std::size_t kProgressBytes = 16u * 1024u;
constexpr std::uint64_t kReplyBoundMs = 30u * 60u * 1000u;
constexpr std::uint64_t kPacedRecordBytes = 100;
constexpr std::uint64_t kStreamBoundMs =
    kMaxReplyLength / kPacedRecordBytes * kStreamPauseMs * 3 / 2;

// Looks for FF FE within the first three bytes. `calls` receives the number
// of receive calls made. 0, -11 (bytes came but no start) or 400.
int findFrameStart(ByteChannel& channel, int& calls);

// One acknowledgement frame. `received` counts the tail bytes gathered.
// 0 (06), -1 (any other answer byte), -11 or 400. Bounded by its call
// budget: at most kAckCallBudget time-outs and the pauses between them.
int readAck(ByteChannel& channel, std::uint32_t& received);
// The same; `why` says why a result other than 0 came (rejected,
// malformedReply, or the channel's failure: timedOut, closed, reset,
// cancelled).
int readAck(ByteChannel& channel, std::uint32_t& received, FailureReason& why);

// One reply frame; `text` holds its text only on 0. 0, -11, 203, 204 or
// 400; 204 also when the text did not arrive within the time bounds.
int readReply(ByteChannel& channel, std::string& text);
// The same; `why` also tells a reply over kMaxReplyLength (replyTooLarge)
// and one that did not keep to the time bounds (stalled).
int readReply(ByteChannel& channel, std::string& text, FailureReason& why);

// One streamed reply, answering every "}," with a record acknowledgement.
// 0, -11 (also when it announces or grows past kMaxReplyLength), 200 (a
// record acknowledgement was not sent whole: the link is broken), 203 or
// 400 (also when its end did not come within the time bounds). The
// gathered text is handed over without a copy; its buffer grows up to the
// announced length, so an honest scale's reply never needs room beyond that.
int readStream(ByteChannel& channel, std::string& text);
int readStream(ByteChannel& channel, std::string& text, FailureReason& why);

}  // namespace veldra::link
