#include "host_jobs.h"

#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "host_files.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace host {

namespace {

namespace fs = std::filesystem;

constexpr int kDeletedPlu = 1234;
constexpr int kFailingDeletePlu = 77;
constexpr int kParallelDeletePlu = 4321;
constexpr int kLabelFormatNo = 7;
// Rounds of the two jobs that run at once; each round starts and releases
// the socket library several times on both threads.
constexpr int kParallelRounds = 40;

// The example product file and configuration that the PLU jobs use.
const char* const kExampleProductFile = "products.csv";

// Lines of the print format file; written with CR LF, which text-mode
// reading must drop.
const char* const kFormatLines[] = {"LABEL 60 40", "TEXT 5 5 NAME", "BARCODE 5 20 EAN13"};

// A print format line after a Ctrl-Z byte, which text mode never reads.
const char* const kAfterControlZ = "AFTER THE END";

const char* const kReportStart = "2024-01-01";
const char* const kReportEnd = "2024-01-31";

// Text mode: the lines end in CR LF, as a Windows host writes them.
void writeLines(const std::string& path, const std::vector<std::string>& lines) {
    std::ofstream out(path);
    for (const std::string& line : lines) out << line << "\n";
}

Json::Value parseJson(const std::string& text) {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) {
        return Json::Value();
    }
    return value;
}

// What the simulator streams for the canned transaction records: the
// records in an array. The data file holds them in JsonCpp's compact form,
// so that the text is the same whether the simulator passes them on as
// written or writes them anew.
std::string expectedTransactionText(const std::string& dataDir) {
    const Json::Value records = parseJson(readBinary(dataDir + "/transactions.json"));
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    std::string text = "[";
    for (Json::ArrayIndex i = 0; i < records.size(); ++i) {
        if (i > 0) text += ",";
        text += Json::writeString(writer, records[i]);
    }
    return text + "]";
}

std::string toCrLf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

std::size_t countOf(const std::string& text, const std::string& piece) {
    std::size_t count = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos;
         at = text.find(piece, at + piece.size())) {
        ++count;
    }
    return count;
}

bool examplesPresent(Checks& checks, const JobSetup& setup) {
    const bool present = fileExists(setup.examplesDir + "/" + kExampleProductFile) &&
                         fs::is_directory(setup.examplesDir + "/dll_config_files");
    if (!HOST_CHECK(checks, present)) {
        std::printf("  no example configuration and %s under %s: PLU jobs not verified\n",
                    kExampleProductFile, setup.examplesDir.c_str());
    }
    return present;
}

// The example configuration and product file in the current case directory.
void useExamples(const JobSetup& setup) {
    copyDirectoryFiles(setup.examplesDir + "/dll_config_files", "dll_config_files");
    fs::copy_file(setup.examplesDir + "/" + kExampleProductFile, kExampleProductFile,
                  fs::copy_options::overwrite_existing);
}

struct JobRun {
    std::string before;
    std::string result;
    std::string after;
};

template <typename Call>
JobRun runJob(const Exports& exports, Call call) {
    JobRun run;
    run.before = localTimestamp();
    const HostBuffer buffer(call(), exports.releaseBuffer);
    run.after = localTimestamp();
    run.result = buffer.text();
    return run;
}

void checkLog(Checks& checks, const JobRun& run, const std::string& prefix,
              const ExpectedLog& expected) {
    HOST_CHECK(checks, isLogName(run.result, prefix));
    checkLogDocument(checks, singleLogDocument(checks, run.result), expected, run.before,
                     run.after);
}

