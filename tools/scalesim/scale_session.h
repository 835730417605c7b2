// One connection of a simulated scale, served on a thread of its own: the
// frames read one by one, each recorded and answered, the scale's faults
// applied to the answers. The simulator (simulator.cpp) owns the scales and
// accepts the connections.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "scalesim.h"
#include "wire.h"

namespace veldra::sim {

// Each scale has a lock of its own so that hundreds of busy connections on
// different scales do not queue for one; the simulator's lock guards only
// the list of scales. Order: simulator, then scale.
struct Scale {
    std::string address;

    mutable std::mutex mutex;  // guards the members below
    std::condition_variable closed;
    ScaleOptions options;
    bool ackDropped = false;  // dropAckAtFrame has been used up
    ScaleState state;
};

// What a connection's thread shares with the simulator.
struct Core {
    mutable std::mutex mutex;
    StopSignal stop;
    std::shared_ptr<const std::function<void(const FrameEvent&)>> observer;
};

// Reads and answers frames until the peer closes, the connection fails or
// idles out, or the simulator stops. The socket belongs to `io`, which this
// thread alone runs; it is closed on return.
void serveConnection(Core& sim, Scale& scale, std::shared_ptr<asio::io_context> io,
                     asio::ip::tcp::socket socket, int connection);

}  // namespace veldra::sim
