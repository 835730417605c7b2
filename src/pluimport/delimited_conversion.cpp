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

RecordList convertDelimitedRecords(const CsvTable& table, std::size_t firstRow,
                                   const FieldFormatList& fieldFormat) {
    const std::size_t fieldCount = fieldFormat.sourceIndexes.size();
    std::vector<RuleTable> ruleTables;
    ruleTables.reserve(fieldCount);
    for (std::size_t c = 0; c < fieldCount; ++c) {
        ruleTables.push_back(delimitedRuleTable(
            c < fieldFormat.dataRules.size() ? fieldFormat.dataRules[c] : std::string()));
    }

    RecordList records;
    if (firstRow >= table.rowCount()) return records;
    // The records are about as large as the file: set aside once, so the
    // arena does not grow by copying (pages never written cost nothing).
    records.reserve(table.rowCount() - firstRow, table.byteCount());
    std::string& arena = records.arena();
    std::vector<std::string_view> cells;
    std::string value;
    for (std::size_t r = firstRow; r < table.rowCount(); ++r) {
        table.rowCells(r, cells);
        for (std::size_t c = 0; c < fieldCount; ++c) {
            const int source = fieldFormat.sourceIndexes[c];
            // The bound is the number of configured fields, not the row's
            // cells: a column beyond the field count is never read. A cell
            // the row lacks is empty.
            std::string_view cell;
            if (source >= 0 && static_cast<std::size_t>(source) < fieldCount &&
                static_cast<std::size_t>(source) < cells.size()) {
                cell = cells[static_cast<std::size_t>(source)];
            }
            if (c > 0) arena += ',';
            const RuleTable& rules = ruleTables[c];
            if (rules.empty()) {
                arena += cell;
                continue;
            }
            value.assign(cell);
            auto match = rules.find(value);
            arena += match != rules.end() ? std::string_view(match->second) : cell;
        }
        records.closeRecord();
    }
    return records;
}

std::vector<std::string> convertDelimitedRows(const CsvTable& table, std::size_t firstRow,
                                              const FieldFormatList& fieldFormat) {
    return convertDelimitedRecords(table, firstRow, fieldFormat).takeStrings();
}

}  // namespace veldra
