/*
 * Splits the export list into lines and turns each entry into a ListedExport. A malformed line
 * fails the calling test, but the lines after it are still read.
 */
#include "support/export_list.h"

#include <gtest/gtest.h>

#include <regex>

#include "support/workdir.h"

namespace veldra::test {

std::vector<ListedExport> readExportList() {
    const std::string text = readFile(std::string(VELDRA_SOURCE_DIR) + "/src/api/exports.tsv");
    EXPECT_FALSE(text.empty()) << "no export list";
    static const std::regex line("([0-9]+)\t([A-Za-z_][A-Za-z0-9_]*)\t([0-9]+\\.[0-9]+\\.[0-9]+)");
    std::vector<ListedExport> exports;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        // A last line without a newline ends where the text ends; begin then becomes size + 1,
        // which stops the loop.
        if (end == std::string::npos) end = text.size();
        const std::string entry = text.substr(begin, end - begin);
        begin = end + 1;
        if (entry.empty() || entry[0] == '#') continue;
        std::smatch match;
        if (!std::regex_match(entry, match, line)) {
            ADD_FAILURE() << "not an export line: \"" << entry << '"';
            continue;
        }
        exports.push_back({std::stoi(match[1]), match[2], match[3]});
    }
    return exports;
}

}  // namespace veldra::test