void checkDelete(Checks& checks, const Exports& exports, const JobSetup& setup) {
    checks.section("DeletePlu");
    {
        CaseDirectory dir(setup.workRoot, "delete");
        writeLines("ips.txt", {setup.scales[kDeleteA], setup.scales[kDeleteB]});
        const JobRun run =
            runJob(exports, [&] { return exports.deletePlu("ips.txt", kDeletedPlu); });
        checkLog(checks, run, "delete_plu_log_",
                 {0,
                  "OK",
                  "ips.txt",
                  "",
                  {{setup.scales[kDeleteA], true}, {setup.scales[kDeleteB], true}}});
    }
    {
        // A refused connection, a negative acknowledgement and entries that
        // are no address (refused before any name lookup) fail only their own
        // scales.
        CaseDirectory dir(setup.workRoot, "delete_failing");
        const std::string notAnAddress = "scale.invalid";
        const std::string outOfRange = "127.0.0.300";
        writeLines("ips.txt", {setup.refused, setup.scales[kDeleteA], setup.nak, "", notAnAddress,
                               outOfRange});
        const JobRun run =
            runJob(exports, [&] { return exports.deletePlu("ips.txt", kFailingDeletePlu); });
        checkLog(checks, run, "delete_plu_log_",
                 {-1001,
                  "Download was not 100% successful",
                  "ips.txt",
                  "",
                  {{setup.refused, false},
                   {setup.scales[kDeleteA], true},
                   {setup.nak, false},
                   {"", false},
                   {notAnAddress, false},
                   {outOfRange, false}}});
    }
}

void checkPreKey(Checks& checks, const Exports& exports, const JobSetup& setup) {
    checks.section("SendPreKey");
    CaseDirectory dir(setup.workRoot, "prekey");
    writeLines("ips.txt", {setup.scales[kPreKey]});
    // Text mode ends a file at Ctrl-Z, as older software leaves at its end:
    // no second, empty "scale".
    writeBinary("ips.txt", readBinary("ips.txt") + "\x1A\r\n");
    writeLines("prekey.json", {"// keys of the first row", "{\"mapping\": [",
                               "  {\"presetkey\": \"1\", \"plu_num\": \"1001\"},",
                               "  {\"presetkey\": 2, \"plu_num\": 1002}", "]}"});
    const JobRun run =
        runJob(exports, [&] { return exports.sendPreKey("ips.txt", "prekey.json"); });
    checkLog(checks, run, "prekey_log_",
             {0, "OK", "ips.txt", "prekey.json", {{setup.scales[kPreKey], true}}});
}

void checkPrintFormat(Checks& checks, const Exports& exports, const JobSetup& setup) {
    checks.section("SendPrintFormat");
    CaseDirectory dir(setup.workRoot, "printformat");
    writeLines("ips.txt", {setup.scales[kPrintFormat]});
    writeLines("format.txt",
               std::vector<std::string>(std::begin(kFormatLines), std::end(kFormatLines)));
    HOST_CHECK(checks, hasCrLfLineEnds(readBinary("format.txt")));
    // Nothing after a Ctrl-Z is read in text mode.
    writeBinary("format.txt", readBinary("format.txt") + "\x1A" + kAfterControlZ + "\r\n");
    const JobRun run = runJob(
        exports, [&] { return exports.sendPrintFormat("ips.txt", "format.txt", kLabelFormatNo); });
    checkLog(checks, run, "printformat_log_",
             {0, "OK", "ips.txt", "format.txt", {{setup.scales[kPrintFormat], true}}});
}

void checkReport(Checks& checks, const Exports& exports, const JobSetup& setup) {
    checks.section("RecycleReport");
    {
        CaseDirectory dir(setup.workRoot, "report");
        // Only the first scale of the list is asked.
        writeLines("ips.txt", {setup.scales[kReport], setup.refused});
        const JobRun run = runJob(
            exports, [&] { return exports.recycleReport("ips.txt", kReportStart, kReportEnd); });
        checkLog(checks, run, "recycle_report_log",
                 {0, "OK", "ips.txt", "", {{setup.scales[kReport], true}}});
        const std::string csv =
            "report_data/" + setup.scales[kReport] + "-" + kReportStart + "-" + kReportEnd + ".csv";
        HOST_CHECK(checks, fileExists(csv));
        HOST_CHECK_EQ(checks, readBinary(csv),
                      toCrLf(readBinary(setup.dataDir + "/report_expected.csv")));
    }
    {
        CaseDirectory dir(setup.workRoot, "report_refused");
        writeLines("ips.txt", {setup.refused});
        const JobRun run = runJob(
            exports, [&] { return exports.recycleReport("ips.txt", kReportStart, kReportEnd); });
        checkLog(
            checks, run, "recycle_report_log",
            {-1001, "Download was not 100% successful", "ips.txt", "", {{setup.refused, false}}});
        HOST_CHECK(checks, !fileExists("report_data/" + setup.refused + "-" + kReportStart + "-" +
                                       kReportEnd + ".csv"));
    }
}

