// Shared by the set-up job tests: the working directory with its IP list, the
// simulated scales, and the job log's scale results.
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
#include "support/frames.h"
#include "support/job_run.h"
#include "support/simulated_scales.h"
#include "support/workdir.h"
#include "text/legacy_json.h"

namespace veldra::test {

// The IP list each job is given, and the line every job's output starts with.
inline constexpr char kIpList[] = "ip.txt";
inline constexpr char kSeparator[] = "-----------------------------\n";

// The messages of each job as a scale receives them.
inline std::string deleteMessage(const std::string& no) {
    return R"({"url":"delete","type":"product","no":")" + no + R"(","body":"null"})";
}
inline std::string presetKeyMessage(const std::string& key, const std::string& plu) {
    return R"({"url":"post","type":"presetkey","no":"","body":{"PresetKey":")" + key +
           R"(","PresetPLU":")" + plu + R"("}})";
}
inline std::string labelFormatMessage(int formatNo, const std::string& body) {
    return R"({"url":"post","type":"labelformat","no":")" + std::to_string(formatNo) +
           R"(","body":[)" + body + "]}";
}

// A mapping file of two preset keys, 1 and 2, for PLUs 1001 and 1002.
inline constexpr char kTwoKeys[] =
    R"({"mapping":[{"presetkey":"1","plu_num":"1001"},{"presetkey":"2","plu_num":"1002"}]})";

// The print format job's two lines for a scale it connected to.
inline std::string formatSendLines(const std::string& address, bool sent) {
    return "3.start send format file " + address + "\n" +
           (sent ? "3.1  send format file success\n" : "3.2  send format file fail\n");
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

inline sim::ScaleOptions withFaults(const sim::Faults& faults) {
    sim::ScaleOptions options;
    options.faults = faults;
    return options;
}

// Options of a scale on whose address nothing listens.
inline sim::ScaleOptions refusingScale() {
    sim::Faults faults;
    faults.refuseConnections = true;
    return withFaults(faults);
}

// A scale that acknowledges every frame but the `frame`th (counted from 1).
inline sim::ScaleOptions nakingScale(int frame) {
    sim::Faults faults;
    faults.nakAtFrame = frame;
    return withFaults(faults);
}

// A job's working directory and its simulated scales.
class SetupJobTest : public ::testing::Test {
protected:
    ScopedWorkDir dir_;
    CheckedSimulator sim_;

    // Starts one scale for each options and lists them, in order, in the IP
    // list; their addresses in the same order.
    std::vector<std::string> listScales(const std::vector<sim::ScaleOptions>& scales) {
        std::vector<std::string> addresses;
        for (const sim::ScaleOptions& options : scales) addresses.push_back(sim_.addScale(options));
        writeIpList(kIpList, addresses);
        return addresses;
    }
    std::string listOneScale() { return listScales({sim::ScaleOptions{}}).front(); }

    // The scale's state once the job's connections to it are closed.
    sim::ScaleState settled(const std::string& address, int connections = 1) {
        return sim_.settled(address, connections);
    }
};

// The fixture of a table of cases: a job's own fixture given the cases.
template <class Case, class Fixture = SetupJobTest>
class SetupJobCaseTest : public Fixture, public ::testing::WithParamInterface<Case> {};

// Names a parameterised case after its `name` member.
struct CaseName {
    template <class Param>
    std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
        return info.param.name;
    }
};

}  // namespace veldra::test
