// Every fixed directory and file name a job uses, in one place. Hosts put
// the configuration there and read the logs and report data from there, so
// the texts never change.
//
// The names are relative to a job's work directory; join them to one with
// joinPath. The old exports work in the process's current directory, which
// they spell "." (so every path they print begins "./"), and their paths are
// also here whole, as plain C strings built at compile time from the same
// names.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace veldra {

namespace paths {

// The directories under a work directory.
// The configuration files, written by the host.
inline constexpr char kConfigDirectory[] = "dll_config_files";
// One job log file per job name; the host creates the directory.
inline constexpr char kLogDirectory[] = "log_files";
// The report data files; the report job creates the directory when missing.
inline constexpr char kReportDirectory[] = "report_data";

// The configuration files, under kConfigDirectory.
inline constexpr char kMappingSelectFile[] = "product_mapping_select.json";
inline constexpr char kMappingFile[] = "product_mapping.json";
inline constexpr char kStartIndexFile[] = "product_mapping_startindex.json";
inline constexpr char kFieldFormatFile[] = "product_format_config.csv";
// The only state that outlives a job: hosts keep it between jobs.
inline constexpr char kReferenceTableFile[] = "product_refer.csv";
// Beside the reference table, its name with this added: the file merge jobs
// lock while they read and write the table back.
inline constexpr char kLockSuffix[] = ".lock";

// The job logs' names, under kLogDirectory: prefix, 14-digit time stamp,
// kLogSuffix. The report job's prefix alone has no underscore before the
// time stamp.
inline constexpr char kPluLogPrefix[] = "plu_log_";
inline constexpr char kPluJsonLogPrefix[] = "send_plu_json_log_";
inline constexpr char kPresetKeyLogPrefix[] = "prekey_log_";
inline constexpr char kPrintFormatLogPrefix[] = "printformat_log_";
inline constexpr char kDeletePluLogPrefix[] = "delete_plu_log_";
inline constexpr char kReportLogPrefix[] = "recycle_report_log";
inline constexpr char kTransactionLogPrefix[] = "get_transaction_information_log_";
inline constexpr char kLogSuffix[] = ".json";

// The process's current directory, as the old exports name their work
// directory.
inline constexpr char kCurrentDirectory[] = ".";

// `name` under `directory` with one '/' between them; `name` alone when
// `directory` is empty (a path relative to wherever it is opened).
inline std::string joinPath(std::string_view directory, std::string_view name) {
    std::string path(directory);
    if (!path.empty() && path.back() != '/') path += '/';
    path += name;
    return path;
}

// `file` in `directory` of `workDirectory`.
inline std::string joinPath(std::string_view workDirectory, std::string_view directory,
                            std::string_view file) {
    return joinPath(joinPath(workDirectory, directory), file);
}

// Texts joined at compile time, for the paths that must be plain C strings.
template <std::size_t N>
struct JoinedText {
    char text[N] = {};
};

template <std::size_t... N>
constexpr JoinedText<(N + ...) - sizeof...(N) + 1> joinTexts(const char (&... parts)[N]) {
    JoinedText<(N + ...) - sizeof...(N) + 1> joined;
    std::size_t at = 0;
    auto append = [&](const char* part, std::size_t size) {
        for (std::size_t i = 0; i + 1 < size; ++i) joined.text[at++] = part[i];
    };
    (append(parts, N), ...);
    return joined;
}

// The old exports' directories and configuration files.
inline constexpr auto kCurrentConfigDirectory = joinTexts(kCurrentDirectory, "/", kConfigDirectory);
inline constexpr auto kCurrentLogDirectory = joinTexts(kCurrentDirectory, "/", kLogDirectory);
inline constexpr auto kCurrentReportDirectory = joinTexts(kCurrentDirectory, "/", kReportDirectory);

template <std::size_t N>
constexpr auto currentConfigFile(const char (&file)[N]) {
    return joinTexts(kCurrentDirectory, "/", kConfigDirectory, "/", file);
}

inline constexpr auto kCurrentMappingSelect = currentConfigFile(kMappingSelectFile);
inline constexpr auto kCurrentMapping = currentConfigFile(kMappingFile);
inline constexpr auto kCurrentStartIndex = currentConfigFile(kStartIndexFile);
inline constexpr auto kCurrentFieldFormat = currentConfigFile(kFieldFormatFile);
inline constexpr auto kCurrentReferenceTable = currentConfigFile(kReferenceTableFile);
inline constexpr auto kCurrentReferenceTableLock =
    joinTexts(kCurrentDirectory, "/", kConfigDirectory, "/", kReferenceTableFile, kLockSuffix);

}  // namespace paths

// "./dll_config_files/product_refer.csv" and "./dll_config_files/
// product_format_config.csv", as the jobs open them.
inline constexpr const char* kReferenceTablePath = paths::kCurrentReferenceTable.text;
inline constexpr const char* kFieldFormatPath = paths::kCurrentFieldFormat.text;

}  // namespace veldra
