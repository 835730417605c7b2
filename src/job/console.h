// The job's console: every line a job prints goes through here. Without a
// line sink (the old exports, and jobs whose host set none) the bytes go to
// standard output or standard error exactly as printf and fprintf write
// them; with one, the current job's sink gets them line by line.
#pragma once

namespace veldra {

#if defined(__GNUC__)
#define VELDRA_PRINTF_FORMAT(at) __attribute__((format(printf, at, at + 1)))
#else
#define VELDRA_PRINTF_FORMAT(at)
#endif

// printf for the job's standard output.
void jobPrintf(const char* format, ...) noexcept VELDRA_PRINTF_FORMAT(1);
// fprintf(stderr, ...) for the job's standard error.
void jobErrorPrintf(const char* format, ...) noexcept VELDRA_PRINTF_FORMAT(1);

}  // namespace veldra
