/*
 * Pins the exact bytes of the frames that the link functions and tcpclient's builders produce.
 * Control frames are built into a caller's buffer or written over an existing frame, while message
 * and data frames are returned as new vectors. The split tests feed a finished message frame to
 * splitMessageFrame and check where the cut falls. Expected bytes are mostly spelled out by hand,
 * so a change of layout, byte order or length fails here.
 */
#include "link/frames.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "link/tcpclient.h"
#include "support/frames.h"

namespace veldra::test {
namespace {

using link::Frame;

TEST(ControlFrame, HeaderForThreeProducts) {
    tcpclient client;
    std::vector<std::uint8_t> buffer;
    // The return value is the frame's length and not the buffer's: 2 opening bytes, 4 of value, a
    // zero, 7 letters and 2 closing bytes make 16. The buffer itself is 2048 bytes, zero after the
    // frame.
    ASSERT_EQ(client.buildControlFrame(buffer, 0, 3, 1), 16);
    ASSERT_EQ(buffer.size(), 2048u);
    Frame expected{0xFF, 0xFA, 0x03, 0x00, 0x00, 0x00, 0x00, 0x50,
                   0x52, 0x4F, 0x44, 0x55, 0x43, 0x54, 0xFF, 0xEE};
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin()));
    EXPECT_TRUE(std::all_of(buffer.begin() + 16, buffer.end(), [](auto b) { return b == 0; }));
}

TEST(ControlFrame, KindSelectorChoosesTheKindText) {
    struct Case {
        int kind;
        int length;
        std::string text;
    };
    // Selectors outside the known ones (0, 4 and -1) fall back to PRODUCT. The length follows the
    // text: 9 more than its letters, so 18 for PRESETKEY and 20 for LABELFORMAT.
    for (const Case& c :
         {Case{2, 18, "PRESETKEY"}, Case{3, 20, "LABELFORMAT"}, Case{0, 16, "PRODUCT"},
          Case{1, 16, "PRODUCT"}, Case{4, 16, "PRODUCT"}, Case{-1, 16, "PRODUCT"}}) {
        tcpclient client;
        std::vector<std::uint8_t> buffer;
        ASSERT_EQ(client.buildControlFrame(buffer, 0, 0x01020304, c.kind), c.length) << c.kind;
        // The four different bytes of 0x01020304 show the order on the wire, lowest byte first.
        Frame expected = concat(
            {Frame{0xFF, 0xFA, 0x04, 0x03, 0x02, 0x01, 0x00}, bytesOf(c.text), Frame{0xFF, 0xEE}});
        EXPECT_EQ(Frame(buffer.begin(), buffer.begin() + c.length), expected) << c.kind;
    }
}

TEST(ControlFrame, EndFrameAndUnknownSelectorResetTheBuffer) {
    tcpclient client;
    // A short buffer full of 0x55 shows that old size and content do not survive the call.
    std::vector<std::uint8_t> buffer(10, 0x55);
    // An end frame carries neither the value 77 nor the kind 3.
    ASSERT_EQ(client.buildControlFrame(buffer, 2, 77, 3), 6);
    EXPECT_EQ(buffer.size(), 2048u);
    EXPECT_EQ(Frame(buffer.begin(), buffer.begin() + 6),
              (Frame{0xFF, 0xFB, 0x00, 0x00, 0xFF, 0xEE}));
    // Selector 1 builds nothing: length 0, and the end frame left from the call before is wiped as
    // well.
    EXPECT_EQ(client.buildControlFrame(buffer, 1, 3, 1), 0);
    EXPECT_EQ(buffer.size(), 2048u);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](auto b) { return b == 0; }));
}

TEST(ControlFrame, NegativeValueTravelsAsItsBitPattern) {
    tcpclient client;
    std::vector<std::uint8_t> buffer;
    ASSERT_EQ(client.buildControlFrame(buffer, 0, -2, 1), 16);
    EXPECT_EQ(Frame(buffer.begin() + 2, buffer.begin() + 6), (Frame{0xFE, 0xFF, 0xFF, 0xFF}));
}

// A scale's thread writes its header and end frames over one frame whose
// room the client took beforehand: each write must leave exactly the fresh
// builder's bytes, whatever the frame held, and in the same storage.
TEST(ControlFrame, WrittenOverAFrameTheyGiveTheBuildersBytesInItsRoom) {
    Frame frame;
    frame.reserve(link::kControlFrameRoom);
    // The address is taken after reserve, so it stays valid as long as no write outgrows the
    // reserved room.
    const std::uint8_t* room = frame.data();
    // Each 6-byte end frame replaces a longer header, so leftover tail bytes would make the
    // comparison fail.
    for (const char* kind : {link::kKindLabelFormat, link::kKindProduct, link::kKindPresetKey}) {
        link::writeHeaderFrame(frame, 0x01020304, kind);
        EXPECT_EQ(frame, link::headerFrame(0x01020304, kind)) << kind;
        EXPECT_EQ(frame.data(), room) << kind;
        link::writeEndFrame(frame);
        EXPECT_EQ(frame, link::endFrame()) << kind;
        EXPECT_EQ(frame.data(), room) << kind;
    }
}

