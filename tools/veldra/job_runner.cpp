#include "job_runner.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <system_error>

#include "VELDRADLL1.h"
#include "job_log_reader.h"

namespace fs = std::filesystem;

namespace veldra::cli {

namespace {

struct BufferRelease {
    void operator()(char* buffer) const { VeldraReleaseBuffer(buffer); }
};
using HostBuffer = std::unique_ptr<char, BufferRelease>;

// Sizes of the log files of one export before the job, so that the tool
// reads only what this job appended: a job of the same export within the
// same second appends to the same file.
using LogSizes = std::map<std::string, std::uintmax_t>;

LogSizes logSizes(const fs::path& logDir, const std::string& prefix) {
    LogSizes sizes;
    std::error_code error;
    for (fs::directory_iterator it(logDir, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        std::error_code sizeError;
        const std::uintmax_t size = fs::file_size(it->path(), sizeError);
        if (!sizeError) sizes[name] = size;
    }
    return sizes;
}

// The file the job wrote to: the latest name of the prefix that is new or
// has grown (time stamps in the names sort as text).
std::optional<std::string> changedLogName(const LogSizes& before, const LogSizes& after) {
    std::optional<std::string> changed;
    for (const auto& [name, size] : after) {
        const auto old = before.find(name);
        if (old == before.end() || size > old->second) changed = name;
    }
    return changed;
}

std::string readFrom(const fs::path& path, std::uintmax_t offset) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    in.seekg(static_cast<std::streamoff>(offset));
    if (!in) return {};
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Standard output carries only data for --json and for the answer text of
// `transactions`; the library's progress lines then go to standard error.
class ProgressToStderr {
public:
    explicit ProgressToStderr(bool active) {
        if (!active) return;
        std::fflush(stdout);
        saved_ = ::dup(STDOUT_FILENO);
        if (saved_ >= 0) ::dup2(STDERR_FILENO, STDOUT_FILENO);
    }
    ~ProgressToStderr() {
        if (saved_ < 0) return;
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
    }
    ProgressToStderr(const ProgressToStderr&) = delete;
    ProgressToStderr& operator=(const ProgressToStderr&) = delete;

private:
    int saved_ = -1;
};

// The library resolves ./dll_config_files, ./log_files and ./report_data
// against the current directory, so the job runs from the work directory.
class CurrentDirectory {
public:
    explicit CurrentDirectory(const fs::path& dir) : previous_(fs::current_path()) {
        fs::current_path(dir);
    }
    ~CurrentDirectory() {
        std::error_code ignored;
        fs::current_path(previous_, ignored);
    }
    CurrentDirectory(const CurrentDirectory&) = delete;
    CurrentDirectory& operator=(const CurrentDirectory&) = delete;

private:
    fs::path previous_;
};

}  // namespace

InputPaths::InputPaths() : origin_(fs::current_path().string()) {}

std::string InputPaths::resolve(const std::string& path) const {
    if (path.empty() || fs::path(path).is_absolute()) return path;
    return (fs::path(origin_) / path).string();
}

int runJob(const GlobalOptions& options, const InputPaths& paths, const JobCall& job) {
    const fs::path workdir =
        fs::path(paths.resolve(options.workdir.empty() ? "." : options.workdir)).lexically_normal();
    std::error_code error;
    if (!fs::is_directory(workdir, error)) {
        std::cerr << "veldra: work directory " << workdir.string() << " does not exist\n";
        return kExitUsage;
    }
    const fs::path logDir = workdir / "log_files";
    // The library appends to log_files/ but never creates it.
    if (!fs::is_directory(logDir, error) && !fs::create_directory(logDir, error)) {
        std::cerr << "veldra: cannot create " << logDir.string() << ": " << error.message() << "\n";
    }

    const bool dataOnStdout = options.json || job.returnsText;
    const LogSizes before = logSizes(logDir, job.logPrefix);
    HostBuffer result;
    {
        CurrentDirectory inWorkdir(workdir);
        ProgressToStderr redirect(dataOnStdout);
        result.reset(job.call());
        std::fflush(stdout);
    }
    const std::string returned = result ? std::string(result.get()) : std::string();
    result.reset();

    const LogSizes after = logSizes(logDir, job.logPrefix);
    std::optional<std::string> logName;
    if (job.returnsText) {
        logName = changedLogName(before, after);
    } else {
        logName = returned;
    }

    if (job.returnsText) {
        std::cout << returned;
        if (!returned.empty() && returned.back() != '\n') std::cout << "\n";
        std::cout.flush();
    }
    std::ostream& report = job.returnsText ? std::cerr : std::cout;

    std::optional<JobLogDocument> log;
    fs::path logPath;
    if (logName) {
        logPath = logDir / *logName;
        const auto old = before.find(*logName);
        std::uintmax_t offset = old == before.end() ? 0 : old->second;
        const auto now = after.find(*logName);
        if (now != after.end() && now->second < offset) offset = 0;  // replaced meanwhile
        if (now != after.end()) log = lastJobLog(readFrom(logPath, offset));
    }
    if (!log) {
        std::cerr << "veldra: the job wrote no log (it ended early; its reason is in the lines"
                     " above)";
        if (logName) std::cerr << ": " << logPath.string();
        std::cerr << "\n";
        return kExitNoLog;
    }
    if (options.json) {
        report << log->text << "\n";
    } else {
        report << summaryText(*log, logPath.string());
    }
    report.flush();
    return exitStatusFor(log->statusCode);
}

}  // namespace veldra::cli
