// Reading the PLU source file, the shop's own product file: as a delimited
// table (the job's step that prints "4.read plu file") or as fixed-width
// lines.
#pragma once

#include <string>
#include <vector>

#include "pluimport/csv_table.h"

namespace veldra {

// Job step: loads the PLU source file into `table` (only when `status` is 0),
// printing the step's progress lines. Leaves kStatusPluFileFailed (-104) in
// every case: the job decides from the records.
void loadPluTable(CsvTable& table, const std::string& dataFilePath, int& status);

// Every non-empty line of the fixed-width source file, in order. A file that
// cannot be opened prints "Error opening file: <path>" and gives none.
std::vector<std::string> readFixedLines(const std::string& fixedSourcePath);

}  // namespace veldra