// A spreadsheet showing a report holds it open without sharing write or
// delete access: the report cannot be replaced, so the scale fails, the
// earlier report stays and no file of the job is left beside it. Once the
// spreadsheet lets go, the next report replaces it.
void checkReportHeldOpen(Checks& checks, const Exports& exports, const JobSetup& setup) {
    checks.section("RecycleReport over a report another program holds open");
    CaseDirectory dir(setup.workRoot, "report_held_open");
    const std::string& scale = setup.scales[kReportHeldOpen];
    writeLines("ips.txt", {scale});
    fs::create_directories("report_data");
    const std::string csv = "report_data/" + scale + "-" + kReportStart + "-" + kReportEnd + ".csv";
    writeBinary(csv, "earlier report\r\n");
    HANDLE held = ::CreateFileA(csv.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    HOST_CHECK(checks, held != INVALID_HANDLE_VALUE);
    const JobRun run =
        runJob(exports, [&] { return exports.recycleReport("ips.txt", kReportStart, kReportEnd); });
    if (held != INVALID_HANDLE_VALUE) ::CloseHandle(held);
    checkLog(checks, run, "recycle_report_log",
             {-1001, "Download was not 100% successful", "ips.txt", "", {{scale, false}}});
    HOST_CHECK_EQ(checks, readBinary(csv), std::string("earlier report\r\n"));
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator("report_data")) {
        (void)entry;
        ++files;
    }
    HOST_CHECK_EQ(checks, files, std::size_t{1});

    // What a job killed while storing left beside the report goes with the
    // next report of that name.
    writeBinary(csv + ".4242-0.tmp", "SerialNumber,Date\r\n1,");
    const JobRun again =
        runJob(exports, [&] { return exports.recycleReport("ips.txt", kReportStart, kReportEnd); });
    HOST_CHECK(checks, isLogName(again.result, "recycle_report_log"));
    HOST_CHECK(checks, !fileExists(csv + ".4242-0.tmp"));
    HOST_CHECK_EQ(checks, readBinary(csv),
                  toCrLf(readBinary(setup.dataDir + "/report_expected.csv")));
}

void checkTransactions(Checks& checks, const Exports& exports, const JobSetup& setup) {
    checks.section("GetTransactionInformation");
    CaseDirectory dir(setup.workRoot, "transactions");
    writeLines("ips.txt", {setup.scales[kTransaction], setup.refused});
    const JobRun run = runJob(exports, [&] {
        return exports.getTransactionInformation("ips.txt", "sales", kReportStart, kReportEnd,
                                                 "08:00:00", "18:00:00", 1);
    });
    HOST_CHECK_EQ(checks, run.result, expectedTransactionText(setup.dataDir));
    // The log is named after the export's start second; find it.
    std::vector<std::string> logs;
    for (const auto& entry : fs::directory_iterator("log_files")) {
        logs.push_back(entry.path().filename().string());
    }
    if (!HOST_CHECK_EQ(checks, logs.size(), std::size_t{1})) return;
    HOST_CHECK(checks, isLogName(logs[0], "get_transaction_information_log_"));
    checkLogDocument(checks, singleLogDocument(checks, logs[0]),
                     {0, "OK", "ips.txt", "", {{setup.scales[kTransaction], true}}}, run.before,
                     run.after);
}

// What a host's stdcall progress callback saw, per scale: the last count and
// how many calls came.
struct ProgressSeen {
    std::mutex mutex;
    std::map<std::string, std::pair<int, int>> last;
    std::map<std::string, int> calls;
};
ProgressSeen& progressSeen() {
    static ProgressSeen seen;
    return seen;
}
void __stdcall recordProgress(const char* scale, int acknowledged, int total) {
    std::lock_guard<std::mutex> lock(progressSeen().mutex);
    progressSeen().last[scale] = {acknowledged, total};
    ++progressSeen().calls[scale];
}

