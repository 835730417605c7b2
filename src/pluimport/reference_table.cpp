#include "pluimport/reference_table.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <unordered_set>

#include "api/scalejob.h"
#include "log/job_status.h"
#include "platform/system.h"
#include "pluimport/record_order.h"
#include "text/text.h"
#include "text/text_file.h"

namespace veldra {

namespace fs = std::filesystem;

namespace {

// The stored records in file order. Only a table that does not exist is
// empty: one that exists but cannot be read whole gives false, since a merge
// from it would replace every stored record by the job's own.
bool readReferenceTable(std::vector<NumberedRecord>& stored) {
    std::string bytes;
    switch (readFileBytes(kReferenceTablePath, bytes)) {
        case FileRead::missing:
            return true;
        case FileRead::unreadable:
            return false;
        case FileRead::ok:
            break;
    }
    // Text mode ends the table at a Ctrl-Z byte. One that a DOS tool put at
    // its end is harmless, but records after it would be dropped by the
    // rewrite: such a table is not read whole.
    const std::size_t end = textModeLength(bytes);
    if (bytes.find_first_not_of("\x1A\r\n", end) != std::string::npos) return false;
    bytes.resize(end);
    forEachTextLine(bytes, [&stored](std::string_view line) {
        std::string record(line);
        int number = 0;
        if (recordNumber(record, number)) stored.push_back({number, std::move(record)});
    });
    return true;
}

// The stored table's permission bits, to be given to its replacement; none
// when there is no table yet (the new one gets the process's defaults).
std::optional<fs::perms> storedPermissions(const std::string& target) {
    std::error_code error;
    const fs::file_status status = fs::status(target, error);
    if (error || !fs::exists(status)) return std::nullopt;
    return status.permissions();
}

// The table is the only state that outlives a job, so it is never rewritten
// in place: the new content goes to a file beside it, every write checked,
// which then replaces it in one step. A failed write leaves the old table as
// it was and gives false.
bool writeReferenceTable(const std::vector<NumberedRecord>& table) {
    const std::string target = kReferenceTablePath;
    const std::string fresh = target + ".new";
    const std::optional<fs::perms> permissions = storedPermissions(target);
    auto discard = [&fresh] {
        std::remove(fresh.c_str());
        return false;
    };
    {
        // Text mode: Windows gets CR LF line ends, as the table always had.
        std::ofstream out(fresh, std::ios::out | std::ios::trunc);
        if (!out) return discard();
        for (const NumberedRecord& entry : table) {
            out << entry.record << '\n';
            if (!out) return discard();
        }
        out.flush();
        out.close();
        if (!out) return discard();
    }
    if (permissions) {
        std::error_code error;
        fs::permissions(fresh, *permissions, fs::perm_options::replace, error);
        if (error) return discard();
    }
    if (!platform::replaceFile(fresh.c_str(), target.c_str())) return discard();
    return true;
}

}  // namespace

std::vector<NumberedRecord> scalejob::mergeReferenceTable(std::vector<std::string> records,
                                                          int& status) {
    std::vector<NumberedRecord> table;
    if (!readReferenceTable(table)) {
        std::printf("%s%s%s\n", "error: the reference table ", kReferenceTablePath,
                    " cannot be read; it is left as it is and nothing is sent");
        status = kStatusReferenceTableUnreadable;
        return {};
    }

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

    if (!writeReferenceTable(table)) {
        std::printf("%s%s%s\n", "error: the reference table ", kReferenceTablePath,
                    " cannot be written; it keeps its previous content and nothing is sent");
        status = kStatusReferenceTableUnwritten;
    }
    return table;
}

}  // namespace veldra
