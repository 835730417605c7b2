// Placeholder: this job is built in its own change.
#include "api/scalejob.h"
namespace veldra {
void scalejob::sendPreKey(const char*, const char*, std::string) {}
}  // namespace veldra
