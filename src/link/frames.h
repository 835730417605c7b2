// The byte frames of the scale wire protocol. Numbers inside frames are
// little-endian; every frame starts with FF and ends with FF EE.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veldra::link {

using Frame = std::vector<std::uint8_t>;

// Size of the buffer a control frame is built in.
constexpr std::size_t kControlBufferSize = 2048;
// Message frames longer than this go to the scale in two pieces.
constexpr std::size_t kPieceLimit = 100;
// Most data bytes a data frame carries: what fits the scale's 2048-byte frame.
constexpr std::size_t kMaxDataLength = 2042;
// Longest message whose length the 16-bit length field holds.
constexpr std::size_t kMaxMessageLength = 0xFFFF;

constexpr const char* kKindProduct = "PRODUCT";
constexpr const char* kKindPresetKey = "PRESETKEY";
constexpr const char* kKindLabelFormat = "LABELFORMAT";

// FF FA, the 32-bit value, 00, the kind text, FF EE.
Frame headerFrame(std::uint32_t value, const std::string& kindText);
// FF FB 00 00 FF EE.
Frame endFrame();
// The same two frames written over `frame`, whose storage is kept: built
// again in a frame that has the room, they allocate nothing.
void writeHeaderFrame(Frame& frame, std::uint32_t value, std::string_view kindText);
void writeEndFrame(Frame& frame);
// Room for the longest header frame (kind "LABELFORMAT") and the end frame.
constexpr std::size_t kControlFrameRoom = 32;
// FF FE, the low 16 bits of the message length, the message, FF EE.
Frame messageFrame(const std::string& message);
// FF F0, the 16-bit data length, the data, FF EE.
Frame dataFrame(const std::string& data);
// Sent by the library for every record of a streamed reply.
Frame recordAckFrame();

// The two pieces of a message frame longer than kPieceLimit: the first 100
// frame bytes closed by FF EE, then FF FE and the rest of the frame.
struct FramePieces {
    Frame first;
    Frame second;
};
FramePieces splitMessageFrame(const Frame& frame);

}  // namespace veldra::link
