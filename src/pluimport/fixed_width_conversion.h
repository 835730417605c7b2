// Turning the lines of a fixed-width PLU source file into product records: the
// field values in the order of the fixed-width rules joined by ',', never
// quoted.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "pluimport/mapping_config.h"

namespace veldra {

// A fixed-width value table: from-text to to-text.
using ConversionMap = std::unordered_map<std::string, std::string>;

// The fixed-width rules prepared once for many lines (their value tables
// built up front), with the PluType map kept from line to line. Windows and
// divisors are read per line, so their errors come with the first line that
// uses them, and a file without lines raises none.
class FixedLineConverter {
public:
    FixedLineConverter(const std::vector<FixedFieldRule>& rules, int tareNumberType);
    ~FixedLineConverter();
    FixedLineConverter(const FixedLineConverter&) = delete;
    FixedLineConverter& operator=(const FixedLineConverter&) = delete;

    // Starts from `pluTypeMap` as the PluType map.
    void setPluTypeMap(const ConversionMap& pluTypeMap);
    const ConversionMap& pluTypeMap() const;

    std::string convert(const std::string& line);

    struct Rule;

private:
    std::vector<Rule> rules_;
    int tareNumberType_;
    ConversionMap initialPluTypeMap_;
    // Points at the table of the last "PluType" rule applied, or at
    // initialPluTypeMap_: the map is replaced, never edited.
    const ConversionMap* pluTypeMap_ = &initialPluTypeMap_;
};

// One fixed-width line, with `pluTypeMap` carried from the previous line and
// updated for the next one: a thin caller of a FixedLineConverter, which the
// job keeps for all its lines.
std::string convertFixedLine(const std::string& line, const std::vector<FixedFieldRule>& fixedRules,
                             int tareNumberType, ConversionMap& pluTypeMap);

// "TareNumber" and "UnitPrice" with a divisor: `value` / `divisor` with as
// many decimals as the divisor has digits minus one ("0" for divisor 0). A
// negative divisor counts the digits of its magnitude.
std::string formatQuotient(int value, int divisor);

}  // namespace veldra
