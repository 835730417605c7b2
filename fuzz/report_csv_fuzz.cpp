// Stores the input as a scale's report reply. The writer works under the
// current directory, so the process moves once into a fresh directory of its
// own, removed again when the process ends.
#include <dirent.h>
#include <json/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "job/scalejob.h"

namespace {

constexpr const char* kReportDirectory = "report_data";
constexpr const char* kReportName = "127.0.0.1-20240101-20240131.csv";
constexpr const char* kReportPath = "report_data/127.0.0.1-20240101-20240131.csv";
constexpr const char* kHeader =
    "SerialNumber,Date,Time,ScaleNumber,Gross,Tare,Mode,PLUNumber,ProductCode,Pcs,"
    "PrintQuantity,UnitPrice,TotalPrice,SalePrice,SaleTotalPrice,PriceUnit,SaleValid,TotalPCS\n";

void check(bool holds) {
    if (!holds) std::abort();
}

class WorkDirectory {
public:
    WorkDirectory() {
        char pattern[] = "/tmp/veldra-fuzz-report-XXXXXX";
        if (mkdtemp(pattern) == nullptr || chdir(pattern) != 0) std::abort();
        path_ = pattern;
    }
    ~WorkDirectory() {
        unlink(kReportPath);
        rmdir(kReportDirectory);
        if (chdir("/") == 0) rmdir(path_.c_str());
    }
    WorkDirectory(const WorkDirectory&) = delete;
    WorkDirectory& operator=(const WorkDirectory&) = delete;

private:
    std::string path_;
};

bool readReport(std::string& text) {
    std::ifstream in(kReportPath, std::ios::binary);
    if (!in) return false;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool onlyTheReportIn(const char* directory) {
    DIR* dir = opendir(directory);
    if (dir == nullptr) return false;
    bool only = true;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != ".." && name != kReportName) only = false;
    }
    closedir(dir);
    return only;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const WorkDirectory workDirectory;
    const std::string reply(reinterpret_cast<const char*>(data), size);
    unlink(kReportPath);

    // The writer's own reader settings, to know what it should have made.
    Json::Value document;
    std::string errors;
    std::istringstream in(reply);
    const bool parses = Json::parseFromStream(Json::CharReaderBuilder(), in, &document, &errors);

    veldra::scalejob job;
    bool threw = false;
    try {
        job.writeReportCsv(reply, kReportName);
    } catch (const Json::Exception&) {
        // A record or member of the wrong type; the report job's guard
        // catches it.
        threw = true;
    }

    struct stat info {};
    check(stat(kReportDirectory, &info) == 0 && S_ISDIR(info.st_mode));
    // Nothing but the report (if any) is left in the directory: the file
    // the writer wrote first is renamed or removed.
    check(onlyTheReportIn(kReportDirectory));
    std::string report;
    const bool written = readReport(report);
    // A reply that does not parse, or a record that cannot be converted,
    // stores nothing (no part of a table passes for the report).
    check(written == (parses && !threw));
    if (!parses) {
        check(!threw);
        return 0;
    }
    if (threw) return 0;
    check(report.compare(0, std::string(kHeader).size(), kHeader) == 0);
    const bool hasRecords = (document.isArray() || document.isObject()) && !document.empty();
    if (!hasRecords) {
        check(!threw);
        check(report == kHeader);
    }
    return 0;
}
