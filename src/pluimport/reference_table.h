// The reference table: every product record the merging file job has
// processed, one per line, sorted by PLU number. It is merged and rewritten
// by scalejob::mergeReferenceTable (reference_table.cpp).
#pragma once

#include "api/paths.h"

namespace veldra {

// The only state that outlives a job: hosts keep it between jobs.
inline constexpr auto kReferenceTableJoined = joinPath(kConfigDirectory, "product_refer.csv");
inline constexpr const char* kReferenceTablePath = kReferenceTableJoined.text;

}  // namespace veldra
