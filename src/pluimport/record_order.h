// Numbering product records by their first field, and ordering them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pluimport/numbered_record.h"
#include "pluimport/record_list.h"

namespace veldra {

enum class NumberParse { ok, noDigits, outOfRange };

// Reads a decimal integer the way the C library's stoi does: leading C-locale
// white space, an optional sign, then digits up to the first non-digit.
NumberParse parseLeadingInt(std::string_view text, int& value);

// parseLeadingInt that throws std::invalid_argument("invalid stoi argument")
// when there are no digits and std::out_of_range("stoi argument out of range")
// when the value does not fit 32 bits.
int parseIntOrThrow(std::string_view text);

// The number of a product record: its text up to the first ',' parsed by
// parseIntOrThrow. False for an empty record, which has no number.
bool recordNumber(const std::string& record, int& number);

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
