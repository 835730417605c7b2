// Running a job export as a host does and reading the job log it names.
#pragma once

#include <json/json.h>

#include <functional>
#include <string>

namespace veldra::test {

struct JobRun {
    std::string out;      // everything the job printed on standard output
    std::string err;      // and on standard error
    std::string logName;  // the name the export returned
};

// Calls the export with both console streams captured, copies the name it
// returns and releases the buffer as the header asks.
JobRun runExport(const std::function<char*()>& call);

// ./log_files/<name>, where the jobs write their logs.
std::string logPath(const std::string& logName);
inline std::string logPath(const JobRun& run) { return logPath(run.logName); }

// The job log: exactly one JSON document in strict mode, nothing after it.
// A missing file, a second document or trailing bytes fail the test and
// give null.
Json::Value readJobLog(const std::string& logName);
inline Json::Value readJobLog(const JobRun& run) { return readJobLog(run.logName); }

// Strict parse without a test failure: null unless `text` is one document.
Json::Value parseJson(const std::string& text);

}  // namespace veldra::test
