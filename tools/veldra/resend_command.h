// `veldra resend LOG_FILE`: the same job again for only the scales whose
// "ok" is false in a job log, through a temporary IP list beside the log.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace veldra::cli {

struct ResendOptions {
    std::string logFile;
    std::optional<int> formatNo;  // send-print-format: not in its log
    std::optional<int> plu;       // delete-plu: not in its log
};

// What to run again: the job's subcommand and its inputs.
struct ResendPlan {
    std::string command;       // "send-plu", ...; empty when `error` says why not
    std::string workdir;       // the directory that holds the log's log_files/
    std::string ipFilePath;    // the job's IP list, as the log recorded it
    std::string dataFilePath;  // the job's data file, as the log recorded it
    std::vector<std::string> failedScales;
    int number = 0;  // format or PLU number
    std::string error;
    int errorStatus = 0;  // exit status with `error`
};

ResendPlan planResend(const ResendOptions& options);

// The IP list of the failed scales, written beside the log; removed when
// this goes away.
class ResendIpList {
public:
    ResendIpList(const std::string& logFile, const std::vector<std::string>& scales);
    ~ResendIpList();
    ResendIpList(const ResendIpList&) = delete;
    ResendIpList& operator=(const ResendIpList&) = delete;
    const std::string& path() const { return path_; }
    bool written() const { return written_; }

private:
    std::string path_;
    bool written_ = false;
};

}  // namespace veldra::cli
