// Placeholder: this job is built in its own change.
#include "api/scalejob.h"
namespace veldra {
void scalejob::writeReportCsv(const std::string&, const std::string&) {}
}  // namespace veldra
