// Merges product records into a stored reference table. The input is a flag
// byte (bit 0: the table exists), the stored table's bytes, a zero byte, and
// the job's records one per line. The table lives at a fixed path, so the
// process works in a directory of its own.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "job/scalejob.h"
#include "pluimport/record_order.h"
#include "pluimport/reference_table.h"
#include "text/text.h"
#include "text/text_file.h"

namespace {

using namespace veldra;
using fuzz::check;

// The lines of `text` as text mode reads them: up to a Ctrl-Z.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    forEachTextLine(std::string_view(text).substr(0, textModeLength(text)),
                    [&lines](std::string_view line) { lines.emplace_back(line); });
    return lines;
}

// Records with a number, as (number, text); false when a non-empty record's
// first field is not a number the job accepts.
bool numbered(const std::vector<std::string>& records, std::vector<NumberedRecord>& out) {
    try {
        for (const std::string& record : records) {
            int number = 0;
            if (recordNumber(record, number)) out.push_back({number, record});
        }
        return true;
    } catch (const std::invalid_argument&) {
        return false;
    } catch (const std::out_of_range&) {
        return false;
    }
}

std::vector<std::string> sortedTexts(const std::vector<NumberedRecord>& records) {
    std::vector<std::string> texts;
    for (const NumberedRecord& entry : records) texts.push_back(entry.record);
    std::sort(texts.begin(), texts.end());
    return texts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzz::WorkDirectory workDirectory("veldra-fuzz-refer", {"dll_config_files"});
    if (size == 0) return 0;
    const bool tableExists = (data[0] & 1) != 0;
    const std::string rest = fuzz::textOf(data + 1, size - 1);
    const std::size_t cut = std::min(rest.find('\0'), rest.size());
    const std::string storedBytes = rest.substr(0, cut);
    const std::vector<std::string> jobRecords =
        linesOf(cut < rest.size() ? rest.substr(cut + 1) : std::string());

    std::remove(kReferenceTablePath);
    std::remove((std::string(kReferenceTablePath) + ".new").c_str());
    if (tableExists) fuzz::writeFile(kReferenceTablePath, storedBytes);

    std::vector<NumberedRecord> stored;
    std::vector<NumberedRecord> incoming;
    const bool storedNumbered = numbered(linesOf(tableExists ? storedBytes : ""), stored);
    const bool incomingNumbered = numbered(jobRecords, incoming);

    std::vector<NumberedRecord> merged;
    int status = 0;
    try {
        // The job's own merge, over its record list.
        merged = numberedRecords(mergeIntoReferenceTable(RecordList(jobRecords), status));
    } catch (const std::invalid_argument&) {
        check(!storedNumbered || !incomingNumbered);
    } catch (const std::out_of_range&) {
        check(!storedNumbered || !incomingNumbered);
    }
    bool exists = false;
    const std::string written = fuzz::readFile(kReferenceTablePath, exists);
    if (status != 0 || !storedNumbered || !incomingNumbered) {
        // A table that cannot be read whole (records after a Ctrl-Z), or
        // a record without a number ending the job: the table stays as it was.
        check(exists == tableExists && written == (tableExists ? storedBytes : ""));
        return 0;
    }

    // Sorted by number, and on disk exactly as returned.
    check(std::is_sorted(
        merged.begin(), merged.end(),
        [](const NumberedRecord& a, const NumberedRecord& b) { return a.number < b.number; }));
    std::string expectedFile;
    for (const NumberedRecord& entry : merged) expectedFile += entry.record + "\n";
    check(exists && written == expectedFile);
    check(linesOf(written).size() == merged.size());

    // Every stored record whose number the job did not bring, and every
    // record of the job.
    std::set<int> replaced;
    for (const NumberedRecord& entry : incoming) replaced.insert(entry.number);
    std::vector<NumberedRecord> expected = incoming;
    for (const NumberedRecord& entry : stored) {
        if (replaced.count(entry.number) == 0) expected.push_back(entry);
    }
    check(sortedTexts(merged) == sortedTexts(expected));
    for (const NumberedRecord& entry : merged) {
        int number = 0;
        check(recordNumber(entry.record, number) && number == entry.number);
    }
    return 0;
}
