// The reference table: every product record the merging file job has
// processed, one per line, sorted by PLU number. It is merged and rewritten
// by scalejob::mergeReferenceTable (reference_table.cpp).
#pragma once

#include "api/paths.h"
#include "pluimport/record_list.h"

namespace veldra {

// The only state that outlives a job: hosts keep it between jobs.
inline constexpr auto kReferenceTableJoined = joinPath(kConfigDirectory, "product_refer.csv");
inline constexpr const char* kReferenceTablePath = kReferenceTableJoined.text;

// The merge as the file job runs it: the records merged into the stored
// table, which is rewritten; the merged table, sorted by number. A table that
// exists but cannot be read whole, or a rewrite that fails, prints a line
// saying so and sets `status`; the stored table then keeps its content.
// scalejob::mergeReferenceTable (api/scalejob.h) is a thin caller of this
// over a list of strings.
RecordList mergeIntoReferenceTable(const RecordList& records, int& status);

// The same merge with the table left as it is (`veldra check` shows what a
// send would do without writing anything).
RecordList mergeWithReferenceTable(const RecordList& records, int& status);

}  // namespace veldra
