#include "job_runner.h"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <system_error>

#include "console.h"
#include "host_library.h"
#include "input_files.h"
#include "job/paths.h"
#include "job_log_reader.h"
#include "platform/gbk_text.h"
#include "progress_display.h"

namespace fs = std::filesystem;

namespace veldra::cli {

namespace {

// The library's GBK line as UTF-8; the bytes as they are when they are not
// GBK.
std::string shownAsUtf8(const std::string& text) {
    std::string utf8;
    return platform::gbkToUtf8(text, utf8) ? utf8 : text;
}

// The line the library prints when it cannot append the job log (the
// directory, a full disk or a file-size limit); the job itself ran.
constexpr const char* kLogNotWrittenLine = "can not find or create the file which named";

// How often the tool looks for a Ctrl-C while the job runs.
constexpr int kInterruptPollMs = 50;

// Where the job's lines and progress go while it runs: its lines to the
// tool's standard output (standard error when that carries data), as the
// library would have printed them, converted to UTF-8 on a UTF-8 terminal
// unless --raw; its transfer progress to the display on a terminal.
class JobWatch {
public:
    JobWatch(const GlobalOptions& options, const JobCall& job, bool dataOnStdout)
        : target_(dataOnStdout ? console::kStderr : console::kStdout),
          convert_(!options.raw && console::terminalIsUtf8() && console::isTerminal(target_)),
          display_(job.showsProgress && console::isTerminal(console::kStderr)) {}

    bool logNotWritten() const { return logNotWritten_; }

    static void VELDRA_CALL onLine(void* data, const char* line) {
        static_cast<JobWatch*>(data)->deliver(line);
    }
    static void VELDRA_CALL onProgress(void* data, const char* address, int phase, int acknowledged,
                                       int total) {
        // The display counts a transfer's data frames, as the process's
        // callback did.
        if (phase != VELDRA_PHASE_SENDING) return;
        static_cast<JobWatch*>(data)->display_.update(address != nullptr ? address : "",
                                                      acknowledged, total);
    }

private:
    void deliver(const char* line) {
        std::string text = line;
        if (text.find(kLogNotWrittenLine) != std::string::npos) logNotWritten_ = true;
        text += '\n';
        display_.writeAround(target_, convert_ ? shownAsUtf8(text) : text);
    }

    const int target_;
    const bool convert_;
    ProgressDisplay display_;
    // Written on the job's thread, read once the job has ended.
    bool logNotWritten_ = false;
};

// A job handle of the library, released however the run ends.
struct JobRelease {
    void operator()(VeldraJob* job) const { hostLibrary().releaseJob(job); }
};
using JobHandle = std::unique_ptr<VeldraJob, JobRelease>;

struct JobEnd {
    bool started = false;
    std::string result;  // the export's return: the log name or the answer
    std::string report;  // the per-scale report
    bool logNotWritten = false;
};

// Runs the job through the library's job exports, bound to the work
// directory, until it ends; a Ctrl-C or SIGTERM cancels it (the library
// then fails the scales not yet done and still writes the log).
JobEnd runThroughLibrary(const GlobalOptions& options, const InputPaths& paths, const JobCall& job,
                         bool dataOnStdout) {
    const HostLibrary& library = hostLibrary();
    JobEnd end;
    JobWatch watch(options, job, dataOnStdout);
    JobHandle handle(library.createJob(paths.workdir().c_str()));
    if (!handle) return end;
    library.setJobLineCallback(handle.get(), JobWatch::onLine, &watch);
    library.setJobProgressCallback(handle.get(), JobWatch::onProgress, &watch);
    console::catchInterrupts();
    if (job.start(handle.get()) != 0) return end;
    end.started = true;
    bool cancelled = false;
    while (library.waitJob(handle.get(), kInterruptPollMs) == 0) {
        if (!cancelled && console::interruptRequested()) {
            std::cerr << "veldra: stopping the job (Ctrl-C again ends at once)\n";
            library.cancelJob(handle.get());
            cancelled = true;
        }
    }
    const char* result = library.getJobResult(handle.get());
    const char* report = library.getJobReport(handle.get());
    end.result = result != nullptr ? result : "";
    end.report = report != nullptr ? report : "";
    end.logNotWritten = watch.logNotWritten();
    return end;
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
    const JobEnd end = runThroughLibrary(options, paths, job, dataOnStdout);
    if (!end.started) {
        std::cerr << "veldra: the library could not start the job\n";
        return kExitNoLog;
    }
    if (job.returnsText) writeAnswer(end.result);
    std::ostream& out = job.returnsText ? std::cerr : std::cout;

    // The outcome is the job's own, from its report: never read back from a
    // log file, which another job of the same second may have appended to.
    const std::optional<JobReport> report = parseJobReport(end.report);
    const fs::path logPath =
        report && !report->logName.empty() ? logDir / report->logName : fs::path();
    if (report && report->logged && end.logNotWritten) {
        // The inputs were read and the scales served; only the record is missing.
        std::cerr << "veldra: the job ran, but its log could not be written";
        if (!logPath.empty()) std::cerr << ": " << logPath.string();
        std::cerr << " (log_files/ not writable, the disk full, or a file-size limit)\n";
        if (options.json) out << end.report << "\n";
        return kExitNoLog;
    }
    if (!report || !report->logged) {
        std::cerr << "veldra: the job wrote no log (it ended early; its reason is in the lines"
                     " above)";
        if (!logPath.empty()) std::cerr << ": " << logPath.string();
        std::cerr << "\n";
        if (options.json && report) out << end.report << "\n";
        nameUnreadableInputs(job);
        return kExitNoLog;
    }
    if (options.json) {
        out << end.report << "\n";
    } else {
        const bool onTerminal =
            console::isTerminal(job.returnsText ? console::kStderr : console::kStdout);
        out << reportSummaryText(*report, logPath.string(), onTerminal);
    }
    out.flush();
    const int status = exitStatusFor(report->statusCode);
    if (status == kExitFileError) nameUnreadableInputs(job);
    return status;
}

}  // namespace veldra::cli
