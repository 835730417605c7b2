// The reference table's file: read, locked and written back. Merge jobs in
// other processes, or on other threads of this one, share the table, so a
// job holds a lock on a file beside it from the read to the write-back; the
// table itself is never locked, since the write-back renames a new file
// over it and a lock on the old one would go with it.
#pragma once

#include <string>

#include "job/paths.h"
#include "platform/file.h"
#include "pluimport/record_list.h"

namespace veldra {

// "./dll_config_files/product_refer.csv.lock". Never renamed or removed:
// every merge job locks this one file.
inline constexpr const char* kReferenceTableLockPath = paths::kCurrentReferenceTableLock.text;

// How long a merge job waits for another job to finish with the table. A
// nightly merge of a large table takes seconds; a job still waiting after a
// minute meets a job that hangs, and says so instead of hanging too.
inline constexpr unsigned kReferenceTableLockWaitMilliseconds = 60000;

// The stored table's text as text mode reads it, without the lock (a check
// that writes nothing); empty when there is none. False when the table exists
// but cannot be read whole.
bool readReferenceTable(std::string& stored);

// One job's hold on the table, from the read to the write-back.
class ReferenceTableFile {
public:
    enum class Opened { ok, busy, unreadable };

    explicit ReferenceTableFile(unsigned lockWaitMilliseconds = kReferenceTableLockWaitMilliseconds)
        : lockWait_(lockWaitMilliseconds) {}

    // Takes the lock, then reads the stored table's text (empty when there
    // is none). busy: another job kept the lock for the whole wait.
    // unreadable: the table exists but cannot be read whole.
    Opened open(std::string& stored);
    // Replaces the stored table by `table`, whole or not at all; false
    // leaves the stored table as it was. Without the lock (its file could
    // not be made) nothing is written.
    bool writeBack(const RecordList& table);

private:
    unsigned lockWait_;
    platform::FileLock lock_;
    bool locked_ = false;
};

}  // namespace veldra
