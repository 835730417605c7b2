// Placeholder: this job is built in its own change.
#include "api/scalejob.h"
namespace veldra {
void scalejob::recycleReport(const char*, const std::string&, const std::string&, std::string) {}
std::vector<ScaleResult> scalejob::fetchReport(const std::string&, const std::string&, const std::string&, const std::string&, std::string&, std::vector<std::string>) { return {}; }
}  // namespace veldra
