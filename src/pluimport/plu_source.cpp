#include "pluimport/plu_source.h"

#include <cstdio>
#include <fstream>

#include "log/job_status.h"
#include "text/text.h"

namespace veldra {

void loadPluTable(CsvTable& table, const std::string& dataFilePath, int& status) {
    if (status != kStatusReady) return;
    std::printf("%s\n", "4.read plu file");
    status = kStatusPluFileFailed;
    if (table.load(dataFilePath) != kLoadOk) return;
    std::printf("%s\n", "5..");
    if (table.rowCount() == 0) return;
    std::printf("%s\n", "5..1..nums ok");
}

std::vector<std::string> readFixedLines(const std::string& fixedSourcePath) {
    std::vector<std::string> lines;
    std::ifstream in(fixedSourcePath, std::ios::binary);
    if (!in) {
        std::printf("%s\n", ("Error opening file: " + fixedSourcePath).c_str());
        return lines;
    }
    std::string line;
    while (readTextLine(in, line)) {
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

}  // namespace veldra
