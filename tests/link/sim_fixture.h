// Link tests against simulated scales on loopback addresses.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scalesim/scalesim.h"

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

// Frames as the scale must receive them, written out here rather than
// taken from the code under test.
inline Bytes expectedHeader(std::uint32_t value, const std::string& kind) {
    return concat(
        {Bytes{0xFF, 0xFA, static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
               static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24),
               0x00},
         bytesOf(kind), Bytes{0xFF, 0xEE}});
}

inline Bytes expectedEnd() { return Bytes{0xFF, 0xFB, 0x00, 0x00, 0xFF, 0xEE}; }

inline Bytes expectedMessage(const std::string& message) {
    return concat({Bytes{0xFF, 0xFE, static_cast<std::uint8_t>(message.size()),
                         static_cast<std::uint8_t>(message.size() >> 8)},
                   bytesOf(message), Bytes{0xFF, 0xEE}});
}

inline Bytes expectedData(const std::string& data) {
    return concat({Bytes{0xFF, 0xF0, static_cast<std::uint8_t>(data.size()),
                         static_cast<std::uint8_t>(data.size() >> 8)},
                   bytesOf(data), Bytes{0xFF, 0xEE}});
}

class SimulatedScales : public testing::Test {
protected:
    std::string addScale(const sim::Faults& faults = {}) {
        sim::ScaleOptions options;
        options.faults = faults;
        return simulator.addScale(options);
    }
    std::string addScale(const sim::ScaleOptions& options) { return simulator.addScale(options); }

    std::vector<Bytes> frames(const std::string& address) {
        return simulator.state(address).frames;
    }

    sim::Simulator simulator;
};

}  // namespace veldra::test
