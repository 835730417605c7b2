#include "pluimport/plu_records.h"

#include <utility>
#include <vector>

#include "log/job_status.h"
#include "pluimport/csv_table.h"
#include "pluimport/delimited_conversion.h"
#include "pluimport/plu_source.h"
#include "pluimport/record_order.h"
#include "pluimport/reference_table.h"
#include "text/text_file.h"

namespace veldra {

namespace {

// A merge that produced far more records than the job brought (a small
// update against a large table) sends only the job's own records: the
// scales already hold the rest.
bool sendOnlyNewRecords(std::size_t merged, std::size_t incoming) {
    return merged / incoming > 20 && merged >= 200;
}

}  // namespace

bool importPluRecords(int& status, std::string& dataFilePath, MissingSource missing,
                      PluImport& import) {
    PluMappingConfig& config = import.config;
    readMappingSelect(status, config);
    readMapping(status, config, dataFilePath);
    std::vector<std::string> fixedRecords;
    if (!readStartIndexMapping(status, config, dataFilePath, fixedRecords)) return false;

    import.fieldFormat = readFieldFormat(config.mapping, status);

    const bool fixedWidth = config.selectType == kFixedWidthSelectType;
    if (missing == MissingSource::create || !nothingAt(dataFilePath)) {
        CsvTable table;
        loadPluTable(table, dataFilePath, status);
        if (table.loaded() && table.rowCount() > 0) {
            std::vector<std::string_view> cells;
            table.rowCells(0, cells);
            import.firstRowCells = cells.size();
        }
        // In fixed-width mode the table is loaded all the same (its
        // progress lines, the empty file it may create), but its rows
        // would not be used, so they are not converted.
        if (!fixedWidth && table.loaded() && table.rowCount() > 0) {
            import.records = convertDelimitedRecordsReleasing(
                table, config.importFileHeader ? 1 : 0, import.fieldFormat);
        }
    }  // the file's bytes are released before the records are ordered
    if (fixedWidth) {
        import.records = RecordList(fixedRecords);
    }
    return true;
}

std::string pluFieldNames(const Json::Value& mapping) {
    std::string names;
    for (Json::ArrayIndex i = 0; i < mapping.size(); ++i) {
        if (i > 0) names += ',';
        names += mapping[i]["target_field_name"].asString();
    }
    return names;
}

RecordList fileJobRecords(RecordList records, bool merge, TableWrite write, int& tableStatus,
                          std::vector<RepeatedNumber>* repeated) {
    const std::size_t n = records.size();
    RecordList ordered;
    if (merge) {
        ordered = write == TableWrite::rewrite ? mergeIntoReferenceTable(records, tableStatus)
                                               : mergeWithReferenceTable(records, tableStatus);
    } else {
        ordered = orderRecordsByNumber(std::move(records), repeated);
        records.clear();
    }
    // A table that could not be written back still gave the merged records.
    const bool sendable =
        tableStatus == kStatusReady || tableStatus == kStatusReferenceTableUnwritten;
    if (!sendable || n == 0) return {};
    // The scales' transfer is built from the chosen list alone: the other is
    // freed first.
    if (sendOnlyNewRecords(ordered.size(), n)) {
        ordered.clear();
        return records;
    }
    records.clear();
    return ordered;
}

}  // namespace veldra
