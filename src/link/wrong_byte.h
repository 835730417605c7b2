// The wrong-byte check (scripts/wrong-byte-check.sh) builds the library with
// VELDRA_WRONG_BYTE_IN naming one frame builder; that builder then puts one
// wrong byte, at a place the protocol fixes, into every frame it builds, and
// the check shows that the job suites fail. Every other build compiles this
// to nothing.
#pragma once

#include <cstddef>

#include "link/frames.h"

namespace veldra::link {

enum class FrameBuilder { header = 1, data = 2, end = 3, message = 4, recordAck = 5 };

#ifdef VELDRA_WRONG_BYTE_IN
inline void plantWrongByte(Frame& frame, FrameBuilder builder) {
    if (static_cast<int>(builder) != VELDRA_WRONG_BYTE_IN || frame.empty()) return;
    std::size_t at = frame.size() - 1;               // data and message: the closing EE
    if (builder == FrameBuilder::header) at = 6;     // the 00 after the value
    if (builder == FrameBuilder::end) at = 2;        // the first 00
    if (builder == FrameBuilder::recordAck) at = 4;  // the 01
    frame[at] ^= 0x01;
}
#else
inline void plantWrongByte(Frame&, FrameBuilder) {}
#endif

}  // namespace veldra::link
