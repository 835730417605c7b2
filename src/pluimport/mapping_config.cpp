#include "pluimport/mapping_config.h"

#include <cstdio>

#include "job/console.h"
#include "job/job_context.h"
#include "job/paths.h"
#include "pluimport/fixed_width_conversion.h"
#include "pluimport/plu_source.h"
#include "text/text_file.h"

namespace veldra {

namespace {

// The whole file as text mode gives it (CR LF read as LF, the end at a
// Ctrl-Z byte). False when it cannot be opened or read.
bool readConfigFile(const char* path, std::string& text) {
    return readTextModeFile(job::jobPath(path), text) == FileRead::ok;
}

// The reader's default features: comments allowed, any value at the top.
bool parseConfig(const std::string& text, Json::Value& root, ClassicJsonReader& reader) {
    return reader.parse(text, root);
}

}  // namespace

void readMappingSelect(int& status, PluMappingConfig& config) {
    if (status != 0) return;
    status = kStatusMappingFailed;
    jobPrintf("%s\n", "1->2.read product_mapping_select");
    std::string text;
    if (!readConfigFile(paths::kCurrentMappingSelect.text, text)) return;
    ClassicJsonReader reader;
    Json::Value root;
    // An unparsable select file keeps the defaults: delimited import.
    if (parseConfig(text, root, reader)) {
        const Json::Value& select = root;
        config.selectType = select["mapping_select_type"].asInt();
        config.tareNumberType = select["tare_number_type"].asInt();
    }
    status = 0;
}

void readMapping(int& status, PluMappingConfig& config, std::string& dataFilePath) {
    if (status != 0) return;
    status = kStatusMappingFailed;
    jobPrintf("%s\n", "2.read product_mapping file");
    std::string text;
    if (!readConfigFile(paths::kCurrentMapping.text, text)) return;
    ClassicJsonReader reader;
    Json::Value parsed;
    if (!parseConfig(text, parsed, reader)) {
        jobPrintf("%s\n", reader.getFormattedErrorMessages().c_str());
        return;
    }
    const Json::Value& root = parsed;
    if (dataFilePath.empty()) dataFilePath = root["import_file_path"].asString();
    // Read for completeness (a value of the wrong type still fails the job);
    // nothing depends on them.
    (void)root["import_file_encoding"].asString();
    (void)root["import_file_type"].asString();
    config.importFileHeader = root["import_file_header"].asBool();
    config.importFileMerge = root["import_file_merge"].asBool();
    config.mapping = root["mapping"];
    status = 0;
}

bool readStartIndexMapping(int& status, PluMappingConfig& config, const std::string& dataFilePath,
                           std::vector<std::string>& fixedRecords) {
    if (config.selectType != kFixedWidthSelectType) return true;
    if (status == 0) {
        std::string text;
        if (readConfigFile(paths::kCurrentStartIndex.text, text)) {
            ClassicJsonReader reader;
            Json::Value parsed;
            config.fixedSourcePath.clear();
            if (parseConfig(text, parsed, reader)) {
                const Json::Value& root = parsed;
                config.mapping = root["mapping"];
                config.fixedSourcePath =
                    dataFilePath.empty() ? root["import_file_path"].asString() : dataFilePath;
                config.importFileMerge = root["import_file_merge"].asBool();
                if (!config.mapping.isArray()) {
                    jobPrintf("%s", "error: startIndex mapping is not array");
                    return false;
                }
                const Json::Value& mapping = config.mapping;
                config.fixedRules.clear();
                config.fixedRules.reserve(mapping.size());
                for (Json::ArrayIndex i = 0; i < mapping.size(); ++i) {
                    const Json::Value& element = mapping[i];
                    config.fixedRules.push_back({element["target_field_name"].asString(),
                                                 element["import_rules"].asString(),
                                                 element["data_conversion"].asString(),
                                                 element["format"].asString()});
                }
            }
            // An unparsable file leaves the path empty: nothing is read.
            FixedLineConverter converter(config.fixedRules, config.tareNumberType);
            for (const std::string& line : readFixedLines(config.fixedSourcePath)) {
                fixedRecords.push_back(converter.convert(line));
            }
        }
    }
    // A mapping file failure is not a failure of fixed-width import.
    status = 0;
    return true;
}

}  // namespace veldra
