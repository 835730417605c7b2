// Numbering product records by their first field, and ordering them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "pluimport/numbered_record.h"
#include "pluimport/record_list.h"
#include "text/numbers.h"

namespace veldra {

// A number that more than one record has, and how many have it.
struct RepeatedNumber {
    int number;
    std::size_t count;
};

// The file job's order when it does not merge: the records (empty ones
// dropped) sorted by ascending number, records with equal numbers in list
// order; only their views move. A record without a number raises
// parseIntOrThrow's error. `repeated`, when given, gets the numbers that
// come more than once, ascending, read off the sorted order.
RecordList orderRecordsByNumber(RecordList records,
                                std::vector<RepeatedNumber>* repeated = nullptr);

// The same order over a list of strings, each with its number: a thin caller
// of orderRecordsByNumber, so it gives exactly the job's order.
std::vector<NumberedRecord> sortRecordsByNumber(std::vector<std::string> records);

// Each record of `records` with its number, in list order (the records must
// all have one, as an ordered list's do).
std::vector<NumberedRecord> numberedRecords(const RecordList& records);

// The indexes of `numbers` in ascending order of the numbers; equal numbers
// keep their order (the index breaks the tie). `repeated` as above.
std::vector<std::size_t> orderByNumber(const std::vector<int>& numbers,
                                       std::vector<RepeatedNumber>* repeated = nullptr);

// `numbers` in ascending order, by the same linear-time sort, where only the
// numbers matter (duplicates side by side).
void sortNumbers(std::vector<int>& numbers);

// The numbers that come more than once in `numbers`, ascending: the numbers
// sorted alone, so finding them costs no more memory than the job's sort.
std::vector<RepeatedNumber> repeatedAmong(std::vector<int> numbers);

}  // namespace veldra
