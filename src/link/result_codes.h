// Result codes of the scale link. 0 is success; the values are fixed because
// they travel into job logs and hosts' expectations.
#pragma once

namespace veldra::link {

constexpr int kOk = 0;
// Not connected, negative acknowledgement, nothing to send, request not sent whole.
constexpr int kFailed = -1;
// The header frame was not sent or not acknowledged with 0.
constexpr int kHeaderFailed = -10;
// No frame start within the first three bytes, or closing bytes not FF EE.
constexpr int kMalformed = -11;
// A message, data or end frame could not be sent; or, in a streamed reply,
// a record acknowledgement (the reply is given up: the link is broken).
constexpr int kSendFailed = 200;
// A product message frame would exceed 1500 bytes.
constexpr int kMessageTooLong = 202;
// The 4-byte length of a reply did not arrive in one receive call.
constexpr int kLengthMissing = 203;
// A reply's text ended before its announced length, or did not arrive
// within the readers' time bounds.
constexpr int kReplyShort = 204;
// Receive calls failed (time-out, closed, reset) before a frame was found;
// or a streamed reply did not reach its end within its failure budget or
// its time bounds.
constexpr int kNoAnswer = 400;

}  // namespace veldra::link
