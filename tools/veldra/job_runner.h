// Runs one job the way a host does, through the library's job exports bound
// to the work directory, and turns the job's own report into a summary and
// an exit status.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "VELDRADLL1.h"

namespace veldra::cli {

// Exit statuses of the tool.
constexpr int kExitOk = 0;
constexpr int kExitNotAllDownloaded = 1;
constexpr int kExitFileError = 2;
constexpr int kExitNoLog = 3;
constexpr int kExitUsage = 64;
constexpr int kExitNoInput = 66;  // a file named on the command line cannot be read

struct GlobalOptions {
    std::string workdir;  // empty: the current directory
    bool json = false;    // print the job's report instead of the summary
    bool raw = false;     // the library's GBK texts as bytes, even on a UTF-8 terminal
};

struct JobCall {
    // The prefix of the export's log file names ("plu_log_", ...).
    std::string logPrefix;
    // True for the export that returns the scale's answer text instead of
    // the log name; the log is then named by the job's report.
    bool returnsText = false;
    // PLU transfers show per-scale progress on a terminal.
    bool showsProgress = false;
    // The files the job reads, resolved, to name the one that could not be
    // read when the job fails on its input.
    std::vector<std::string> inputs;
    // Starts the export's job on the given job handle, whose context is
    // bound to the work directory: 0 when started.
    std::function<int(VeldraJob*)> start;
};

// Where the user's paths point. The work directory is taken relative to the
// directory the tool was started in; every other relative path (IP list,
// input files) relative to the work directory, as if the tool had been
// started there. Resolved paths are absolute, so the job log names them in
// full.
class InputPaths {
public:
    explicit InputPaths(const std::string& workdir);
    const std::string& workdir() const { return workdir_; }
    // Empty stays empty (the library gives an empty path its own meaning).
    std::string resolve(const std::string& path) const;

private:
    std::string workdir_;
};

// Checks the work directory; a message and false when it does not exist.
bool checkWorkdir(const InputPaths& paths);

// Runs the job; passes its lines on as it prints them, then prints the
// summary or, with --json, the job's report; returns the exit status.
int runJob(const GlobalOptions& options, const InputPaths& paths, const JobCall& job);

}  // namespace veldra::cli
