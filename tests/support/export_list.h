// The export list (src/api/exports.tsv) as the tests read it.
#pragma once

#include <string>
#include <vector>

namespace veldra::test {

struct ListedExport {
    int ordinal = 0;
    std::string name;
    std::string version;
};

// Every export line of the list, in order; fails the calling test (and gives
// what it read so far) on a line that is not "ordinal<TAB>name<TAB>version".
std::vector<ListedExport> readExportList();

}  // namespace veldra::test
