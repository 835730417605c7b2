// Numbering product records by their first field, and ordering them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pluimport/numbered_record.h"
#include "pluimport/record_list.h"
#include "text/numbers.h"

namespace veldra {

// Numbers the records (empty ones are dropped) and sorts them by ascending
// number; records with equal numbers end in no particular order.
std::vector<NumberedRecord> sortRecordsByNumber(std::vector<std::string> records);

// The same order over an arena: the records (empty ones dropped) sorted by
// number; only their spans move.
RecordList orderRecordsByNumber(RecordList records);

// The indexes of `numbers` in ascending order of the numbers; equal numbers
// keep their order (the index breaks the tie).
std::vector<std::size_t> orderByNumber(const std::vector<int>& numbers);

}  // namespace veldra