// The example mapping with merging on; false when it has no merge key.
bool useMergeMode(Checks& checks) {
    const std::string mappingPath = "dll_config_files/product_mapping.json";
    std::string mapping = readBinary(mappingPath);
    const std::string off = "\"import_file_merge\": false";
    const std::size_t at = mapping.find(off);
    if (!HOST_CHECK(checks, at != std::string::npos)) return false;
    mapping.replace(at, off.size(), "\"import_file_merge\": true");
    writeBinary(mappingPath, mapping);
    return true;
}

// The files beside the reference table: the lock file, and nothing a job
// wrote its new table into.
std::vector<std::string> besideTheTable() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator("dll_config_files")) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("product_refer.csv.", 0) == 0) names.push_back(name);
    }
    return names;
}

// A merge whose table cannot be replaced: a read-only table, or a lock file
// that cannot be made (a directory has its name; the merge goes on at once
// without the lock, and only a lock holder may replace the table). The
// scale still gets the merged records, the table keeps its content, no file
// of the job (read-only or not) stays beside it, and the log says "File
// Error" with the scale's result.
void checkReferenceTableNotReplaced(Checks& checks, const Exports& exports, const JobSetup& setup,
                                    const std::string& mergedTable) {
    struct Case {
        const char* section;
        const char* directory;
        bool lockFileIsADirectory;  // else the table is read-only
    };
    const Case cases[] = {
        {"SendPluFile merging into a read-only reference table", "plu_merge_read_only", false},
        {"SendPluFile merging where the table's lock file cannot be made", "plu_merge_no_lock",
         true},
    };
    const std::string table = "dll_config_files/product_refer.csv";
    const std::string lock = table + ".lock";
    for (const Case& c : cases) {
        checks.section(c.section);
        CaseDirectory dir(setup.workRoot, c.directory);
        useExamples(setup);
        if (!useMergeMode(checks) || !HOST_CHECK(checks, !mergedTable.empty())) return;
        writeLines("ips.txt", {setup.scales[kPluMerge]});
        // All but the last record: the merge gives the whole table again, so
        // the scale ends holding what the other merges sent it.
        const std::string stored =
            mergedTable.substr(0, mergedTable.rfind("\r\n", mergedTable.size() - 3) + 2);
        writeBinary(table, stored);
        if (c.lockFileIsADirectory) {
            HOST_CHECK(checks, fs::create_directory(lock));
        } else {
            HOST_CHECK(checks, ::SetFileAttributesA(table.c_str(), FILE_ATTRIBUTE_READONLY) != 0);
        }
        const JobRun run =
            runJob(exports, [&] { return exports.sendPluFile("ips.txt", kExampleProductFile); });
        ::SetFileAttributesA(table.c_str(), FILE_ATTRIBUTE_NORMAL);
        checkLog(checks, run, "plu_log_",
                 {-1002,
                  "File Error",
                  "ips.txt",
                  kExampleProductFile,
                  {{setup.scales[kPluMerge], true}}});
        HOST_CHECK_EQ(checks, readBinary(table), stored);
        HOST_CHECK(checks, besideTheTable() == std::vector<std::string>{"product_refer.csv.lock"});
        HOST_CHECK(checks, fs::is_directory(lock) == c.lockFileIsADirectory);
    }
}

