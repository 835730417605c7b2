// The reference table: every product record the merging file job has
// processed, one per line, sorted by PLU number. It is merged and rewritten
// by scalejob::mergeReferenceTable (reference_table.cpp).
#pragma once

#include "job/paths.h"
#include "pluimport/record_list.h"

namespace veldra {

// The merge over arenas, as the job runs it (scalejob::mergeReferenceTable is
// the same merge over strings): the records merged into the stored table,
// which is rewritten; the merged table, sorted by number. A table that exists
// but cannot be read whole, or a rewrite that fails, prints a line saying so
// and sets `status`; the stored table then keeps its content.
RecordList mergeIntoReferenceTable(const RecordList& records, int& status);

}  // namespace veldra
