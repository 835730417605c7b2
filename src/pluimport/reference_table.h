// The reference table: every product record the merging file job has
// processed, one per line, sorted by PLU number. It is merged and rewritten
// by scalejob::mergeReferenceTable (reference_table.cpp).
#pragma once

#include "job/paths.h"
#include "pluimport/record_list.h"
#include "pluimport/reference_table_store.h"

namespace veldra {

// The merge as the file job runs it (scalejob::mergeReferenceTable, in
// job/scalejob.h, is a thin caller of it over a list of strings): the records
// merged into the stored table,
// which is rewritten; the merged table, sorted by number. A table that exists
// but cannot be read whole, or that another job keeps locked for longer than
// `lockWaitMilliseconds`, gives no records; that, and a rewrite that fails
// (the merged table is returned all the same), prints a line saying so and
// sets `status`. The stored table then keeps its content.
RecordList mergeIntoReferenceTable(
    const RecordList& records, int& status,
    unsigned lockWaitMilliseconds = kReferenceTableLockWaitMilliseconds);

// The same merge with the table left as it is, read without the lock and
// never written (`veldra check` shows what a send would do without writing
// anything).
RecordList mergeWithReferenceTable(const RecordList& records, int& status);

}  // namespace veldra