// Two threads of the host merging into one table at once: the lock keeps
// them apart, so every round ends with every record of both halves.
void checkMergesAtOnce(Checks& checks, const Exports& exports, const JobSetup& setup,
                       const std::string& mergedTable) {
    checks.section("SendPluFile: two merges into one table at once");
    CaseDirectory dir(setup.workRoot, "plu_merge_at_once");
    useExamples(setup);
    if (!useMergeMode(checks) || !HOST_CHECK(checks, !mergedTable.empty())) return;
    writeLines("ips.txt", {setup.scales[kPluMerge]});
    // The product file's records in two halves, each with the heading line.
    std::istringstream source(readBinary(kExampleProductFile));
    std::string heading;
    std::getline(source, heading);
    std::string halves[2] = {heading + "\n", heading + "\n"};
    int at = 0;
    for (std::string line; std::getline(source, line);) {
        if (!line.empty() && line != "\r") halves[at++ % 2] += line + "\n";
    }
    writeBinary("half0.csv", halves[0]);
    writeBinary("half1.csv", halves[1]);
    constexpr int kRounds = 5;
    for (int round = 0; round < kRounds; ++round) {
        fs::remove("dll_config_files/product_refer.csv");
        std::future<std::string> other = std::async(std::launch::async, [&] {
            return runJob(exports, [&] { return exports.sendPluFile("ips.txt", "half1.csv"); })
                .result;
        });
        const JobRun first =
            runJob(exports, [&] { return exports.sendPluFile("ips.txt", "half0.csv"); });
        const std::string second = other.get();
        HOST_CHECK(checks, isLogName(first.result, "plu_log_") && isLogName(second, "plu_log_"));
        HOST_CHECK_EQ(checks, readBinary("dll_config_files/product_refer.csv"), mergedTable);
    }
    HOST_CHECK(checks, besideTheTable() == std::vector<std::string>{"product_refer.csv.lock"});
}

void checkPluJobs(Checks& checks, const Exports& exports, const JobSetup& setup) {
    checks.section("SendPluFile");
    if (!examplesPresent(checks, setup)) return;
    {
        CaseDirectory dir(setup.workRoot, "plu_file");
        useExamples(setup);
        writeLines("ips.txt", {setup.scales[kPluRawA], setup.scales[kPluRawB]});
        exports.setProgressCallback(recordProgress);
        const JobRun run =
            runJob(exports, [&] { return exports.sendPluFile("ips.txt", kExampleProductFile); });
        exports.setProgressCallback(nullptr);
        checkLog(checks, run, "plu_log_",
                 {0,
                  "OK",
                  "ips.txt",
                  kExampleProductFile,
                  {{setup.scales[kPluRawA], true}, {setup.scales[kPluRawB], true}}});
        // Every frame acknowledged, counted from 0: one call more than frames.
        for (const int scale : {kPluRawA, kPluRawB}) {
            const std::pair<int, int> last = progressSeen().last[setup.scales[scale]];
            HOST_CHECK(checks, last.second > 0 && last.first == last.second);
            HOST_CHECK_EQ(checks, progressSeen().calls[setup.scales[scale]], last.second + 1);
        }
    }
    checks.section("SendPluFile merging into the reference table");
    std::string mergedTable;
    {
        CaseDirectory dir(setup.workRoot, "plu_merge");
        useExamples(setup);
        if (!useMergeMode(checks)) return;
        writeLines("ips.txt", {setup.scales[kPluMerge]});
        const JobRun run =
            runJob(exports, [&] { return exports.sendPluFile("ips.txt", kExampleProductFile); });
        checkLog(checks, run, "plu_log_",
                 {0, "OK", "ips.txt", kExampleProductFile, {{setup.scales[kPluMerge], true}}});

        // One line per product of the file (it has a heading line), sorted by
        // number, written in text mode.
        const std::string table = readBinary("dll_config_files/product_refer.csv");
        HOST_CHECK(checks, hasCrLfLineEnds(table));
        std::size_t sourceLines = 0;
        std::istringstream source(readBinary(kExampleProductFile));
        for (std::string line; std::getline(source, line);) {
            if (!line.empty() && line != "\r") ++sourceLines;
        }
        std::vector<long long> numbers;
        std::istringstream lines(table);
        for (std::string line; std::getline(lines, line);) {
            numbers.push_back(std::atoll(line.c_str()));
        }
        HOST_CHECK_EQ(checks, numbers.size() + 1, sourceLines);
        HOST_CHECK(checks, std::is_sorted(numbers.begin(), numbers.end()));
        mergedTable = table;
    }
    checkReferenceTableNotReplaced(checks, exports, setup, mergedTable);
    checkMergesAtOnce(checks, exports, setup, mergedTable);
    checks.section("SendPluJsonData");
    {
        CaseDirectory dir(setup.workRoot, "plu_json");
        useExamples(setup);
        writeLines("ips.txt", {setup.scales[kPluJson]});
        const JobRun run = runJob(
            exports, [&] { return exports.sendPluJsonData("ips.txt", kExampleProductFile); });
        checkLog(checks, run, "send_plu_json_log_",
                 {0, "OK", "ips.txt", kExampleProductFile, {{setup.scales[kPluJson], true}}});
    }
}

