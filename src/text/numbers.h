// Decimal numbers in text: the record numbers and the configuration's
// indexes, read the one way the jobs have always read them.
#pragma once

#include <string_view>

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
bool recordNumber(std::string_view record, int& number);

}  // namespace veldra
