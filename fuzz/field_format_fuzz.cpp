// Reads the input as "product_format_config.csv" and joins it with a fixed
// field mapping, as the PLU job's format step does. The file is read from
// ./dll_config_files, so the process works in a directory of its own.
#include <json/json.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "log/job_status.h"
#include "pluimport/field_format.h"

namespace {

using namespace veldra;
using fuzz::check;

// Names of the example configuration; every third one has rules.
constexpr const char* kNames[] = {
    "PLU",         "ItemCode",       "Name",          "UnitPrice",    "PriceUnit", "PluType",
    "TareNumber",  "ShelfLife",      "UseByDays",     "Department",   "GroupNo",   "LabelFormat",
    "BarcodeType", "FixedWeight",    "DiscountPrice", "TaxRate",      "Origin",    "Ingredients",
    "Storage",     "SpecialMessage", "PackedDate",    "Traceability", ""};

Json::Value fieldMapping() {
    Json::Value mapping(Json::arrayValue);
    int index = 0;
    for (const char* name : kNames) {
        Json::Value element;
        element["target_field_name"] = name;
        element["source_index"] = index;
        element["data_rules"] = index % 3 == 0 ? "a:" + std::to_string(index) : "";
        mapping.append(element);
        ++index;
    }
    // A name given twice: the first element wins.
    Json::Value again;
    again["target_field_name"] = "PLU";
    again["source_index"] = "99";
    again["data_rules"] = "x:y";
    mapping.append(again);
    return mapping;
}

// Lines after the heading as a line reader sees them: each LF ends one, and
// text after the last LF is one more.
std::size_t fieldLines(const std::string& text) {
    std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    if (!text.empty() && text.back() != '\n') ++lines;
    return lines == 0 ? 0 : lines - 1;
}

// The entry a field took its source and rules from: the first one of its name.
bool matchesSomeElement(const Json::Value& mapping, int sourceIndex, const std::string& rules) {
    if (sourceIndex == -1) return rules.empty();
    for (const Json::Value& element : mapping) {
        if (element["source_index"].asString() == std::to_string(sourceIndex) &&
            element["data_rules"].asString() == rules) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzz::WorkDirectory workDirectory("veldra-fuzz-format", {"dll_config_files"});
    static const Json::Value mapping = fieldMapping();
    const std::string text = fuzz::textOf(data, size);
    fuzz::writeFile(kFieldFormatPath, text);

    // An earlier failure: nothing is read.
    int status = kStatusMappingFailed;
    FieldFormatList skipped = readFieldFormat(mapping, status);
    check(status == kStatusMappingFailed && skipped.sourceIndexes.empty() &&
          skipped.fieldTypes.empty());

    status = 0;
    const FieldFormatList format = readFieldFormat(mapping, status);
    const std::size_t fields = format.sourceIndexes.size();
    check(status == (fields >= kMinimumFieldCount ? 0 : int{kStatusFieldFormatFailed}));
    check(format.dataRules.size() == fields);
    // Every field's type followed by one comma; a type holds none.
    check(static_cast<std::size_t>(
              std::count(format.fieldTypes.begin(), format.fieldTypes.end(), ',')) == fields);
    check(fields == 0 || format.fieldTypes.back() == ',');
    // One field per line after the heading; a text-mode reader may end the
    // file early, at a Ctrl-Z.
    check(fields <= fieldLines(text));
    check(fields >= fieldLines(text.substr(0, text.find('\x1A'))));
    for (std::size_t i = 0; i < fields; ++i) {
        check(matchesSomeElement(mapping, format.sourceIndexes[i], format.dataRules[i]));
    }
    return 0;
}
