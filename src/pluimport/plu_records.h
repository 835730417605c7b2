// The PLU jobs' steps from the configuration files to the records handed to
// the scales, shared by the jobs (plu_job.cpp) and `veldra check`, so that a
// check shows exactly what a send would do.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "pluimport/field_format.h"
#include "pluimport/mapping_config.h"
#include "pluimport/record_list.h"
#include "pluimport/record_order.h"

namespace veldra {

// What the product file gives, with the configuration that read it.
struct PluImport {
    PluMappingConfig config;
    FieldFormatList fieldFormat;
    // The product records in source order: the delimited conversion's, or
    // in fixed-width mode the fixed-width conversion's.
    RecordList records;
    // Cells of the delimited table's first row (0 when it has none).
    std::size_t firstRowCells = 0;
};

// Whether the delimited step may create a missing product file, as the jobs
// do; a check writes nothing.
enum class MissingSource { create, leave };

// The jobs' steps 2 to 6: the mapping files, the field format, the product
// file loaded and converted. Each step runs only while `status` is 0 and
// leaves its failure code there, printing its progress lines; the delimited
// table is released before this returns. False when the job ends at once,
// without a log (the fixed-width "mapping" is not an array). Errors of the
// configuration and the conversion propagate as exceptions.
bool importPluRecords(int& status, std::string& dataFilePath, MissingSource missing,
                      PluImport& import);

// The JSON job's field name list: the "target_field_name" of every mapping
// element, joined by ','. A mapping that is a non-empty object, or an element
// neither object nor null, raises JsonCpp's error.
std::string pluFieldNames(const Json::Value& mapping);

// Whether the file job writes the merged reference table back; a check
// leaves it as it is.
enum class TableWrite { rewrite, leave };

// The records the file job sends, from its consumed `records`: merged into
// the reference table when `merge` is set, otherwise sorted by number; then,
// when a merge gave far more records than the job brought, only the job's own
// records in source order. Nothing when the job has no records (the merge
// still rewrites the table), or when the reference table cannot be read or
// is held by another job (`tableStatus` then holds the failure); a table that
// could not be written back still gives the merged records, and sets
// `tableStatus` to say so. Without `merge`, `repeated`, when given, gets the
// numbers that more than one record has (orderRecordsByNumber).
RecordList fileJobRecords(RecordList records, bool merge, TableWrite write, int& tableStatus,
                          std::vector<RepeatedNumber>* repeated = nullptr);

}  // namespace veldra
