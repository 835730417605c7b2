#include "pluimport/reference_table.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include "job/console.h"
#include "job/job_context.h"
#include "job/scalejob.h"
#include "log/job_status.h"
#include "platform/system.h"
#include "pluimport/record_order.h"
#include "pluimport/reference_table_store.h"
#include "text/numbers.h"
#include "text/text.h"
#include "text/text_file.h"

namespace veldra {

namespace {

// The stored table's text and the job's records merged, sorted by number.
// The merged list keeps the stored text as it was read, and every new record
// copied once: never a second copy of the table beside its text. Numbering,
// replacing and sorting then move views, not records.
RecordList mergeStoredText(std::string stored, const RecordList& records) {
    RecordList merged;
    struct Entry {
        std::string_view text;
        bool incoming;
    };
    std::vector<Entry> entries;
    std::vector<int> numbers;
    forEachTextLine(merged.adoptText(std::move(stored)), [&](std::string_view line) {
        int number = 0;
        if (!recordNumber(line, number)) return;
        entries.push_back({line, false});
        numbers.push_back(number);
    });
    for (std::size_t i = 0; i < records.size(); ++i) {
        int number = 0;
        if (!recordNumber(records[i], number)) continue;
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
    return merged;
}

void printUnreadable() {
    jobPrintf("%s%s%s\n", "error: the reference table ", kReferenceTablePath,
              " cannot be read; it is left as it is and nothing is sent");
}

}  // namespace

RecordList mergeIntoReferenceTable(const RecordList& records, int& status,
                                   unsigned lockWaitMilliseconds) {
    // Held to the end of the write-back: no other job reads the table in
    // between, so none merges into a table that is about to change.
    ReferenceTableFile file(lockWaitMilliseconds);
    std::string stored;
    switch (file.open(stored)) {
        case ReferenceTableFile::Opened::ok:
            break;
        case ReferenceTableFile::Opened::busy:
            jobPrintf(
                "error: the reference table %s is in use by another job (still after %u "
                "s); it is left as it is and nothing is sent\n",
                kReferenceTablePath, (lockWaitMilliseconds + 999) / 1000);
            status = kStatusReferenceTableBusy;
            return {};
        case ReferenceTableFile::Opened::unreadable:
            printUnreadable();
            status = kStatusReferenceTableUnreadable;
            return {};
    }
    RecordList merged = mergeStoredText(std::move(stored), records);
    if (!file.writeBack(merged)) {
        jobPrintf("%s%s%s\n", "error: the reference table ", kReferenceTablePath,
                  " could not be stored: it keeps its previous content, and the scales get the "
                  "merged records all the same");
        status = kStatusReferenceTableUnwritten;
    }
    return merged;
}

RecordList mergeWithReferenceTable(const RecordList& records, int& status) {
    std::string stored;
    if (!readReferenceTable(stored)) {
        printUnreadable();
        status = kStatusReferenceTableUnreadable;
        return {};
    }
    return mergeStoredText(std::move(stored), records);
}

std::vector<NumberedRecord> scalejob::mergeReferenceTable(std::vector<std::string> records,
                                                          int& status) {
    RecordList incoming(records);
    std::vector<std::string>().swap(records);
    return numberedRecords(mergeIntoReferenceTable(incoming, status));
}

}  // namespace veldra
