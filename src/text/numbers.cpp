/*
 * One parser serves the whole file: parseLeadingInt reports its outcome as a code, parseIntOrThrow
 * turns the failures into exceptions, and recordNumber applies that to a record's first field.
 */
#include "text/numbers.h"

#include <cctype>
#include <climits>
#include <stdexcept>

namespace veldra {

// Text after the digits is ignored, so "12kg" gives 12. value is written only when the result is
// ok.
NumberParse parseLeadingInt(std::string_view text, int& value) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])) != 0) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i == text.size() || text[i] < '0' || text[i] > '9') return NumberParse::noDigits;
    // Accumulate the magnitude, stopping the arithmetic once it is out of
    // range so that long digit runs cannot overflow.
    const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
    long long magnitude = 0;
    bool tooLarge = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (!tooLarge) {
            magnitude = magnitude * 10 + (text[i] - '0');
            // For "2147483648" the magnitude passes the limit by one and is refused; with a minus
            // sign the limit is one higher and it fits. Later digits are then skipped without
            // arithmetic.
            tooLarge = magnitude > limit;
        }
    }
    if (tooLarge) return NumberParse::outOfRange;
    value = static_cast<int>(negative ? -magnitude : magnitude);
    return NumberParse::ok;
}

int parseIntOrThrow(std::string_view text) {
    int value = 0;
    switch (parseLeadingInt(text, value)) {
        case NumberParse::noDigits:
            throw std::invalid_argument("invalid stoi argument");
        case NumberParse::outOfRange:
            throw std::out_of_range("stoi argument out of range");
        case NumberParse::ok:
            break;
    }
    return value;
}

bool recordNumber(std::string_view record, int& number) {
    if (record.empty()) return false;
    // Without a comma, find gives npos and the whole record is parsed. "12,Apple" gives 12;
    // ",Apple" throws, as its first field has no digits.
    number = parseIntOrThrow(record.substr(0, record.find(',')));
    return true;
}

}  // namespace veldra
