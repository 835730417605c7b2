// Placeholder: this job is built in its own change.
#include "api/scalejob.h"
namespace veldra {
void scalejob::sendPlu(const char*, const char*, std::string, int) {}
}  // namespace veldra
