// The PLU import's mapping configuration: which import mode, how the columns
// of the shop's product file become scale fields, and the fixed-width rules.
#pragma once

#include <string>
#include <vector>

#include "log/job_status.h"
#include "text/legacy_json.h"

namespace veldra {

// One element of the fixed-width "mapping" array.
struct FixedFieldRule {
    std::string targetFieldName;  // "target_field_name"
    std::string importRules;      // "import_rules": start:length of the character window
    std::string dataConversion;   // "data_conversion": from:to pairs joined by ';'
    std::string format;           // "format": decimal divisor of TareNumber and UnitPrice
};

struct PluMappingConfig {
    int selectType = 0;  // 1 = fixed-width import, anything else delimited
    int tareNumberType = 0;
    bool importFileHeader = false;
    bool importFileMerge = false;
    Json::Value mapping;  // null until a mapping file supplies one
    std::string fixedSourcePath;
    std::vector<FixedFieldRule> fixedRules;
};

// Fixed-width import is chosen by this select type; every other value means
// a delimited product file.
constexpr int kFixedWidthSelectType = 1;

// The three reading steps of the PLU jobs, in this order. Each runs only when
// `status` is 0 (except where noted) and leaves its own failure code there
// (kStatusMappingFailed, log/job_status.h).
// JsonCpp conversion errors (a value of the wrong type) propagate as
// Json::LogicError and end the job through its exception guard.

// "./dll_config_files/product_mapping_select.json": select and tare type.
void readMappingSelect(int& status, PluMappingConfig& config);

// "./dll_config_files/product_mapping.json": header and merge flags, the
// field mapping, and the source path when `dataFilePath` is empty.
void readMapping(int& status, PluMappingConfig& config, std::string& dataFilePath);

// Fixed-width import only (selectType 1): reads
// "./dll_config_files/product_mapping_startindex.json", then reads and converts
// the fixed-width source file into `fixedRecords`, and clears `status`.
// Returns false when the job has to end at once, without a job log (the
// fixed-width "mapping" is not an array).
bool readStartIndexMapping(int& status, PluMappingConfig& config, const std::string& dataFilePath,
                           std::vector<std::string>& fixedRecords);

}  // namespace veldra
