// Turning the rows of a delimited PLU source file into product records: the
// field values in the configured order joined by ',', never quoted.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "pluimport/csv_table.h"
#include "pluimport/field_format.h"
#include "pluimport/record_list.h"

namespace veldra {

// One record per table row from `firstRow` on: each field's cell (by its
// source column) rewritten by its data rules, built straight into one arena.
// What the PLU jobs run.
RecordList convertDelimitedRecords(const CsvTable& table, std::size_t firstRow,
                                   const FieldFormatList& fieldFormat);

// The same, giving the table's text back as its rows become records
// (CsvTable::releaseRowsBefore), as the job runs it: the whole file never
// lies beside all its records. The table answers for no row afterwards.
RecordList convertDelimitedRecordsReleasing(CsvTable& table, std::size_t firstRow,
                                            const FieldFormatList& fieldFormat);

// The same records as one string each: a thin caller of
// convertDelimitedRecords.
std::vector<std::string> convertDelimitedRows(const CsvTable& table, std::size_t firstRow,
                                              const FieldFormatList& fieldFormat);

}  // namespace veldra
