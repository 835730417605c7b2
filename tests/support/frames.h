// Frames as the scale protocol lays them out, written here byte by byte so
// that tests compare the library's frames with the protocol, never with the
// library's own builders. Standard library only: the simulator's tests use
// these too and stay independent of the library.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace veldra::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

namespace wire {

// Acknowledgements: positive (06), negative (15), and the one the host
// gives for each record of a streamed reply.
inline const Bytes kAck{0xFF, 0xFE, 0x00, 0x00, 0x06, 0xFF, 0xEE};
inline const Bytes kNak{0xFF, 0xFE, 0x00, 0x00, 0x15, 0xFF, 0xEE};
inline const Bytes kRecordAck{0xFF, 0xE2, 0x07, 0x00, 0x01, 0xFF, 0xEE};

inline Bytes littleEndian(std::uint32_t value, int width) {
    Bytes bytes;
    for (int i = 0; i < width; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    return bytes;
}

// FF FA, the 4-byte value, 00, the kind text, FF EE.
inline Bytes header(std::uint32_t value, const std::string& kind) {
    return concat(
        {Bytes{0xFF, 0xFA}, littleEndian(value, 4), Bytes{0x00}, bytesOf(kind), Bytes{0xFF, 0xEE}});
}

inline Bytes end() { return Bytes{0xFF, 0xFB, 0x00, 0x00, 0xFF, 0xEE}; }

// FF FE, the 2-byte length, the message, FF EE.
inline Bytes message(const std::string& text) {
    return concat({Bytes{0xFF, 0xFE}, littleEndian(static_cast<std::uint32_t>(text.size()), 2),
                   bytesOf(text), Bytes{0xFF, 0xEE}});
}

// FF F0, the 2-byte length, the records, FF EE.
inline Bytes data(const std::string& records) {
    return concat({Bytes{0xFF, 0xF0}, littleEndian(static_cast<std::uint32_t>(records.size()), 2),
                   bytesOf(records), Bytes{0xFF, 0xEE}});
}

// The two pieces a frame longer than 100 bytes goes in: its first 100 bytes
// closed by FF EE, then FF FE and the rest.
inline std::pair<Bytes, Bytes> pieces(const Bytes& frame) {
    Bytes first(frame.begin(), frame.begin() + 100);
    first.push_back(0xFF);
    first.push_back(0xEE);
    Bytes second{0xFF, 0xFE};
    second.insert(second.end(), frame.begin() + 100, frame.end());
    return {first, second};
}

// A scale's reply: FF FE, the 4-byte length announced, the text, the close.
inline Bytes reply(const std::string& text, std::uint32_t announced, Bytes close = {0xFF, 0xEE}) {
    return concat({Bytes{0xFF, 0xFE}, littleEndian(announced, 4), bytesOf(text), close});
}

inline Bytes reply(const std::string& text) {
    return reply(text, static_cast<std::uint32_t>(text.size()));
}

}  // namespace wire
}  // namespace veldra::test
