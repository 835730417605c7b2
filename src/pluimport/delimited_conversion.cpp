#include "pluimport/delimited_conversion.h"

#include <string_view>
#include <unordered_map>

#include "text/text.h"

namespace veldra {

namespace {

// A delimited field's value rules: from-text to to-text.
using RuleTable = std::unordered_map<std::string, std::string>;

// A field's data rules as a table: the first pair for a value wins, so later
// pairs with the same from-text are not entered. Only pairs of exactly two
// parts (split semantics: "a:" has one, "a:b:" two) can ever match.
RuleTable delimitedRuleTable(const std::string& rules) {
    RuleTable table;
    // Rules of two characters or fewer are not rules.
    if (rules.size() <= 2) return table;
    for (const std::string& pair : split(rules, ';')) {
        std::vector<std::string> parts = split(pair, ':');
        if (parts.size() == 2) table.emplace(std::move(parts[0]), std::move(parts[1]));
    }
    return table;
}

}  // namespace

std::vector<std::string> convertDelimitedRows(const CsvTable& table, std::size_t firstRow,
                                              const FieldFormatList& fieldFormat) {
    const std::size_t fieldCount = fieldFormat.sourceIndexes.size();
    std::vector<RuleTable> ruleTables;
    ruleTables.reserve(fieldCount);
    for (std::size_t c = 0; c < fieldCount; ++c) {
        ruleTables.push_back(delimitedRuleTable(
            c < fieldFormat.dataRules.size() ? fieldFormat.dataRules[c] : std::string()));
    }

    std::vector<std::string> records;
    if (firstRow < table.rowCount()) records.reserve(table.rowCount() - firstRow);
    std::string value;
    std::string record;
    for (std::size_t r = firstRow; r < table.rowCount(); ++r) {
        record.clear();
        for (std::size_t c = 0; c < fieldCount; ++c) {
            const int source = fieldFormat.sourceIndexes[c];
            std::string_view cell;
            // The bound is the number of configured fields, not the row's
            // cells: a column beyond the field count is never read.
            // The text of the 128-byte cell buffer; empty when there is no
            // such cell.
            if (source >= 0 && static_cast<std::size_t>(source) < fieldCount) {
                table.cellText(r, static_cast<std::size_t>(source), cell);
            }
            if (c > 0) record += ',';
            const RuleTable& rules = ruleTables[c];
            if (rules.empty()) {
                record += cell;
                continue;
            }
            value.assign(cell);
            auto match = rules.find(value);
            record += match != rules.end() ? match->second : value;
        }
        records.push_back(record);
    }
    return records;
}

}  // namespace veldra
