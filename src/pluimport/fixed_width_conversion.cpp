/*
 * Cuts each line into trimmed character windows and turns them, rule by rule, into one
 * comma-separated record. The constructor classifies the rules and parses their value tables once;
 * `convert` then takes a window per rule and copies it, divides it or looks it up. The lookup map
 * chosen by a "PluType" rule is state shared across rules and lines, so both rule order and line
 * order affect the result.
 */
#include "pluimport/fixed_width_conversion.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "pluimport/record_order.h"
#include "text/numbers.h"
#include "text/text.h"

namespace veldra {

namespace {

enum class FieldKind { other, priceUnit, pluType, printFormat, tareNumber, unitPrice };

// The match is exact and case-sensitive; an unlisted name becomes `other`, which `convert` copies
// through only when the rule has no table.
FieldKind kindOf(const std::string& name) {
    if (name == "PriceUnit") return FieldKind::priceUnit;
    if (name == "PluType") return FieldKind::pluType;
    if (name == "PrintFormat") return FieldKind::printFormat;
    if (name == "TareNumber") return FieldKind::tareNumber;
    if (name == "UnitPrice") return FieldKind::unitPrice;
    return FieldKind::other;
}

// A fixed-width value table: later pieces with the same key replace earlier
// ones, pieces without ':' are ignored, the key ends at the first ':'.
ConversionMap fixedConversionTable(const std::string& conversion) {
    ConversionMap table;
    for (const std::string& piece : split(conversion, ';')) {
        std::size_t colon = piece.find(':');
        if (colon == std::string::npos) continue;
        // "1:A;2:B:C;1:D" gives 1 to "D" and 2 to "B:C"; the empty piece after a trailing ';' has
        // no colon and is skipped.
        table[piece.substr(0, colon)] = piece.substr(colon + 1);
    }
    return table;
}

// Null means no match, which differs from a match on an empty text. The pointer refers into
// `table`.
const std::string* lookUp(const ConversionMap& table, const std::string& value) {
    auto match = table.find(value);
    return match == table.end() ? nullptr : &match->second;
}

// The cast matters for bytes above 127: a negative char is undefined behaviour in std::isspace.
bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The character window "start:length" of a line, trimmed like `trim` of
// `substring`, as a view into the line. Parts without digits give an empty
// value; parts out of range end the job.
std::string_view windowValue(const std::string& line, const std::string& importRules) {
    std::size_t colon = importRules.find(':');
    if (importRules.empty() || colon == std::string::npos) return {};
    std::string_view rules(importRules);
    int start = 0;
    int length = 0;
    for (auto [part, target] :
         {std::pair{rules.substr(0, colon), &start}, std::pair{rules.substr(colon + 1), &length}}) {
        switch (parseLeadingInt(part, *target)) {
            case NumberParse::noDigits:
                return {};
            case NumberParse::outOfRange:
                throw std::out_of_range("stoi argument out of range");
            case NumberParse::ok:
                break;
        }
    }
    // Taken as unsigned 32-bit numbers: a negative start is past any line,
    // a negative length reaches to its end.
    const std::size_t first = static_cast<std::uint32_t>(start);
    // Without this check `substr` would throw for a start beyond the end. With rules "2:3" the
    // line "AB 12 C" gives " 12", trimmed to "12".
    if (first >= line.size()) return {};
    std::string_view window =
        std::string_view(line).substr(first, static_cast<std::uint32_t>(length));
    while (!window.empty() && isSpace(window.front())) window.remove_prefix(1);
    while (!window.empty() && isSpace(window.back())) window.remove_suffix(1);
    return window;
}

std::string fixedPoint(double value, int decimals) {
    // 0 / -d is written as 0, not -0.
    if (value == 0) value = 0;
    char text[512];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

}  // namespace

std::string formatQuotient(int value, int divisor) {
    if (divisor == 0) return "0";
    // Widened first, because the magnitude of INT_MIN does not fit an int.
    long long magnitude = std::llabs(static_cast<long long>(divisor));
    int digits = 0;
    for (; magnitude > 0; magnitude /= 10) ++digits;
    // 1234 by 100 has three divisor digits, so two decimals: "12.34". A one-digit divisor leaves
    // none: 7 by 4 gives "2".
    return fixedPoint(static_cast<double>(value) / static_cast<double>(divisor), digits - 1);
}

// Holds its own copy of the source rule, so the caller's list need not outlive the converter.
// `hasTable` says the conversion text was not empty; `table` can still be empty when no piece had
// a colon.
struct FixedLineConverter::Rule {
    FixedFieldRule source;
    FieldKind kind;
    bool hasTable;
    ConversionMap table;
};

FixedLineConverter::FixedLineConverter(const std::vector<FixedFieldRule>& rules, int tareNumberType)
    : tareNumberType_(tareNumberType) {
    // `rules_` must not change after construction: `pluTypeMap_` may point into one of its
    // elements.
    rules_.reserve(rules.size());
    for (const FixedFieldRule& rule : rules) {
        bool hasTable = !rule.dataConversion.empty();
        rules_.push_back(
            Rule{rule, kindOf(rule.targetFieldName), hasTable,
                 hasTable ? fixedConversionTable(rule.dataConversion) : ConversionMap()});
    }
}

// Defined here because destroying the vector needs the complete `Rule`, which the header only
// declares.
FixedLineConverter::~FixedLineConverter() = default;

void FixedLineConverter::setPluTypeMap(const ConversionMap& pluTypeMap) {
    initialPluTypeMap_ = pluTypeMap;
    pluTypeMap_ = &initialPluTypeMap_;
}

const ConversionMap& FixedLineConverter::pluTypeMap() const { return *pluTypeMap_; }

std::string FixedLineConverter::convert(const std::string& line) {
    std::string record;
    std::string value;
    for (const Rule& rule : rules_) {
        const std::string_view window = windowValue(line, rule.source.importRules);
        // An empty value is an empty field: no table, no number format.
        if (!window.empty()) {
            value.assign(window);
            const std::string& format = rule.source.format;
            const bool numbered =
                rule.kind == FieldKind::tareNumber || rule.kind == FieldKind::unitPrice;
            // Switched before the lookup, so it takes effect even when the value has no match. A
            // rule placed before this one still sees the previous line's map.
            if (rule.hasTable && rule.kind == FieldKind::pluType) pluTypeMap_ = &rule.table;
            if (numbered && !format.empty()) {
                // The value is read before the divisor; tare type 0 only
                // needs the divisor to be there.
                const int number = parseIntOrThrow(value);
                if (rule.kind == FieldKind::tareNumber && tareNumberType_ == 0) {
                    // The number is not divided here: 5 becomes "5.0000".
                    record += fixedPoint(number, 4);
                } else {
                    record += formatQuotient(number, parseIntOrThrow(format));
                }
            } else if (numbered || !rule.hasTable) {
                record += value;
            } else {
                const std::string* converted = nullptr;
                switch (rule.kind) {
                    case FieldKind::priceUnit:
                    case FieldKind::printFormat:
                        // Falls back to the current PluType map when the rule's conversion text
                        // held no usable pair.
                        converted = lookUp(rule.table.empty() ? *pluTypeMap_ : rule.table, value);
                        break;
                    case FieldKind::pluType:
                        converted = lookUp(rule.table, value);
                        break;
                    default:
                        // Any other field with a table stays empty.
                        break;
                }
                // A value without a match leaves the field empty instead of passing the source
                // text through.
                if (converted != nullptr) record += *converted;
            }
        }
        record += ',';
    }
    // Removes just the final separator, so empty trailing fields keep their place: three empty
    // fields give ",,".
    if (!record.empty() && record.back() == ',') record.pop_back();
    return record;
}

std::string convertFixedLine(const std::string& line, const std::vector<FixedFieldRule>& fixedRules,
                             int tareNumberType, ConversionMap& pluTypeMap) {
    FixedLineConverter converter(fixedRules, tareNumberType);
    converter.setPluTypeMap(pluTypeMap);
    std::string record = converter.convert(line);
    // Copied out while the converter still owns the map; if `convert` throws, the caller's map
    // stays unchanged.
    pluTypeMap = converter.pluTypeMap();
    return record;
}

}  // namespace veldra
