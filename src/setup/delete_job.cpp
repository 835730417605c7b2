// Placeholder: this job is built in its own change.
#include "api/scalejob.h"
namespace veldra {
void scalejob::deletePlu(const char*, int, std::string) {}
}  // namespace veldra
