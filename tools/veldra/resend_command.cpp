/*
 * Turns a finished job's log into a plan for running the job again on the scales that failed. The
 * log's file name decides the subcommand, its content supplies the input paths and the failed
 * addresses, and its location gives the work directory. Numbers the log lacks must come from the
 * options. A separate object writes the addresses to a temporary list and deletes it on
 * destruction, so it has to outlive the job that reads the list.
 */
#include "resend_command.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "job/paths.h"
#include "job_log_reader.h"
#include "job_runner.h"

namespace fs = std::filesystem;

namespace veldra::cli {

namespace {

struct LogKind {
    const char* prefix;
    const char* command;
};

// Longer prefixes first: "send_plu_json_log_" before "plu_log_" would not
// matter, but "recycle_report_log" has no underscore of its own.
const LogKind kLogKinds[] = {
    {paths::kPluJsonLogPrefix, "send-plu-json"},
    {paths::kPluLogPrefix, "send-plu"},
    {paths::kPresetKeyLogPrefix, "send-prekey"},
    {paths::kPrintFormatLogPrefix, "send-print-format"},
    {paths::kDeletePluLogPrefix, "delete-plu"},
    {paths::kReportLogPrefix, "recycle-report"},
    {paths::kTransactionLogPrefix, "transactions"},
};

// Builds a fresh plan, so a refusal carries an empty command even when the caller had already
// filled one in.
ResendPlan refused(std::string why, int status) {
    ResendPlan plan;
    plan.error = std::move(why);
    plan.errorStatus = status;
    return plan;
}

}  // namespace

// Reports every refusal through the plan's error and errorStatus. A log without failures is not
// refused: failedScales is simply empty, and the caller has to check for that.
ResendPlan planResend(const ResendOptions& options) {
    // The path is made absolute and normalized because the work directory is found by stepping up
    // through it; a bare file name would have no parent to step to.
    const fs::path logPath = fs::absolute(options.logFile).lexically_normal();
    std::ifstream in(logPath, std::ios::binary);
    if (!in) return refused("cannot read " + logPath.string(), kExitFileError);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::optional<JobLogDocument> log = lastJobLog(text);
    if (!log) return refused(logPath.string() + " holds no job log", kExitFileError);

    const std::string name = logPath.filename().string();
    const LogKind* kind = nullptr;
    for (const LogKind& candidate : kLogKinds) {
        // rfind with position 0 can match only at the start of the name, so a prefix further
        // inside does not count. The first matching row wins.
        if (name.rfind(candidate.prefix, 0) == 0) {
            kind = &candidate;
            break;
        }
    }
    if (kind == nullptr) {
        return refused(name + " is not named as a job log (plu_log_..., prekey_log_..., ...)",
                       kExitUsage);
    }
    ResendPlan plan;
    plan.command = kind->command;
    if (plan.command == "recycle-report" || plan.command == "transactions") {
        return refused(plan.command +
                           " asks only the first scale and its log records no dates: run it "
                           "again with its options",
                       kExitUsage);
    }
    if (plan.command == "send-print-format") {
        if (!options.formatNo) {
            return refused("the log does not record the label format number: give --format-no N",
                           kExitUsage);
        }
        plan.number = *options.formatNo;
    }
    if (plan.command == "delete-plu") {
        if (!options.plu) {
            return refused("the log does not record the PLU number: give --plu N", kExitUsage);
        }
        plan.number = *options.plu;
    }
    // log_files/ lies in the work directory the job ran in.
    plan.workdir = logPath.parent_path().parent_path().string();
    // For a log at /work/log_files/NAME, the two parent steps above give /work. The input paths
    // are passed on exactly as logged.
    plan.ipFilePath = log->ipFilePath;
    plan.dataFilePath = log->pluFilePath;
    for (const ScaleOutcome& scale : log->scales) {
        // An empty line of the list is no scale to send to.
        if (!scale.ok && !scale.address.empty()) plan.failedScales.push_back(scale.address);
    }
    return plan;
}

// A log named plu_log_1.json gives resend_ips_plu_log_1.txt in the same directory. A leftover list
// of that name is overwritten. The stream closes when the constructor ends, before a caller can
// hand path() to a job.
ResendIpList::ResendIpList(const std::string& logFile, const std::vector<std::string>& scales) {
    const fs::path log = fs::absolute(logFile);
    // Not named like a log: the tool finds logs by their prefixes.
    path_ = (log.parent_path() / ("resend_ips_" + log.stem().string() + ".txt")).string();
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    for (const std::string& scale : scales) out << scale << "\n";
    written_ = static_cast<bool>(out);
}

ResendIpList::~ResendIpList() {
    // The error_code overload reports a failed removal without throwing, which matters in a
    // destructor. A file that is already gone is no error either.
    std::error_code ignored;
    fs::remove(path_, ignored);
}

}  // namespace veldra::cli
