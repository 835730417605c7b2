// The wrong-byte check (scripts/wrong-byte-check.sh) builds the library with
// VELDRA_WRONG_BYTE_IN naming one frame builder and a byte of its frames;
// that builder then puts a wrong byte there into every frame it builds, and
// the check shows that the job suites fail. Every other build compiles this
// to nothing. Every place that finishes a frame calls plantWrongByte: the
// builders of frames.cpp, the product transfer's in-place writer, and the
// pieces of a data frame sent by gather (its head and tail).
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/frames.h"

namespace veldra::link {

enum class FrameBuilder { header, data, end, message, recordAck };

#ifdef VELDRA_WRONG_BYTE_IN
namespace wrong_byte {

// The check's selectors: which builder, and which byte of its frames
// (counted from the frame's start, or from its end when fromEnd).
struct Place {
    FrameBuilder builder;
    std::size_t offset;
    bool fromEnd;
};
constexpr Place kPlaces[] = {
    {FrameBuilder::header, 6, false},     // 1: the 00 after the count
    {FrameBuilder::data, 1, true},        // 2: the closing EE
    {FrameBuilder::end, 2, false},        // 3: the first 00
    {FrameBuilder::message, 1, true},     // 4: the closing EE
    {FrameBuilder::recordAck, 4, false},  // 5: the 01
    {FrameBuilder::header, 2, false},     // 6: the count's low byte
};
static_assert(VELDRA_WRONG_BYTE_IN >= 1 && VELDRA_WRONG_BYTE_IN <= 6, "no such place");
constexpr Place kPlace = kPlaces[VELDRA_WRONG_BYTE_IN - 1];

}  // namespace wrong_byte

inline void plantWrongByte(Frame& frame, FrameBuilder builder) {
    constexpr wrong_byte::Place place = wrong_byte::kPlace;
    if (builder != place.builder || frame.size() <= place.offset) return;
    frame[place.fromEnd ? frame.size() - place.offset : place.offset] ^= 0x01;
}

// A frame of `length` bytes sent in pieces: only its first bytes (`head`)
// and its last (`tail`) are its own, the rest lies where its records do.
// The data frame's place must therefore fall in one of them.
template <std::size_t Head, std::size_t Tail>
void plantWrongByte(std::uint8_t (&head)[Head], std::uint8_t (&tail)[Tail], std::size_t length,
                    FrameBuilder builder) {
    constexpr wrong_byte::Place place = wrong_byte::kPlace;
    static_assert(place.builder != FrameBuilder::data ||
                      (place.fromEnd ? place.offset <= Tail : place.offset < Head),
                  "a data frame's wrong byte must be in its head or tail");
    if (builder != place.builder || length <= place.offset) return;
    const std::size_t at = place.fromEnd ? length - place.offset : place.offset;
    if (at < Head) {
        head[at] ^= 0x01;
    } else if (at >= length - Tail) {
        tail[at - (length - Tail)] ^= 0x01;
    }
}
#else
inline void plantWrongByte(Frame&, FrameBuilder) {}
template <std::size_t Head, std::size_t Tail>
void plantWrongByte(std::uint8_t (&)[Head], std::uint8_t (&)[Tail], std::size_t, FrameBuilder) {}
#endif

}  // namespace veldra::link