// The socket time-outs are 6000 ms per call (Winsock takes milliseconds):
// waiting for the acknowledgement of a scale that never answers gives up
// after three receive calls, about 18 s, long before the scale would close
// the connection by itself (two minutes).
void checkSilentScale(Checks& checks, const Exports& exports, const JobSetup& setup) {
    checks.section("a scale that never answers");
    CaseDirectory dir(setup.workRoot, "silent");
    writeLines("ips.txt", {setup.silent});
    const auto started = std::chrono::steady_clock::now();
    const JobRun run = runJob(exports, [&] { return exports.deletePlu("ips.txt", kDeletedPlu); });
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
            .count();
    checkLog(checks, run, "delete_plu_log_",
             {-1001, "Download was not 100% successful", "ips.txt", "", {{setup.silent, false}}});
    std::printf("  gave up after %lld s\n", static_cast<long long>(seconds));
    HOST_CHECK(checks, seconds >= 17 && seconds < 60);
}

// A job started on the DLL's own threads, bound to a work directory that is
// not the current one, with its lines through the host's callback: held by
// the silent scale in an acknowledgement wait, it is cancelled and ends at
// once, logged in its work directory with the scale failed as cancelled.
void __stdcall keepLine(void* lines, const char* line) {
    static_cast<std::vector<std::string>*>(lines)->push_back(line);
}

void checkCancelledJob(Checks& checks, const Exports& exports, const JobSetup& setup) {
    checks.section("a started job, cancelled in an acknowledgement wait");
    std::string workDirectory;
    {
        CaseDirectory dir(setup.workRoot, "cancelled");
        writeLines("ips.txt", {setup.silent});
        workDirectory = dir.path();
    }
    HOST_CHECK(checks, std::string(exports.getVersion()) == "1.1.0");
    std::vector<std::string> lines;
    const JobHandle job = exports.createJob(workDirectory.c_str());
    HOST_CHECK(checks, job != nullptr);
    if (job == nullptr) return;
    HOST_CHECK_EQ(checks, exports.setJobLineCallback(job, keepLine, &lines), 0);
    HOST_CHECK_EQ(checks, exports.startDeletePlu(job, "ips.txt", kDeletedPlu), 0);
    // Long enough for the delete frame to be out and its acknowledgement awaited.
    HOST_CHECK_EQ(checks, exports.waitJob(job, 1500), 0);
    const auto cancelled = std::chrono::steady_clock::now();
    exports.cancelJob(job);
    HOST_CHECK_EQ(checks, exports.waitJob(job, 5000), 1);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - cancelled)
                        .count();
    std::printf("  ended %lld ms after the cancel\n", static_cast<long long>(ms));
    const std::string report = exports.getJobReport(job) ? exports.getJobReport(job) : "";
    const std::string logName = exports.getJobResult(job) ? exports.getJobResult(job) : "";
    exports.releaseJob(job);
    HOST_CHECK(checks, report.find("\"reason\": \"cancelled\"") != std::string::npos);
    HOST_CHECK(checks, !lines.empty() && lines.front() == "-----------------------------");
    HOST_CHECK(checks, isLogName(logName, "delete_plu_log_"));
    const std::string log = readBinary(workDirectory + "/log_files/" + logName);
    HOST_CHECK(checks, log.find("\"status_code\" : -1001") != std::string::npos);
}

