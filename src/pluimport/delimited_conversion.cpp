#include "pluimport/delimited_conversion.h"

#include <algorithm>
#include <cstring>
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

// Copies a value into a record. Most values are a few bytes long, too short
// for a call to memcpy to pay.
char* copyValue(char* out, std::string_view value) {
    if (value.size() > 16) {
        std::memcpy(out, value.data(), value.size());
        return out + value.size();
    }
    for (const char c : value) *out++ = c;
    return out;
}

// The conversion, calling `converted(row)` after each row, so that the
// releasing caller can give the rows' text back.
template <class RowDone>
RecordList convertRows(const CsvTable& table, std::size_t firstRow,
                       const FieldFormatList& fieldFormat, RowDone converted) {
    const std::size_t fieldCount = fieldFormat.sourceIndexes.size();
    std::vector<RuleTable> ruleTables;
    ruleTables.reserve(fieldCount);
    for (std::size_t c = 0; c < fieldCount; ++c) {
        ruleTables.push_back(delimitedRuleTable(
            c < fieldFormat.dataRules.size() ? fieldFormat.dataRules[c] : std::string()));
    }

    // A record is at most every field's longest value and its comma: a cell
    // (at most 127 bytes) or a rule's replacement.
    std::size_t longestValue = kCellBufferSize - 1;
    for (const RuleTable& rules : ruleTables) {
        for (const auto& rule : rules) longestValue = std::max(longestValue, rule.second.size());
    }
    const std::size_t recordBound = fieldCount * (longestValue + 1);

    RecordList records;
    if (firstRow >= table.rowCount()) return records;
    // One view per row, set aside once; the texts go into chunks as they
    // come, never in a second block of the file's size.
    records.reserve(table.rowCount() - firstRow);
    std::vector<std::string_view> cells;
    std::string value;
    for (std::size_t r = firstRow; r < table.rowCount(); ++r) {
        table.rowCells(r, cells);
        char* const record = records.room(recordBound);
        char* out = record;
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
            if (c > 0) *out++ = ',';
            const RuleTable& rules = ruleTables[c];
            if (!rules.empty()) {
                value.assign(cell);
                auto match = rules.find(value);
                if (match != rules.end()) cell = match->second;
            }
            out = copyValue(out, cell);
        }
        records.closeRecord(static_cast<std::size_t>(out - record));
        converted(r);
    }
    return records;
}

}  // namespace

RecordList convertDelimitedRecords(const CsvTable& table, std::size_t firstRow,
                                   const FieldFormatList& fieldFormat) {
    return convertRows(table, firstRow, fieldFormat, [](std::size_t) {});
}

RecordList convertDelimitedRecordsReleasing(CsvTable& table, std::size_t firstRow,
                                            const FieldFormatList& fieldFormat) {
    // Every few thousand rows: a piece of the file holds tens of thousands.
    constexpr std::size_t kReleaseEvery = 4096;
    RecordList records = convertRows(table, firstRow, fieldFormat, [&table](std::size_t row) {
        if ((row + 1) % kReleaseEvery == 0) table.releaseRowsBefore(row + 1);
    });
    table.releaseRowsBefore(table.rowCount());
    return records;
}

std::vector<std::string> convertDelimitedRows(const CsvTable& table, std::size_t firstRow,
                                              const FieldFormatList& fieldFormat) {
    return convertDelimitedRecords(table, firstRow, fieldFormat).takeStrings();
}

}  // namespace veldra
