#include "pluimport/reference_table.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>

#include "api/scalejob.h"
#include "log/job_status.h"
#include "platform/system.h"
#include "pluimport/record_order.h"
#include "text/text.h"
#include "text/text_file.h"

namespace veldra {

namespace fs = std::filesystem;

namespace {

// The stored table's text as text mode reads it. Only a table that does not
// exist is empty: one that exists but cannot be read whole gives false, since
// a merge from it would replace every stored record by the job's own.
bool readReferenceTable(std::string& stored) {
    switch (readFileBytes(kReferenceTablePath, stored)) {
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
    const std::size_t end = textModeLength(stored);
    if (stored.find_first_not_of("\x1A\r\n", end) != std::string::npos) return false;
    stored.resize(end);
    return true;
}

// A record's number (its text up to the first ','), or false for an empty
// record, which has none.
bool recordNumberOf(std::string_view record, int& number) {
    if (record.empty()) return false;
    number = parseIntOrThrow(record.substr(0, record.find(',')));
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

// The file beside the table that its new content is written to: removed
// when the writer leaves by any way but the replacement, a failed write or a
// failed allocation, so that no half-written table is left behind.
class FreshTableFile {
public:
    explicit FreshTableFile(std::string path) : path_(std::move(path)) {}
    ~FreshTableFile() {
        if (!replaced_) std::remove(path_.c_str());
    }
    FreshTableFile(const FreshTableFile&) = delete;
    FreshTableFile& operator=(const FreshTableFile&) = delete;

    const std::string& path() const { return path_; }
    // Moves it over `target` in one step; false leaves it to be removed.
    bool replace(const std::string& target) {
        replaced_ = platform::replaceFile(path_.c_str(), target.c_str());
        return replaced_;
    }

private:
    std::string path_;
    bool replaced_ = false;
};

// The table is the only state that outlives a job, so it is never rewritten
// in place: the new content goes to a file beside it, every write checked,
// which then replaces it in one step. A failed write leaves the old table as
// it was and gives false.
bool writeReferenceTable(const RecordList& table) {
    const std::string target = kReferenceTablePath;
    const std::optional<fs::perms> permissions = storedPermissions(target);
    FreshTableFile fresh(target + ".new");
    {
        // Text mode: Windows gets CR LF line ends, as the table always had.
        // Closed at the end of this block, before the file can be removed.
        std::ofstream out(fresh.path(), std::ios::out | std::ios::trunc);
        if (!out) return false;
        for (std::size_t i = 0; i < table.size(); ++i) {
            const std::string_view record = table[i];
            out.write(record.data(), static_cast<std::streamsize>(record.size()));
            out.put('\n');
            if (!out) return false;
        }
        out.flush();
        out.close();
        if (!out) return false;
    }
    if (permissions) {
        std::error_code error;
        fs::permissions(fresh.path(), *permissions, fs::perm_options::replace, error);
        if (error) return false;
    }
    return fresh.replace(target);
}

}  // namespace

namespace {

// The stored table and the job's records merged in memory, sorted by
// number; false (after printing why and setting `status`) when the stored
// table exists but cannot be read whole.
bool mergeWithStoredTable(const RecordList& records, int& status, RecordList& merged) {
    std::string stored;
    if (!readReferenceTable(stored)) {
        std::printf("%s%s%s\n", "error: the reference table ", kReferenceTablePath,
                    " cannot be read; it is left as it is and nothing is sent");
        status = kStatusReferenceTableUnreadable;
        return false;
    }

    // The merged list keeps the stored table's text as it was read, and
    // every new record copied once: never a second copy of the table beside
    // its text. Numbering, replacing and sorting then move views, not
    // records.
    struct Entry {
        std::string_view text;
        bool incoming;
    };
    std::vector<Entry> entries;
    std::vector<int> numbers;
    forEachTextLine(merged.adoptText(std::move(stored)), [&](std::string_view line) {
        int number = 0;
        if (!recordNumberOf(line, number)) return;
        entries.push_back({line, false});
        numbers.push_back(number);
    });
    for (std::size_t i = 0; i < records.size(); ++i) {
        int number = 0;
        if (!recordNumberOf(records[i], number)) continue;
        entries.push_back({merged.appendText(records[i]), true});
        numbers.push_back(number);
    }

    // In number order, stored entries before new ones of the same number (the
    // order keeps ties in list order): a number that comes again keeps only
    // its new records, since they replace every stored one.
    const std::vector<std::size_t> order = orderByNumber(numbers);
    merged.reserve(order.size());
    for (std::size_t at = 0; at < order.size();) {
        std::size_t groupEnd = at + 1;
        while (groupEnd < order.size() && numbers[order[groupEnd]] == numbers[order[at]]) {
            ++groupEnd;
        }
        const bool replaced = entries[order[groupEnd - 1]].incoming;
        for (std::size_t k = at; k < groupEnd; ++k) {
            const Entry& entry = entries[order[k]];
            if (!replaced || entry.incoming) merged.addRecord(entry.text);
        }
        at = groupEnd;
    }
    return true;
}

}  // namespace

RecordList mergeIntoReferenceTable(const RecordList& records, int& status) {
    RecordList merged;
    if (!mergeWithStoredTable(records, status, merged)) return {};
    if (!writeReferenceTable(merged)) {
        std::printf("%s%s%s\n", "error: the reference table ", kReferenceTablePath,
                    " cannot be written; it keeps its previous content and nothing is sent");
        status = kStatusReferenceTableUnwritten;
    }
    return merged;
}

RecordList mergeWithReferenceTable(const RecordList& records, int& status) {
    RecordList merged;
    if (!mergeWithStoredTable(records, status, merged)) return {};
    return merged;
}

std::vector<NumberedRecord> scalejob::mergeReferenceTable(std::vector<std::string> records,
                                                          int& status) {
    RecordList incoming(records);
    std::vector<std::string>().swap(records);
    return numberedRecords(mergeIntoReferenceTable(incoming, status));
}

}  // namespace veldra