// Two host threads run jobs at once, round after round. Their per-scale
// tasks start and release the socket library concurrently; a release that
// raced with a start would close the other job's open connections.
void checkParallelJobs(Checks& checks, const Exports& exports, const JobSetup& setup) {
    checks.section("DeletePlu and SendPluFile at once");
    const bool withPlu = examplesPresent(checks, setup);
    CaseDirectory dir(setup.workRoot, "parallel");
    if (withPlu) useExamples(setup);
    // Each delete scale twice: more tasks, more starts and releases at once.
    writeLines("delete_ips.txt", {setup.scales[kParallelDeleteA], setup.scales[kParallelDeleteB],
                                  setup.scales[kParallelDeleteA], setup.scales[kParallelDeleteB]});
    writeLines("plu_ips.txt", {setup.scales[kParallelPluA], setup.scales[kParallelPluB]});

    std::vector<std::string> deleteLogs;
    std::vector<std::string> pluLogs;
    for (int round = 0; round < kParallelRounds; ++round) {
        std::promise<void> go;
        std::shared_future<void> started = go.get_future().share();
        auto deleteJob = std::async(std::launch::async, [&] {
            started.wait();
            return HostBuffer(exports.deletePlu("delete_ips.txt", kParallelDeletePlu),
                              exports.releaseBuffer)
                .text();
        });
        auto pluJob = std::async(std::launch::async, [&] {
            started.wait();
            // Without the examples the second thread deletes too, on its own scales.
            char* name = withPlu ? exports.sendPluFile("plu_ips.txt", kExampleProductFile)
                                 : exports.deletePlu("plu_ips.txt", kParallelDeletePlu);
            return HostBuffer(name, exports.releaseBuffer).text();
        });
        go.set_value();
        deleteLogs.push_back(deleteJob.get());
        pluLogs.push_back(pluJob.get());
    }

    // Jobs of one export within one second share their log file.
    auto checkAll = [&](const std::vector<std::string>& names, const ExpectedLog& expected) {
        std::size_t documents = 0;
        for (const std::string& name : std::set<std::string>(names.begin(), names.end())) {
            for (const Json::Value& document : readJobLog(checks, name)) {
                ++documents;
                checkLogDocument(checks, document, expected, "00000000000000", "99999999999999");
            }
        }
        HOST_CHECK_EQ(checks, documents, static_cast<std::size_t>(kParallelRounds));
    };
    const ScaleOutcome deleteA{setup.scales[kParallelDeleteA], true};
    const ScaleOutcome deleteB{setup.scales[kParallelDeleteB], true};
    checkAll(deleteLogs, {0, "OK", "delete_ips.txt", "", {deleteA, deleteB, deleteA, deleteB}});
    checkAll(pluLogs, {0,
                       "OK",
                       "plu_ips.txt",
                       withPlu ? kExampleProductFile : "",
                       {{setup.scales[kParallelPluA], true}, {setup.scales[kParallelPluB], true}}});
}

// The scales' final states by address.
std::map<std::string, Json::Value> readStates(Checks& checks, const std::string& path) {
    std::map<std::string, Json::Value> states;
    std::istringstream lines(readBinary(path));
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] != '{') continue;
        const Json::Value state = parseJson(line);
        if (HOST_CHECK(checks, state.isObject())) states[state["address"].asString()] = state;
    }
    return states;
}

std::vector<std::string> stringsOf(const Json::Value& array) {
    std::vector<std::string> out;
    for (const Json::Value& item : array) out.push_back(item.asString());
    return out;
}

}  // namespace

bool parseJobSetup(const std::vector<std::string>& args, JobSetup& setup) {
    if (args.size() < 7 + static_cast<std::size_t>(kScaleCount)) return false;
    setup.workRoot = args[1];
    setup.dataDir = args[2];
    setup.examplesDir = args[3];
    setup.refused = args[4];
    setup.nak = args[5];
    setup.silent = args[6];
    setup.scales.assign(args.begin() + 7, args.end());
    return true;
}

void runJobChecks(Checks& checks, const Exports& exports, const JobSetup& setup) {
    checkDelete(checks, exports, setup);
    checkPreKey(checks, exports, setup);
    checkPrintFormat(checks, exports, setup);
    checkReport(checks, exports, setup);
    checkReportHeldOpen(checks, exports, setup);
    checkTransactions(checks, exports, setup);
    checkPluJobs(checks, exports, setup);
    checkParallelJobs(checks, exports, setup);
    // Last and alone: a job that holds its connection this long would hide
    // a socket library released under another job's connections.
    checkSilentScale(checks, exports, setup);
    checkCancelledJob(checks, exports, setup);
}

