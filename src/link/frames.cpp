/*
 * Builds the byte frames sent to a scale and cuts long message frames in two. Each builder writes
 * its opening bytes, then any length or value, the payload and the close, and hands the finished
 * frame to plantWrongByte as its last step. The header and end frames can also be written over an
 * existing frame to reuse its storage.
 */
#include "link/frames.h"

#include "link/wrong_byte.h"

namespace veldra::link {

namespace {

void appendClose(Frame& frame) {
    frame.push_back(0xFF);
    frame.push_back(0xEE);
}

// Lowest byte first; bytes above `width` are dropped. With width 2, 300 (0x012C) becomes 2C 01.
void appendLittleEndian(Frame& frame, std::uint32_t value, int width) {
    for (int i = 0; i < width; ++i) {
        frame.push_back(static_cast<std::uint8_t>((value >> (8 * i)) & 0xFFu));
    }
}

}  // namespace

// The 9 is two opening bytes, four of value, one zero and two closing bytes; with the 11 letters
// of LABELFORMAT that makes 20.
static_assert(kControlFrameRoom >= 9 + std::char_traits<char>::length(kKindLabelFormat),
              "the longest header frame fits the room taken for it");

void writeHeaderFrame(Frame& frame, std::uint32_t value, std::string_view kindText) {
    frame.assign({0xFF, 0xFA});
    appendLittleEndian(frame, value, 4);
    frame.push_back(0x00);
    frame.insert(frame.end(), kindText.begin(), kindText.end());
    appendClose(frame);
    plantWrongByte(frame, FrameBuilder::header);
}

void writeEndFrame(Frame& frame) {
    frame.assign({0xFF, 0xFB, 0x00, 0x00, 0xFF, 0xEE});
    plantWrongByte(frame, FrameBuilder::end);
}

Frame headerFrame(std::uint32_t value, const std::string& kindText) {
    Frame frame;
    writeHeaderFrame(frame, value, kindText);
    return frame;
}

Frame endFrame() {
    Frame frame;
    writeEndFrame(frame);
    return frame;
}

Frame messageFrame(const std::string& message) {
    Frame frame;
    frame.reserve(message.size() + 6);
    frame.push_back(0xFF);
    frame.push_back(0xFE);
    // Only the low 16 bits travel; callers keep messages within kMaxMessageLength.
    appendLittleEndian(frame, static_cast<std::uint32_t>(message.size() & 0xFFFFu), 2);
    frame.insert(frame.end(), message.begin(), message.end());
    appendClose(frame);
    plantWrongByte(frame, FrameBuilder::message);
    return frame;
}

// The length is not checked here: kMaxDataLength is for the caller to keep. At that limit the
// frame is 2042 + 6 = 2048 bytes.
Frame dataFrame(const std::string& data) {
    Frame frame;
    frame.reserve(data.size() + 6);
    frame.push_back(0xFF);
    frame.push_back(0xF0);
    appendLittleEndian(frame, static_cast<std::uint32_t>(data.size() & 0xFFFFu), 2);
    frame.insert(frame.end(), data.begin(), data.end());
    appendClose(frame);
    plantWrongByte(frame, FrameBuilder::data);
    return frame;
}

Frame recordAckFrame() {
    Frame frame{0xFF, 0xE2, 0x07, 0x00, 0x01, 0xFF, 0xEE};
    plantWrongByte(frame, FrameBuilder::recordAck);
    return frame;
}

// The frame must hold at least kPieceLimit bytes, or the cut would lie past its end. A 150-byte
// frame gives pieces of 102 and 52 bytes; the second already ends with the original frame's close.
FramePieces splitMessageFrame(const Frame& frame) {
    FramePieces pieces;
    auto cut = frame.begin() + static_cast<std::ptrdiff_t>(kPieceLimit);
    pieces.first.assign(frame.begin(), cut);
    appendClose(pieces.first);
    // The second piece carries no length: the scale has it from the first.
    pieces.second = Frame{0xFF, 0xFE};
    pieces.second.insert(pieces.second.end(), cut, frame.end());
    return pieces;
}

}  // namespace veldra::link
