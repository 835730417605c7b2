// The simulated scales of a test, with the simulator's verdict: when the test
// ends, every scale is waited for until its connections have closed, and the
// test fails when a scale recorded a protocol error or a frame it could not
// place. A test that provokes errors on purpose lists them (expectErrors);
// any other error still fails it, and so does a listed error that never
// came. Every test that talks to a simulated scale uses this simulator.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "scalesim/scalesim.h"
#include "support/frames.h"

namespace veldra::test {

class CheckedSimulator : public sim::Simulator {
public:
    CheckedSimulator() = default;
    // The verdict, given while the scales still run.
    ~CheckedSimulator();

    // Errors the test provokes at `address` on purpose, each the start of an
    // error line the scale records ("bytes outside any frame", ...). Every
    // listed error must be recorded at least once.
    void expectErrors(const std::string& address, std::vector<std::string> expected);

    // The scale's state once `connections` of its connections have closed
    // (waited for, bounded); a scale that does not get there fails the test.
    sim::ScaleState settled(const std::string& address, int connections = 1);

    // The verdict now, for a test that stops its scales before its end; an
    // error is judged once, however often the verdict is given.
    void judge();

    // Judges the scale, then forgets its state as sim::Simulator::clear
    // does: what a test did before clearing a scale still gets its verdict.
    void clear(const std::string& address);

private:
    void judgeScale(const std::string& address);

    std::map<std::string, std::vector<std::string>> expected_;
    std::map<std::string, std::size_t> judged_;  // errors judged so far, per scale
};

// A test with its simulated scales; the link tests and the simulator's own
// tests use it directly, the job suites through their fixtures.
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

    CheckedSimulator simulator;
};

}  // namespace veldra::test
