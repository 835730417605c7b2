// Placeholder: this job is built in its own change.
#include "api/scalejob.h"
namespace veldra {
std::vector<NumberedRecord> scalejob::mergeReferenceTable(std::vector<std::string>) { return {}; }
}  // namespace veldra
