// Shared by the set-up job tests: the job log's scale results, the IP list
// and the fixture with its simulated scales.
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
    test::CheckedSimulator sim_;

    // The scale's state once the job's connections to it are closed.
    sim::ScaleState settled(const std::string& address, int connections = 1) {
        return sim_.settled(address, connections);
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
