// Reading a job log back: the library appends one JSON document per job to
// the named file, so a file may hold several documents one after another.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace veldra::cli {

struct ScaleOutcome {
    std::string address;
    bool ok = false;
};

struct JobLogDocument {
    int statusCode = 0;
    std::string statusMessage;
    std::string startTime;
    std::string endTime;
    std::string pluFilePath;
    std::string ipFilePath;
    std::vector<ScaleOutcome> scales;
    std::string text;  // the document exactly as it stands in the file
};

// The top-level JSON documents of `text`, in order, each as its own text.
// A trailing incomplete document is left out.
std::vector<std::string> splitDocuments(const std::string& text);

// The last complete document of `text`, parsed; empty when there is none or
// it is not a job log.
std::optional<JobLogDocument> lastJobLog(const std::string& text);

// Exit status for a job log's "status_code": 0 "OK", 1 "Download was not
// 100% successful", 2 "File Error". Any other code counts as not successful.
int exitStatusFor(int statusCode);

// The short summary printed after a job: outcome, one line per scale, path.
std::string summaryText(const JobLogDocument& log, const std::string& logPath);

// A job's per-scale report (VeldraGetJobReport), as the tool reads it.
struct ScaleReport {
    std::string address;
    bool ok = false;
    std::string reason;  // empty when ok
    int frame = 0;       // 0: none
};

struct JobReport {
    bool logged = false;  // the log writer ran: statusCode and statusMessage hold
    int statusCode = 0;
    std::string statusMessage;
    std::string logName;
    std::vector<ScaleReport> scales;
};

// Empty when `text` is not a job report.
std::optional<JobReport> parseJobReport(const std::string& text);

// The summary from a job's report: as summaryText, and with `reasons` each
// failed scale's line says why ("scale 127.0.0.3: rejected at frame 2").
std::string reportSummaryText(const JobReport& report, const std::string& logPath, bool reasons);

}  // namespace veldra::cli
