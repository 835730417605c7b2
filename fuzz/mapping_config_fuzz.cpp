// Reads the input as each of the three PLU mapping files in turn, and runs
// the fixed-width import it configures over a fixed product file. The files
// are read from ./dll_config_files, so the process moves once into a fresh
// directory of its own, removed again when the process ends.
#include <json/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "pluimport/mapping_config.h"

namespace {

using namespace veldra;

constexpr const char* kConfigDirectory = "dll_config_files";
constexpr const char* kSelectPath = "dll_config_files/product_mapping_select.json";
constexpr const char* kMappingPath = "dll_config_files/product_mapping.json";
constexpr const char* kStartIndexPath = "dll_config_files/product_mapping_startindex.json";
constexpr const char* kSourcePath = "product.txt";
// Non-empty lines of the product file; none holds a ','.
constexpr std::size_t kSourceLines = 4;

void check(bool holds) {
    if (!holds) std::abort();
}

void writeFile(const char* path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) std::abort();
}

class WorkDirectory {
public:
    WorkDirectory() {
        char pattern[] = "/tmp/veldra-fuzz-mapping-XXXXXX";
        if (mkdtemp(pattern) == nullptr || chdir(pattern) != 0) std::abort();
        path_ = pattern;
        if (mkdir(kConfigDirectory, 0700) != 0) std::abort();
        writeFile(kSourcePath,
                  "000123Apple rings         00001250012001kg07kg 0150\n"
                  "000124Pear                00000099000002 g08g  0020\r\n"
                  "\n"
                  "  7   Plum  -12  +0034  99999999999 1:2;3 \n"
                  "x\n");
    }
    ~WorkDirectory() {
        for (const char* path : {kSelectPath, kMappingPath, kStartIndexPath, kSourcePath}) {
            unlink(path);
        }
        rmdir(kConfigDirectory);
        if (chdir("/") == 0) rmdir(path_.c_str());
    }
    WorkDirectory(const WorkDirectory&) = delete;
    WorkDirectory& operator=(const WorkDirectory&) = delete;

private:
    std::string path_;
};

// Runs `step`; a value of the wrong type raises Json::LogicError, which the
// PLU job's guard catches. False when it did.
template <typename Step>
bool guarded(Step step) {
    try {
        step();
        return true;
    } catch (const Json::LogicError&) {
        return false;
    }
}

void checkSelect(const std::string& text) {
    writeFile(kSelectPath, text);
    int status = 0;
    PluMappingConfig config;
    if (guarded([&] { readMappingSelect(status, config); })) check(status == 0);
}

void checkMapping(const std::string& text) {
    writeFile(kMappingPath, text);
    int status = 0;
    PluMappingConfig config;
    std::string dataFilePath;
    if (guarded([&] { readMapping(status, config, dataFilePath); })) {
        check(status == 0 || status == kStatusMappingFailed);
    }
}

void checkStartIndex(const std::string& text, int tareNumberType) {
    writeFile(kStartIndexPath, text);
    PluMappingConfig config;
    config.selectType = kFixedWidthSelectType;
    config.tareNumberType = tareNumberType;
    std::vector<std::string> records;

    // After an earlier failure nothing is read, and the status is cleared.
    int status = kStatusMappingFailed;
    check(readStartIndexMapping(status, config, kSourcePath, records));
    check(status == 0 && records.empty());

    bool goesOn = true;
    try {
        if (!guarded([&] { goesOn = readStartIndexMapping(status, config, kSourcePath, records); }))
            return;
    } catch (const std::invalid_argument&) {
        return;  // a window part or a divisor that is not a number
    } catch (const std::out_of_range&) {
        return;
    }
    check(status == 0);
    if (!goesOn) {
        check(!config.mapping.isArray() && records.empty());
        return;
    }
    // One record per non-empty line, or none when the file did not parse
    // (no source path, nothing read).
    check(records.empty() || records.size() == kSourceLines);
    for (const std::string& record : records) {
        const auto commas = static_cast<std::size_t>(std::count(record.begin(), record.end(), ','));
        check(commas + 1 >= config.fixedRules.size());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const WorkDirectory workDirectory;
    const std::string text(reinterpret_cast<const char*>(data), size);
    checkSelect(text);
    checkMapping(text);
    checkStartIndex(text, 0);
    checkStartIndex(text, 1);
    return 0;
}
