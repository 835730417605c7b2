// Placeholder: this job is built in its own change.
#include "api/scalejob.h"
namespace veldra {
std::string scalejob::getTransactionInformation(const char*, const char*, const char*, const char*, const char*, const char*, int, std::string) { return {}; }
std::vector<ScaleResult> scalejob::fetchTransactions(const std::string&, const std::string&, const std::string&, const char*, const char*, const char*, const char*, int, std::string&, std::vector<std::string>) { return {}; }
}  // namespace veldra
