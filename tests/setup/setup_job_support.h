// Shared by the set-up job tests: run an export as a host does, read the job
// log it names, and the frames a scale should have received.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "VELDRADLL1.h"
#include "scalesim/scalesim.h"
#include "support/capture.h"
#include "support/workdir.h"
#include "text/legacy_json.h"

namespace veldra::test {

struct JobRun {
    std::string out;      // everything the job printed
    std::string logName;  // the name the export returned
};

inline JobRun runExport(const std::function<char*()>& call) {
    JobRun run;
    char* returned = nullptr;
    run.out = captureStdout([&] { returned = call(); });
    if (returned != nullptr) run.logName = returned;
    VeldraReleaseBuffer(returned);
    return run;
}

inline std::string logPath(const JobRun& run) { return "./log_files/" + run.logName; }

// The job log document; exactly one is expected, so anything after it fails.
inline Json::Value readJobLog(const JobRun& run) {
    std::istringstream text(readFile(logPath(run)));
    Json::CharReaderBuilder builder;
    builder["failIfExtra"] = true;
    Json::Value log;
    std::string errors;
    EXPECT_TRUE(Json::parseFromStream(builder, text, &log, &errors))
        << run.logName << ": " << errors;
    return log;
}

// "download_status" as (address, ok) pairs, in the log's order.
inline std::vector<std::pair<std::string, bool>> downloadStatus(const Json::Value& log) {
    std::vector<std::pair<std::string, bool>> status;
    for (const Json::Value& element : log["download_status"]) {
        status.emplace_back(element["ip_address"].asString(), element["ok"].asBool());
    }
    return status;
}

inline void writeIpList(const std::string& path, const std::vector<std::string>& ips) {
    std::string text;
    for (const std::string& ip : ips) text += ip + "\n";
    writeFile(path, text);
}

using FrameBytes = std::vector<std::uint8_t>;

// Frames are put together as byte strings and converted once at the end.
inline FrameBytes bytesOf(const std::string& text) { return FrameBytes(text.begin(), text.end()); }

inline std::string littleEndian(std::uint32_t value, int width) {
    std::string bytes;
    for (int i = 0; i < width; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
    return bytes;
}

inline FrameBytes headerFrame(const std::string& kind, std::uint32_t value) {
    return bytesOf("\xFF\xFA" + littleEndian(value, 4) + std::string(1, '\0') + kind + "\xFF\xEE");
}

inline FrameBytes endFrame() { return bytesOf(std::string("\xFF\xFB\0\0\xFF\xEE", 6)); }

// A message frame in one piece (messages up to 94 bytes go whole).
inline FrameBytes messageFrame(const std::string& message) {
    return bytesOf("\xFF\xFE" + littleEndian(static_cast<std::uint32_t>(message.size()), 2) +
                   message + "\xFF\xEE");
}

// Options of a scale on whose address nothing listens.
inline sim::ScaleOptions refusingScale() {
    sim::ScaleOptions options;
    options.faults.refuseConnections = true;
    return options;
}

// A job's working directory and its simulated scales.
class SetupJobTest : public ::testing::Test {
protected:
    ScopedWorkDir dir_;
    sim::Simulator sim_;

    // The scale's state once the job's connections to it are closed.
    sim::ScaleState settled(const std::string& address, int connections = 1) {
        EXPECT_TRUE(sim_.waitForConnectionsClosed(address, connections, 5000)) << address;
        sim::ScaleState state = sim_.state(address);
        EXPECT_THAT(state.errors, ::testing::IsEmpty()) << address;
        return state;
    }
};

// Names a parameterised case after its `name` member.
struct CaseName {
    template <class Param>
    std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
        return info.param.name;
    }
};

}  // namespace veldra::test
