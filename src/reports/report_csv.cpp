// The report data file: a scale's report reply stored as a CSV table under
// ./report_data, one file per scale and date range.
#include <json/json.h>

#include <cstdio>
#include <sstream>

#include "job/console.h"
#include "job/job_context.h"
#include "job/paths.h"
#include "job/scalejob.h"
#include "platform/system.h"
#include "text/file_replacement.h"

namespace veldra {

namespace {

// "./report_data", as the job prints it.
constexpr const char* kReportDirectory = paths::kCurrentReportDirectory.text;

// Console texts in the GBK code page, the one the hosts' consoles use.
constexpr const char* kDirectoryCreated = "\xC4\xBF\xC2\xBC\xD2\xD1\xB4\xB4\xBD\xA8: ";
constexpr const char* kDirectoryExists = "\xC4\xBF\xC2\xBC\xD2\xD1\xB4\xE6\xD4\xDA: ";
constexpr const char* kParseFailed = "\xBD\xE2\xCE\xF6 JSON \xCA\xFD\xBE\xDD\xCA\xA7\xB0\xDC: ";
constexpr const char* kCannotOpen = "\xCE\xDE\xB7\xA8\xB4\xF2\xBF\xAA\xCE\xC4\xBC\xFE: ";
constexpr const char* kWritten =
    "\xCA\xFD\xBE\xDD\xD2\xD1\xB3\xC9\xB9\xA6\xD0\xB4\xC8\xEB\xCE\xC4\xBC\xFE: ";
constexpr const char* kNotWritten =
    "error: the report file %s could not be written whole (a full disk, a file-size limit or an "
    "I/O error); an earlier report of that name is kept as it was\n";
constexpr const char* kNotReplaced =
    "error: the report file %s could not be replaced (another program may hold it open); it "
    "keeps its earlier content\n";

constexpr const char* kColumns[] = {
    "SerialNumber", "Date",      "Time",           "ScaleNumber", "Gross",         "Tare",
    "Mode",         "PLUNumber", "ProductCode",    "Pcs",         "PrintQuantity", "UnitPrice",
    "TotalPrice",   "SalePrice", "SaleTotalPrice", "PriceUnit",   "SaleValid",     "TotalPCS"};

constexpr const char* kHeader =
    "SerialNumber,Date,Time,ScaleNumber,Gross,Tare,Mode,PLUNumber,ProductCode,Pcs,"
    "PrintQuantity,UnitPrice,TotalPrice,SalePrice,SaleTotalPrice,PriceUnit,SaleValid,TotalPCS\n";

// The name comes from the IP list and the host's dates. Anything that would
// leave the report directory is refused like a name the file system rejects.
bool staysInReportDirectory(const std::string& fileName) {
    if (fileName == "." || fileName == "..") return false;
    return fileName.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

void ensureReportDirectory() {
    const char* message = kDirectoryExists;
    const std::string directory = job::jobPath(kReportDirectory);
    if (!platform::isDirectory(directory.c_str())) {
        // A failure shows when the file is opened.
        platform::makeDirectory(directory.c_str());
        message = kDirectoryCreated;
    }
    jobPrintf("%s%s\n", message, kReportDirectory);
}

// Array elements in order, or an object's member values in member order.
std::vector<const Json::Value*> recordsOf(const Json::Value& document) {
    std::vector<const Json::Value*> records;
    if (!document.isArray() && !document.isObject()) return records;
    for (const Json::Value& record : document) records.push_back(&record);
    return records;
}

// A record that is neither an object nor null, or a member holding an array
// or object, throws Json::LogicError; the job's guard handles it.
std::string csvLine(const Json::Value& record) {
    std::string line;
    bool first = true;
    for (const char* column : kColumns) {
        if (!first) line += ',';
        first = false;
        line += record[column].asString();
    }
    line += '\n';
    return line;
}

}  // namespace

bool scalejob::writeReportCsv(const std::string& reply, const std::string& fileName) {
    const std::string path = std::string(kReportDirectory) + "/" + fileName;
    ensureReportDirectory();

    Json::CharReaderBuilder reader;
    Json::Value document;
    std::string errors;
    std::istringstream in(reply);
    if (!Json::parseFromStream(reader, in, &document, &errors)) {
        // Nothing was stored, so the scale's report is not fetched.
        jobErrorPrintf("%s%s\n", kParseFailed, errors.c_str());
        return false;
    }

    // Written beside the old report and moved over it only whole: a kill, a
    // full disk or a record that cannot be converted (which throws) leaves
    // the earlier report of the same name as it was.
    // Named in the lines as the job names it; opened in its work directory.
    FileReplacement file(job::jobPath(path));
    if (!staysInReportDirectory(fileName) || !file.begin()) {
        jobErrorPrintf("%s%s\n", kCannotOpen, path.c_str());
        return false;
    }
    bool written = file.keepPermissions() && file.write(kHeader);
    for (const Json::Value* record : recordsOf(document)) {
        if (!written) break;
        written = file.write(csvLine(*record));
    }
    switch (written ? file.commit() : FileReplacement::Outcome::notWritten) {
        case FileReplacement::Outcome::replaced:
            break;
        case FileReplacement::Outcome::notWritten:
            jobErrorPrintf(kNotWritten, path.c_str());
            return false;
        case FileReplacement::Outcome::notReplaced:
            jobErrorPrintf(kNotReplaced, path.c_str());
            return false;
    }
    jobPrintf("%s%s\n", kWritten, path.c_str());
    return true;
}

}  // namespace veldra
