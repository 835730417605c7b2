// Link tests against simulated scales on loopback addresses.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scalesim/scalesim.h"
#include "support/frames.h"

namespace veldra::test {

// Each test gets its own simulator: scales are added to it, and the address returned for one looks
// up its state and the frames it received.
class SimulatedScales : public testing::Test {
protected:
    // A call without arguments lands here, since the other overload has no default.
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
