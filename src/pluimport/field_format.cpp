#include "pluimport/field_format.h"

#include <climits>
#include <cstdio>

#include "job/console.h"
#include "job/job_context.h"
#include "log/job_status.h"
#include "pluimport/record_order.h"
#include "text/numbers.h"
#include "text/text.h"
#include "text/text_file.h"

namespace veldra {

std::string fieldAt(const std::string& text, const std::string& delimiter, std::size_t index) {
    if (delimiter.empty()) return text;
    // Every field ends with a delimiter once one is appended, so the scan
    // yields at least one field.
    const std::string joined = text + delimiter;
    std::size_t start = 0;
    std::size_t field = 0;
    while (true) {
        std::size_t end = joined.find(delimiter, start);
        std::size_t next = end + delimiter.size();
        bool last = next >= joined.size() || joined.find(delimiter, next) == std::string::npos;
        if (field == index || last) return joined.substr(start, end - start);
        start = next;
        ++field;
    }
}

namespace {

// atoi: leading digits, 0 when there are none; out-of-range values are
// clamped instead of being undefined.
int leadingDigitsOrZero(const std::string& text) {
    int value = 0;
    switch (parseLeadingInt(text, value)) {
        case NumberParse::ok:
            return value;
        case NumberParse::noDigits:
            return 0;
        case NumberParse::outOfRange:
            break;
    }
    std::size_t i = text.find_first_of("+-0123456789");
    return i != std::string::npos && text[i] == '-' ? INT_MIN : INT_MAX;
}

}  // namespace

FieldFormatList readFieldFormat(const Json::Value& mapping, int& status) {
    FieldFormatList format;
    if (status != 0) return format;
    jobPrintf("%s\n", "3.read product_format_config file");
    status = kStatusFieldFormatFailed;
    std::string text;
    if (readTextModeBytes(job::jobPath(kFieldFormatPath), text) != FileRead::ok) return format;

    bool heading = true;
    forEachTextLine(text, [&](std::string_view lineView) {
        if (heading) {
            heading = false;
            return;
        }
        const std::string line(lineView);
        const std::string key = fieldAt(line, ",", 0);
        const std::string type = fieldAt(line, ",", 1);
        format.fieldTypes += type;
        format.fieldTypes += ',';

        int sourceIndex = -1;
        std::string rules;
        // size() and the numeric index are JsonCpp's own: an object with
        // members, or an element that is not an object, throws from here.
        for (Json::ArrayIndex i = 0; i < mapping.size(); ++i) {
            const Json::Value& element = mapping[i];
            const std::string source = element["source_index"].asString();
            const std::string name = element["target_field_name"].asString();
            std::string elementRules = element["data_rules"].asString();
            if (name == key) {
                sourceIndex = leadingDigitsOrZero(source);
                rules = std::move(elementRules);
                break;
            }
        }
        format.sourceIndexes.push_back(sourceIndex);
        format.dataRules.push_back(std::move(rules));
    });
    status =
        format.sourceIndexes.size() < kMinimumFieldCount ? kStatusFieldFormatFailed : kStatusReady;
    return format;
}

}  // namespace veldra
