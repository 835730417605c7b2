#include "support/simulated_scales.h"

#include <algorithm>

namespace veldra::test {

namespace {

// Long enough for a loaded machine to finish a scale's last frames; a scale
// that keeps a connection open this long after its test is a finding.
constexpr int kSettleMs = 5000;

bool startsWith(const std::string& text, const std::string& start) {
    return text.compare(0, start.size(), start) == 0;
}

}  // namespace

CheckedSimulator::~CheckedSimulator() { judge(); }

void CheckedSimulator::expectErrors(const std::string& address, std::vector<std::string> expected) {
    std::vector<std::string>& listed = expected_[address];
    listed.insert(listed.end(), expected.begin(), expected.end());
}

sim::ScaleState CheckedSimulator::settled(const std::string& address, int connections) {
    EXPECT_TRUE(waitForConnectionsClosed(address, connections, kSettleMs))
        << address << " did not close " << connections << " connection(s)";
    return state(address);
}

void CheckedSimulator::judge() {
    for (const std::string& address : addresses()) judgeScale(address);
    expected_.clear();
}

void CheckedSimulator::clear(const std::string& address) {
    judgeScale(address);
    expected_.erase(address);
    sim::Simulator::clear(address);
    judged_[address] = 0;
}

void CheckedSimulator::judgeScale(const std::string& address) {
    const int accepted = state(address).connections;
    EXPECT_TRUE(waitForConnectionsClosed(address, accepted, kSettleMs))
        << address << " has connections still open at the end of the test";
    const sim::ScaleState scale = state(address);
    const std::vector<std::string>& listed = expected_[address];
    std::vector<bool> seen(listed.size(), false);
    // Errors judged by an earlier verdict are not judged again; a scale
    // cleared since has fewer, all of them new.
    std::size_t& judged = judged_[address];
    if (judged > scale.errors.size()) judged = 0;
    for (std::size_t e = judged; e < scale.errors.size(); ++e) {
        const std::string& error = scale.errors[e];
        bool expected = false;
        for (std::size_t i = 0; i < listed.size(); ++i) {
            if (startsWith(error, listed[i])) {
                seen[i] = true;
                expected = true;
            }
        }
        EXPECT_TRUE(expected) << address << " recorded a protocol error: " << error;
    }
    for (std::size_t i = 0; i < listed.size(); ++i) {
        EXPECT_TRUE(seen[i]) << address << " never recorded the expected error: " << listed[i];
    }
    judged = scale.errors.size();
}

}  // namespace veldra::test