void checkScaleStates(Checks& checks, const JobSetup& setup) {
    checks.section("what the scales recorded");
    std::map<std::string, Json::Value> states =
        readStates(checks, setup.workRoot + "/scales_state.txt");
    auto state = [&](const std::string& address) -> const Json::Value& {
        HOST_CHECK(checks, states.count(address) == 1);
        return states[address];
    };
    // The simulator's verdict, for every scale that accepts connections.
    std::vector<std::string> judged = setup.scales;
    judged.push_back(setup.nak);
    judged.push_back(setup.silent);
    for (const std::string& address : judged) {
        const Json::Value& s = state(address);
        HOST_CHECK_EQ(checks, s["errors"].size(), 0u);
        // Every connection the library opened, it also closed.
        HOST_CHECK_EQ(checks, s["closedConnections"].asInt(), s["connections"].asInt());
    }

    using Texts = std::vector<std::string>;
    const Texts deleted{std::to_string(kDeletedPlu), std::to_string(kFailingDeletePlu)};
    HOST_CHECK(checks, stringsOf(state(setup.scales[kDeleteA])["deleted"]) == deleted);
    HOST_CHECK(checks, stringsOf(state(setup.scales[kDeleteB])["deleted"]) ==
                           Texts{std::to_string(kDeletedPlu)});

    const Json::Value& keys = state(setup.scales[kPreKey])["presetKeys"];
    HOST_CHECK_EQ(checks, keys.size(), 2u);
    HOST_CHECK_EQ(checks, keys["1"].asString(), std::string("1001"));
    HOST_CHECK_EQ(checks, keys["2"].asString(), std::string("1002"));

    const Json::Value& formats = state(setup.scales[kPrintFormat])["labelFormats"];
    HOST_CHECK_EQ(checks, formats.size(), 1u);
    const std::string body = formats[std::to_string(kLabelFormatNo)].asString();
    std::string expectedBody;
    for (const char* line : kFormatLines) {
        expectedBody += (expectedBody.empty() ? "\"" : ",\"") + std::string(line) + "\"";
    }
    HOST_CHECK(checks, body.find(expectedBody) != std::string::npos);
    HOST_CHECK(checks, body.find('\r') == std::string::npos);
    HOST_CHECK(checks, body.find(kAfterControlZ) == std::string::npos);

    HOST_CHECK_EQ(checks, state(setup.scales[kReport])["connections"].asInt(), 1);
    const std::string transactions = expectedTransactionText(setup.dataDir);
    HOST_CHECK_EQ(checks, state(setup.scales[kTransaction])["recordAcks"].asUInt64(),
                  static_cast<Json::UInt64>(countOf(transactions, "},")));

    for (ScaleRole role : {kParallelDeleteA, kParallelDeleteB}) {
        const Json::Value& s = state(setup.scales[role]);
        HOST_CHECK_EQ(checks, s["connections"].asInt(), 2 * kParallelRounds);
        HOST_CHECK(checks, stringsOf(s["deleted"]) ==
                               Texts(2 * kParallelRounds, std::to_string(kParallelDeletePlu)));
    }

    if (!fileExists(setup.examplesDir + "/" + kExampleProductFile)) {
        checks.record(false, "example product file present", "PLU jobs not verified", __FILE__,
                      __LINE__);
        return;
    }
    // Both raw scales and both parallel ones hold the same products; the
    // JSON scale as many, as JSON bodies.
    const Json::Value& raw = state(setup.scales[kPluRawA])["products"];
    HOST_CHECK(checks, raw.size() > 0);
    for (ScaleRole role : {kPluRawB, kPluMerge, kParallelPluA, kParallelPluB}) {
        HOST_CHECK(checks, state(setup.scales[role])["products"] == raw);
    }
    for (ScaleRole role : {kParallelPluA, kParallelPluB}) {
        HOST_CHECK_EQ(checks, state(setup.scales[role])["connections"].asInt(), kParallelRounds);
    }
    const Json::Value& json = state(setup.scales[kPluJson])["products"];
    HOST_CHECK_EQ(checks, json.size(), raw.size());
    for (const Json::Value& product : json) HOST_CHECK(checks, product.isMember("body"));
}

}  // namespace host
