// The scale's product fields in record order ("product_format_config.csv"),
// joined with the field mapping: where each field's value comes from.
#pragma once

#include <string>
#include <vector>

#include "job/paths.h"
#include "text/legacy_json.h"

namespace veldra {

struct FieldFormatList {
    std::vector<int> sourceIndexes;      // per field: source column, -1 = none
    std::vector<std::string> dataRules;  // per field: from:to pairs joined by ';'
    std::string fieldTypes;              // every field's type followed by ","
};

// Fewer configured fields than this fail the job's format step.
constexpr std::size_t kMinimumFieldCount = 20;

// Field `index` (from 0) of `text` cut at every `delimiter`, the delimiter
// being appended first; the last field when there are fewer.
std::string fieldAt(const std::string& text, const std::string& delimiter, std::size_t index);

// Reads the field format file (only when `status` is 0) and matches each
// field name against "target_field_name" of `mapping`. kStatusFieldFormatFailed
// (-103) when the file cannot be read or lists fewer than 20 fields, 0
// otherwise.
FieldFormatList readFieldFormat(const Json::Value& mapping, int& status);

}  // namespace veldra
