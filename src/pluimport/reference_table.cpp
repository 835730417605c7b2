#include "pluimport/reference_table.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <unordered_set>

#include "api/scalejob.h"
#include "platform/system.h"
#include "pluimport/record_order.h"
#include "text/text.h"

namespace veldra {

namespace {

std::vector<NumberedRecord> readReferenceTable() {
    std::vector<NumberedRecord> stored;
    std::ifstream in(kReferenceTablePath, std::ios::binary);
    if (!in) return stored;
    std::string line;
    while (readTextLine(in, line)) {
        int number = 0;
        if (recordNumber(line, number)) stored.push_back({number, std::move(line)});
    }
    return stored;
}

// The table is the only state that outlives a job, so it is never rewritten
// in place: the new content goes to a file beside it, which then replaces it
// in one step. A failed write leaves the old table as it was.
void writeReferenceTable(const std::vector<NumberedRecord>& table) {
    const std::string target = kReferenceTablePath;
    const std::string fresh = target + ".new";
    {
        // Text mode: Windows gets CR LF line ends, as the table always had.
        std::ofstream out(fresh, std::ios::out | std::ios::trunc);
        if (!out) return;
        for (const NumberedRecord& entry : table) out << entry.record << '\n';
        out.close();
        if (!out) {
            std::remove(fresh.c_str());
            return;
        }
    }
    if (!platform::replaceFile(fresh.c_str(), target.c_str())) std::remove(fresh.c_str());
}

}  // namespace

std::vector<NumberedRecord> scalejob::mergeReferenceTable(std::vector<std::string> records) {
    std::vector<NumberedRecord> table = readReferenceTable();

    std::vector<NumberedRecord> incoming;
    incoming.reserve(records.size());
    std::unordered_set<int> replaced;
    replaced.reserve(records.size());
    for (std::string& record : records) {
        int number = 0;
        if (!recordNumber(record, number)) continue;
        replaced.insert(number);
        incoming.push_back({number, std::move(record)});
    }

    // Stored records whose numbers come again are replaced by the new ones.
    table.erase(std::remove_if(
                    table.begin(), table.end(),
                    [&](const NumberedRecord& entry) { return replaced.count(entry.number) != 0; }),
                table.end());
    table.reserve(table.size() + incoming.size());
    std::move(incoming.begin(), incoming.end(), std::back_inserter(table));
    std::sort(table.begin(), table.end(),
              [](const NumberedRecord& a, const NumberedRecord& b) { return a.number < b.number; });

    writeReferenceTable(table);
    return table;
}

}  // namespace veldra
