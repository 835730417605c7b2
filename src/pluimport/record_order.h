// Numbering product records by their first field, and ordering them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pluimport/numbered_record.h"
#include "pluimport/record_list.h"
#include "text/numbers.h"

namespace veldra {

// The file job's order when it does not merge: the records (empty ones
// dropped) sorted by ascending number, records with equal numbers in list
// order; only their views move. A record without a number raises
// parseIntOrThrow's error.
RecordList orderRecordsByNumber(RecordList records);

// The same order over a list of strings, each with its number: a thin caller
// of orderRecordsByNumber, so it gives exactly the job's order.
std::vector<NumberedRecord> sortRecordsByNumber(std::vector<std::string> records);

// Each record of `records` with its number, in list order (the records must
// all have one, as an ordered list's do).
std::vector<NumberedRecord> numberedRecords(const RecordList& records);

// The indexes of `numbers` in ascending order of the numbers; equal numbers
// keep their order (the index breaks the tie).
std::vector<std::size_t> orderByNumber(const std::vector<int>& numbers);

// `numbers` in ascending order, by the same linear-time sort, where only the
// numbers matter (duplicates side by side).
void sortNumbers(std::vector<int>& numbers);

}  // namespace veldra
