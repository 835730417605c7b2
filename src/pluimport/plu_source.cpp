/*
 * Fills a caller's delimited table or returns fixed-width lines; the two paths share no state.
 */
#include "pluimport/plu_source.h"

#include <cstdio>

#include "job/console.h"
#include "job/job_context.h"
#include "log/job_status.h"
#include "text/text.h"
#include "text/text_file.h"

namespace veldra {

void loadPluTable(CsvTable& table, const std::string& dataFilePath, int& status) {
    if (status != kStatusReady) return;
    jobPrintf("%s\n", "4.read plu file");
    // Set before the load, so the early returns below need not set it; status alone cannot tell a
    // loaded table from a failed one.
    status = kStatusPluFileFailed;
    if (table.load(dataFilePath) != kLoadOk) return;
    jobPrintf("%s\n", "5..");
    if (table.rowCount() == 0) return;
    jobPrintf("%s\n", "5..1..nums ok");
}

std::vector<std::string> readFixedLines(const std::string& fixedSourcePath) {
    std::vector<std::string> lines;
    std::string text;
    if (readTextModeBytes(job::jobPath(fixedSourcePath), text) != FileRead::ok) {
        jobPrintf("%s\n", ("Error opening file: " + fixedSourcePath).c_str());
        return lines;
    }
    forEachTextLine(text, [&lines](std::string_view line) {
        // The line is a view of the local text, so a string is built that outlives it.
        if (!line.empty()) lines.emplace_back(line);
    });
    return lines;
}

}  // namespace veldra