TEST(MessageFrame, EmptyObject) {
    EXPECT_EQ(link::messageFrame("{}"), (Frame{0xFF, 0xFE, 0x02, 0x00, 0x7B, 0x7D, 0xFF, 0xEE}));
}

TEST(MessageFrame, LengthIsLittleEndian) {
    std::string message(0x0123, 'm');
    Frame frame = link::messageFrame(message);
    // Four bytes stand before the message and two after it; 0x0123 is 291, so the frame has 297.
    ASSERT_EQ(frame.size(), message.size() + 6);
    EXPECT_EQ(frame[2], 0x23);
    EXPECT_EQ(frame[3], 0x01);
    EXPECT_EQ(Frame(frame.end() - 2, frame.end()), (Frame{0xFF, 0xEE}));
}

TEST(MessageFrame, RequestFrameIsTheMessageFrame) {
    tcpclient client;
    // The message must stay below 256 bytes, as the expected frame below writes its high length
    // byte as zero.
    std::string message = R"({"url":"get","type":"report"})";
    EXPECT_EQ(client.buildRequestFrame(message),
              concat({Frame{0xFF, 0xFE, static_cast<std::uint8_t>(message.size()), 0x00},
                      bytesOf(message), Frame{0xFF, 0xEE}}));
}

TEST(DataFrame, CarriesItsLength) {
    // 300 letters and the final 0x02 make 301 bytes, which is 0x012D and travels as 2D 01.
    std::string data = std::string(300, 'r') + '\x02';
    EXPECT_EQ(link::dataFrame(data),
              concat({Frame{0xFF, 0xF0, 0x2D, 0x01}, bytesOf(data), Frame{0xFF, 0xEE}}));
}

TEST(SplitFrame, TwoHundredByteMessage) {
    std::string message;
    for (int i = 0; i < 200; ++i) {
        message += static_cast<char>('A' + i % 26);
    }
    // The frame is 206 bytes and is cut after its first 100, which are 4 of head and 96 of
    // message. The first piece gains a close (102); the second puts FF FE before the other 106
    // (108).
    link::FramePieces pieces = link::splitMessageFrame(link::messageFrame(message));
    EXPECT_EQ(pieces.first, concat({Frame{0xFF, 0xFE, 0xC8, 0x00}, bytesOf(message.substr(0, 96)),
                                    Frame{0xFF, 0xEE}}));
    EXPECT_EQ(pieces.first.size(), 102u);
    EXPECT_EQ(pieces.second,
              concat({Frame{0xFF, 0xFE}, bytesOf(message.substr(96)), Frame{0xFF, 0xEE}}));
    EXPECT_EQ(pieces.second.size(), 108u);
}

TEST(SplitFrame, NinetyFiveByteMessageIsCutInsideTheClose) {
    std::string message(95, 'q');
    // This frame has 101 bytes, so the cut after 100 separates the closing FF from its EE. The
    // first piece therefore ends FF FF EE, and the second holds a lone EE after its opening.
    link::FramePieces pieces = link::splitMessageFrame(link::messageFrame(message));
    EXPECT_EQ(pieces.first,
              concat({Frame{0xFF, 0xFE, 0x5F, 0x00}, bytesOf(message), Frame{0xFF, 0xFF, 0xEE}}));
    EXPECT_EQ(pieces.second, (Frame{0xFF, 0xFE, 0xEE}));
}

TEST(SplitFrame, NinetySixByteMessageLeavesOnlyTheCloseForTheSecondPiece) {
    std::string message(96, 's');
    link::FramePieces pieces = link::splitMessageFrame(link::messageFrame(message));
    EXPECT_EQ(pieces.first,
              concat({Frame{0xFF, 0xFE, 0x60, 0x00}, bytesOf(message), Frame{0xFF, 0xEE}}));
    // With 102 bytes the cut falls exactly between message and close, and the second piece is
    // still produced although it holds no message bytes.
    EXPECT_EQ(pieces.second, (Frame{0xFF, 0xFE, 0xFF, 0xEE}));
}

TEST(RecordAck, Bytes) {
    EXPECT_EQ(link::recordAckFrame(), (Frame{0xFF, 0xE2, 0x07, 0x00, 0x01, 0xFF, 0xEE}));
}

}  // namespace
}  // namespace veldra::test
