// A link fed from a script: each receive call takes the next step, either a
// chunk of bytes (cut to the length asked for, the rest kept for the next
// call, as a stream socket does) or a failed call. Calls past the end of the
// script fail, as a silent peer's time-outs do. Sends are recorded whole;
// the sends listed in `failingSends` (counted from 1) fail. The channel's
// clock is simulated: it moves by each pause, by the time each step says
// its call took, by `silentCallMs` for each call past the end of the script
// and by `sendMs` for each send, so time bounds run in milliseconds.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "link/byte_channel.h"
#include "support/frames.h"

namespace veldra::test {

struct Step {
    bool fails = false;
    Bytes bytes;
    std::uint64_t takesMs = 0;  // how long the call took on the simulated clock
    // What a failed call reports as its cause.
    link::FailureReason why = link::FailureReason::timedOut;
};

inline Step chunk(Bytes bytes) { return Step{false, std::move(bytes)}; }
inline Step chunk(const std::string& text) { return Step{false, Bytes(text.begin(), text.end())}; }
inline Step failure() { return Step{true, {}}; }
// A receive call that waited out the link's 6000 ms time-out.
inline Step timeout() { return Step{true, {}, 6000}; }
// Bytes that came only after `ms` of waiting.
inline Step after(std::uint64_t ms, Bytes bytes) { return Step{false, std::move(bytes), ms}; }
// A closed peer: the call delivers nothing.
inline Step closed() { return Step{false, {}}; }
// The peer reset the connection.
inline Step reset() { return Step{true, {}, 0, link::FailureReason::reset}; }

class ScriptedChannel : public link::ByteChannel {
public:
    explicit ScriptedChannel(std::vector<Step> steps) : steps_(steps.begin(), steps.end()) {}

    // The connect takes connectMs and gives connectOutcome.
    link::FailureReason connect(const char* address, std::uint16_t port) override {
        connects.push_back(std::string(address) + ":" + std::to_string(port));
        now += connectMs;
        return connectOutcome;
    }

    long receive(void* data, std::size_t length) override {
        ++receiveCalls;
        requested.push_back(length);
        if (steps_.empty()) {
            now += silentCallMs;
            lastSeen = link::FailureReason::timedOut;
            return -1;
        }
        Step step = std::move(steps_.front());
        steps_.pop_front();
        now += step.takesMs;
        if (step.fails) {
            lastSeen = step.why;
            return -1;
        }
        if (step.bytes.empty()) {
            lastSeen = link::FailureReason::closed;
        }
        std::size_t n = std::min(length, step.bytes.size());
        if (n > 0) {
            std::memcpy(data, step.bytes.data(), n);
        }
        if (n < step.bytes.size()) {
            steps_.push_front(
                Step{false, Bytes(step.bytes.begin() + static_cast<long>(n), step.bytes.end())});
        }
        return static_cast<long>(n);
    }

    long send(const void* data, std::size_t length) override {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        sent.emplace_back(bytes, bytes + length);
        now += sendMs;
        bool fails = sendFails || std::find(failingSends.begin(), failingSends.end(),
                                            sent.size()) != failingSends.end();
        if (fails) {
            lastSeen = link::FailureReason::reset;
        }
        return fails ? -1 : static_cast<long>(length);
    }

    // Records how many sends came before each close.
    void close() override { closedAfterSends.push_back(sent.size()); }

    // With reportsAvailable, the bytes of the next step when it delivers:
    // what a socket would hold at once.
    std::size_t available() override {
        if (!reportsAvailable || steps_.empty() || steps_.front().fails) return 0;
        return steps_.front().bytes.size();
    }

    void pause(unsigned milliseconds) override {
        pauses.push_back(milliseconds);
        now += milliseconds;
    }
    std::uint64_t milliseconds() override { return now; }
    int lastError() override { return 10054; }
    link::FailureReason lastFailure() override { return lastSeen; }

    std::size_t stepsLeft() const { return steps_.size(); }

    int receiveCalls = 0;
    std::vector<std::size_t> requested;
    std::vector<unsigned> pauses;
    std::vector<Bytes> sent;
    bool sendFails = false;
    std::vector<std::size_t> failingSends;
    std::vector<std::size_t> closedAfterSends;
    std::uint64_t now = 0;
    std::uint64_t silentCallMs = 0;
    std::uint64_t sendMs = 0;
    link::FailureReason connectOutcome = link::FailureReason::none;
    std::uint64_t connectMs = 0;
    bool reportsAvailable = false;
    std::vector<std::string> connects;
    link::FailureReason lastSeen = link::FailureReason::none;

private:
    std::deque<Step> steps_;
};

}  // namespace veldra::test
