// The real channel over a loopback socket: whatever it takes from the
// socket ahead of the readers, each receive call gets exactly the bytes a
// receive of its length would have had, in order, and then the close.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "link/byte_channel.h"
#include "support/simulated_scales.h"

namespace veldra::test {
namespace {

using SocketChannelTest = SimulatedScales;

// 10 000 bytes that tell every position apart.
Bytes pattern() {
    Bytes bytes(10000);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>((i * 7 + i / 256) & 0xFF);
    }
    return bytes;
}

TEST_F(SocketChannelTest, EveryReceiveGetsWhatItsLengthWouldHaveHad) {
    sim::Faults faults;
    faults.rawReply = pattern();
    const std::string scale = addScale(faults);
    link::SocketChannel channel;
    ASSERT_EQ(channel.connect(scale.c_str(), sim::kScalePort), link::FailureReason::none);
    const Bytes request = wire::message(R"({"url":"get","type":"report"})");
    ASSERT_EQ(channel.send(request.data(), request.size()), static_cast<long>(request.size()));
    // Everything has arrived before the first call.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    const Bytes expected = pattern();
    Bytes got;
    // Small calls (through the inbox), one that drains it and tops up from
    // the socket, and large ones straight into the caller's buffer.
    for (std::size_t length : {1u, 1u, 4u, 3u, 4000u, 200u, 5000u, 9u, 20000u}) {
        Bytes buffer(length);
        const long n = channel.receive(buffer.data(), length);
        const std::size_t remaining = expected.size() - got.size();
        ASSERT_EQ(n, static_cast<long>(std::min<std::size_t>(length, remaining)))
            << "a call of " << length;
        got.insert(got.end(), buffer.begin(), buffer.begin() + n);
    }
    EXPECT_EQ(got, expected);
    std::uint8_t byte = 0;
    EXPECT_EQ(channel.receive(&byte, 1), 0);
    EXPECT_EQ(channel.lastFailure(), link::FailureReason::closed);
}

TEST_F(SocketChannelTest, ConnectToAnAddressWhereNothingListensIsRefused) {
    sim::Faults faults;
    faults.refuseConnections = true;
    const std::string scale = addScale(faults);
    link::SocketChannel channel;
    EXPECT_EQ(channel.connect(scale.c_str(), sim::kScalePort), link::FailureReason::refused);
    EXPECT_EQ(channel.connect("not an address", sim::kScalePort),
              link::FailureReason::notAnAddress);
}

}  // namespace
}  // namespace veldra::test
