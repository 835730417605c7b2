#include "job_runner.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <system_error>

#include "console.h"
#include "host_library.h"
#include "input_files.h"
#include "job/current_directory.h"
#include "job/paths.h"
#include "job_log_reader.h"
#include "library_output.h"
#include "platform/gbk_text.h"
#include "progress_display.h"

namespace fs = std::filesystem;

namespace veldra::cli {

namespace {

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

// The library's GBK line as UTF-8; the bytes as they are when they are not
// GBK.
std::string shownAsUtf8(const std::string& text) {
    std::string utf8;
    return platform::gbkToUtf8(text, utf8) ? utf8 : text;
}

struct BufferRelease {
    void operator()(char* buffer) const { hostLibrary().releaseBuffer(buffer); }
};
using HostBuffer = std::unique_ptr<char, BufferRelease>;

// The line the library prints when it cannot append the job log (the
// directory, a full disk or a file-size limit); the job itself ran.
constexpr const char* kLogNotWrittenLine = "can not find or create the file which named";

struct ExportResult {
    std::string returned;
    bool logNotWritten = false;
};

// Runs the export with its console lines relayed line by line: to standard
// error when standard output carries data, converted to UTF-8 on a UTF-8
// terminal unless --raw.
ExportResult callExport(const GlobalOptions& options, const JobCall& job, bool dataOnStdout) {
    const HostLibrary& library = hostLibrary();
    const bool progress = job.showsProgress && console::isTerminal(console::kStderr);
    const bool utf8Terminal = !options.raw && console::terminalIsUtf8();
    ProgressDisplay display(library, progress);
    HostBuffer result;
    bool logNotWritten = false;
    {
        LibraryOutput output([&](int toolStdout, const std::string& text) {
            if (text.find(kLogNotWrittenLine) != std::string::npos) logNotWritten = true;
            const int target = dataOnStdout || toolStdout < 0 ? console::kStderr : toolStdout;
            const bool convert = utf8Terminal && console::isTerminal(target);
            display.writeAround(target, convert ? shownAsUtf8(text) : text);
        });
        result.reset(job.call());
    }
    return {result ? std::string(result.get()) : std::string(), logNotWritten};
}

// After a job that failed on its input: the files it could not read.
void nameUnreadableInputs(const JobCall& job) {
    bool named = false;
    for (const std::string& path : job.inputs) {
        if (path.empty()) continue;
        const std::string reason = unreadableReason(path);
        if (reason.empty()) continue;
        std::cerr << "veldra: cannot read " << path << ": " << reason << "\n";
        named = true;
    }
    if (!named) {
        std::cerr << "veldra: every input file can be read; veldra check tells what is wrong"
                     " with their contents\n";
    }
}

void writeAnswer(const std::string& answer) {
    // Byte for byte: the host's text as the library returned it. A line end
    // is added only for a person at a terminal.
    std::fwrite(answer.data(), 1, answer.size(), stdout);
    if (console::isTerminal(console::kStdout) && !answer.empty() && answer.back() != '\n') {
        std::fputc('\n', stdout);
    }
    std::fflush(stdout);
}

}  // namespace

InputPaths::InputPaths(const std::string& workdir)
    : workdir_(fs::absolute(workdir.empty() ? "." : workdir).lexically_normal().string()) {
    // A trailing separator of "dir/." must not remain.
    while (workdir_.size() > 1 && (workdir_.back() == '/' || workdir_.back() == '\\') &&
           fs::path(workdir_).has_relative_path()) {
        workdir_.pop_back();
    }
}

std::string InputPaths::resolve(const std::string& path) const {
    if (path.empty() || fs::path(path).is_absolute()) return path;
    return (fs::path(workdir_) / path).lexically_normal().string();
}

bool checkWorkdir(const InputPaths& paths) {
    std::error_code error;
    if (fs::is_directory(paths.workdir(), error)) return true;
    std::cerr << "veldra: work directory " << paths.workdir() << " does not exist\n";
    return false;
}

int runJob(const GlobalOptions& options, const InputPaths& paths, const JobCall& job) {
    const fs::path workdir = paths.workdir();
    if (!checkWorkdir(paths)) return kExitUsage;
    std::error_code error;
    const fs::path logDir = workdir / veldra::paths::kLogDirectory;
    // The library appends to log_files/ but never creates it.
    if (!fs::is_directory(logDir, error) && !fs::create_directory(logDir, error)) {
        std::cerr << "veldra: cannot create " << logDir.string() << ": " << error.message() << "\n";
    }

    const bool dataOnStdout = options.json || job.returnsText;
    const LogSizes before = logSizes(logDir, job.logPrefix);
    ExportResult exported;
    {
        CurrentDirectory inWorkdir(workdir);
        exported = callExport(options, job, dataOnStdout);
    }
    const std::string& returned = exported.returned;

    const LogSizes after = logSizes(logDir, job.logPrefix);
    std::optional<std::string> logName;
    if (job.returnsText) {
        logName = changedLogName(before, after);
        writeAnswer(returned);
    } else {
        logName = returned;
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
    if (!log && exported.logNotWritten) {
        // The inputs were read and the scales served; only the record is missing.
        std::cerr << "veldra: the job ran, but its log could not be written";
        if (logName) std::cerr << ": " << logPath.string();
        std::cerr << " (log_files/ not writable, the disk full, or a file-size limit)\n";
        return kExitNoLog;
    }
    if (!log) {
        std::cerr << "veldra: the job wrote no log (it ended early; its reason is in the lines"
                     " above)";
        if (logName) std::cerr << ": " << logPath.string();
        std::cerr << "\n";
        nameUnreadableInputs(job);
        return kExitNoLog;
    }
    if (options.json) {
        report << log->text << "\n";
    } else {
        report << summaryText(*log, logPath.string());
    }
    report.flush();
    const int status = exitStatusFor(log->statusCode);
    if (status == kExitFileError) nameUnreadableInputs(job);
    return status;
}

}  // namespace veldra::cli
