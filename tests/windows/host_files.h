// Files as the host test sees them: per-case working directories laid out
// as the DLL expects, and the job logs it writes.
#pragma once

#include <json/json.h>

#include <string>
#include <vector>

#include "host_checks.h"

namespace host {

bool fileExists(const std::string& path);
std::string readBinary(const std::string& path);
void writeBinary(const std::string& path, const std::string& bytes);

// A fresh directory <root>/<name> holding log_files/ and dll_config_files/,
// made the process's current directory for the object's lifetime.
class CaseDirectory {
public:
    CaseDirectory(const std::string& root, const std::string& name);
    ~CaseDirectory();
    CaseDirectory(const CaseDirectory&) = delete;
    CaseDirectory& operator=(const CaseDirectory&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string previous_;
    std::string path_;
};

// Copies every file of `from` into `to` (one level).
void copyDirectoryFiles(const std::string& from, const std::string& to);

// Every line feed comes after a carriage return and no carriage return
// stands alone: the text-mode line end of Windows.
bool hasCrLfLineEnds(const std::string& text);

// The local time as 14 digits, read from the system, not the C runtime.
std::string localTimestamp();

// prefix + 14 digits + ".json"
bool isLogName(const std::string& name, const std::string& prefix);

// The JSON documents appended to ./log_files/<logName>; an empty list when
// the file is missing. Checks that the file uses CR LF line ends.
std::vector<Json::Value> readJobLog(Checks& checks, const std::string& logName);

struct ScaleOutcome {
    std::string address;
    bool ok;
};

struct ExpectedLog {
    int statusCode;
    std::string statusMessage;
    std::string ipFilePath;
    std::string pluFilePath;
    std::vector<ScaleOutcome> scales;  // empty: no "download_status" member
};

// Checks one job log document against what the job should have recorded,
// and that its two times bracket [before, after].
void checkLogDocument(Checks& checks, const Json::Value& document, const ExpectedLog& expected,
                      const std::string& before, const std::string& after);

// The document of ./log_files/<logName> when it holds exactly one.
Json::Value singleLogDocument(Checks& checks, const std::string& logName);

}  // namespace host
