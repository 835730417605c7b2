#include "pluimport/reference_table_store.h"

#include "job/job_context.h"
#include "pluimport/reference_table.h"
#include "text/file_replacement.h"
#include "text/text_file.h"

namespace veldra {

// The stored table's text as text mode reads it. Only a table that does not
// exist is empty: one that exists but cannot be read whole gives false, since
// a merge from it would replace every stored record by the job's own.
bool readReferenceTable(std::string& stored) {
    switch (readFileBytes(job::jobPath(kReferenceTablePath), stored)) {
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

ReferenceTableFile::Opened ReferenceTableFile::open(std::string& stored) {
    switch (lock_.acquire(job::jobPath(kReferenceTableLockPath), lockWait_)) {
        case platform::FileLock::Result::locked:
            locked_ = true;
            break;
        case platform::FileLock::Result::busy:
            return Opened::busy;
        case platform::FileLock::Result::unavailable:
            // A directory where the lock file cannot be made takes no new
            // table either: the merge goes on, and writeBack refuses.
            break;
    }
    return readReferenceTable(stored) ? Opened::ok : Opened::unreadable;
}

bool ReferenceTableFile::writeBack(const RecordList& table) {
    // Only a lock holder may make a new table file: one made without it
    // could be taken for a left-over and removed by another job.
    if (!locked_) return false;
    // Opened in the job's work directory.
    FileReplacement file(job::jobPath(kReferenceTablePath));
    // Files left beside the table by a killed job go first.
    if (!file.begin() || !file.keepPermissions()) return false;
    // Every "\n" becomes the platform's text line end (CR LF on Windows),
    // as the table always had.
    for (std::size_t i = 0; i < table.size(); ++i) {
        const std::string_view record = table[i];
        if (!file.write(record) || !file.write("\n")) return false;
    }
    return file.commit() == FileReplacement::Outcome::replaced;
}

}  // namespace veldra
