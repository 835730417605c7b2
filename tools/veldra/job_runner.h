// Runs one export the way a host does, from the work directory, and turns
// the job log it leaves into a summary and an exit status.
#pragma once

#include <functional>
#include <string>

namespace veldra::cli {

// Exit statuses of the tool.
constexpr int kExitOk = 0;
constexpr int kExitNotAllDownloaded = 1;
constexpr int kExitFileError = 2;
constexpr int kExitNoLog = 3;
constexpr int kExitUsage = 64;

struct GlobalOptions {
    std::string workdir;  // empty: the current directory
    bool json = false;    // print the job log document instead of the summary
};

struct JobCall {
    // The prefix of the export's log file names ("plu_log_", ...).
    std::string logPrefix;
    // True for the export that returns the scale's answer text instead of
    // the log name; the log is then found by its prefix.
    bool returnsText = false;
    // Calls the export; runs with the work directory as current directory.
    std::function<char*()> call;
};

// Where the user's relative input paths point: resolved against the
// directory the tool was started in, before it changes to the work directory.
class InputPaths {
public:
    InputPaths();
    // Empty stays empty (the library gives an empty path its own meaning).
    std::string resolve(const std::string& path) const;

private:
    std::string origin_;
};

// Runs the job; prints progress (the library's), then the summary or the
// log document; returns the exit status.
int runJob(const GlobalOptions& options, const InputPaths& paths, const JobCall& job);

}  // namespace veldra::cli
