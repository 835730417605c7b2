/*
 * Gives each test case its own working directory and reads back the logs that jobs write there. A
 * CaseDirectory has to be alive while a job runs and while readJobLog looks for the log, because
 * both use relative paths. readJobLog splits a log into JSON documents, singleLogDocument insists
 * on exactly one, and checkLogDocument compares it with the expected outcome. Mismatches are
 * recorded in Checks instead of being thrown, so later checks still run.
 */
#include "host_files.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

namespace host {

namespace fs = std::filesystem;

// The error_code overload makes a bad or absent path answer false instead of throwing.
bool fileExists(const std::string& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

// Binary mode keeps CR and Ctrl-Z bytes as they are on disk. A file that cannot be opened reads as
// an empty string.
std::string readBinary(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBinary(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

CaseDirectory::CaseDirectory(const std::string& root, const std::string& name)
    : previous_(fs::current_path().string()), path_((fs::path(root) / name).string()) {
    // Removing what an earlier run left keeps old logs from being counted as this run's.
    fs::remove_all(path_);
    fs::create_directories(fs::path(path_) / "log_files");
    fs::create_directories(fs::path(path_) / "dll_config_files");
    // Comes last, since a relative root is resolved against the directory that was current before.
    fs::current_path(path_);
}

// Only the current directory is restored; the files stay, so a case's log can still be read
// afterwards. The error is dropped because a destructor must not throw.
CaseDirectory::~CaseDirectory() {
    std::error_code error;
    fs::current_path(previous_, error);
}

void copyDirectoryFiles(const std::string& from, const std::string& to) {
    for (const auto& entry : fs::directory_iterator(from)) {
        if (entry.is_regular_file()) {
            fs::copy_file(entry.path(), fs::path(to) / entry.path().filename(),
                          fs::copy_options::overwrite_existing);
        }
    }
}

bool hasCrLfLineEnds(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A line feed at index 0 has nothing before it, so it fails too. Empty text passes.
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return false;
        if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) return false;
    }
    return true;
}

// Zero-padded fields of fixed width make text order equal time order: 5 January 2024, 08:03:09
// becomes "20240105080309".
std::string localTimestamp() {
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    char text[32];
    std::snprintf(text, sizeof text, "%04u%02u%02u%02u%02u%02u", now.wYear, now.wMonth, now.wDay,
                  now.wHour, now.wMinute, now.wSecond);
    return text;
}

bool isLogName(const std::string& name, const std::string& prefix) {
    const std::string suffix = ".json";
    // The exact length comes first, so the comparisons and the digit loop below stay in range:
    // "plu_log_" needs 8 + 14 + 5 = 27 characters.
    if (name.size() != prefix.size() + 14 + suffix.size()) return false;
    if (name.compare(0, prefix.size(), prefix) != 0) return false;
    if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
    for (std::size_t i = prefix.size(); i < prefix.size() + 14; ++i) {
        // The cast matters because isdigit is undefined for negative char values.
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
    }
    return true;
}

std::vector<Json::Value> readJobLog(Checks& checks, const std::string& logName) {
    std::vector<Json::Value> documents;
    const std::string path = "log_files/" + logName;
    if (!HOST_CHECK(checks, fileExists(path))) return documents;
    const std::string text = readBinary(path);
    HOST_CHECK(checks, hasCrLfLineEnds(text));

    // Documents are appended one after another; each ends with a closing
    // brace alone on its line, the only line that starts with one.
    std::string document;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // getline removes only the line feed; with the CR left on, the test for "}" would never
        // match.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        document += line + "\n";
        if (line == "}") {
            Json::CharReaderBuilder builder;
            std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
            Json::Value value;
            std::string errors;
            const bool parsed =
                reader->parse(document.data(), document.data() + document.size(), &value, &errors);
            // A document that does not parse records its error text and is left out, and reading
            // goes on with the next one.
            HOST_CHECK_EQ(checks, errors, std::string());
            if (parsed) documents.push_back(value);
            document.clear();
        }
    }
    // Text left over here means the last document was never closed.
    HOST_CHECK_EQ(checks, document, std::string());
    return documents;
}

void checkLogDocument(Checks& checks, const Json::Value& document, const ExpectedLog& expected,
                      const std::string& before, const std::string& after) {
    // Also catches the null value singleLogDocument returns, giving one failure here instead of
    // one per field.
    if (!HOST_CHECK(checks, document.isObject())) return;
    HOST_CHECK_EQ(checks, document["status_code"].asInt(), expected.statusCode);
    HOST_CHECK_EQ(checks, document["status_message"].asString(), expected.statusMessage);
    HOST_CHECK_EQ(checks, document["ip_file_path"].asString(), expected.ipFilePath);
    HOST_CHECK_EQ(checks, document["plu_file_path"].asString(), expected.pluFilePath);
    const std::string start = document["start_time"].asString();
    const std::string end = document["end_time"].asString();
    // Plain string comparison works because the times are 14 digits. Bounds of all zeros and all
    // nines accept any such time, as the parallel jobs need.
    HOST_CHECK(checks, before <= start && start <= end && end <= after);

    const Json::Value& scales = document["download_status"];
    if (expected.scales.empty()) {
        HOST_CHECK(checks, !document.isMember("download_status"));
        return;
    }
    // Unequal counts stop here, as the loop indexes both lists with the same i.
    if (!HOST_CHECK_EQ(checks, scales.size(), expected.scales.size())) return;
    for (Json::ArrayIndex i = 0; i < scales.size(); ++i) {
        HOST_CHECK_EQ(checks, scales[i]["ip_address"].asString(), expected.scales[i].address);
        HOST_CHECK_EQ(checks, scales[i]["ok"].asBool(), expected.scales[i].ok);
    }
}

Json::Value singleLogDocument(Checks& checks, const std::string& logName) {
    std::vector<Json::Value> documents = readJobLog(checks, logName);
    if (!HOST_CHECK_EQ(checks, documents.size(), std::size_t{1})) return Json::Value();
    return documents.front();
}

}  // namespace host
