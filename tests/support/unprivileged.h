// Running a piece of a test as a user without privileges: root opens files of
// mode 000 as if they were readable, and CI runs as root.
#pragma once

#include <functional>
#include <string>

namespace veldra::test {

// The user id taken when the test runs as root ("nobody" on Debian).
constexpr unsigned kUnprivilegedUid = 65534;

// Runs `body` in a child process that has dropped to kUnprivilegedUid when
// the test runs as root (and keeps its own user otherwise), with its
// standard output written to `outputPath`. Returns the child's exit code,
// which is `body`'s result; -1 when the child could not be run or did not
// exit normally.
int runUnprivileged(const std::function<int()>& body, const std::string& outputPath);

// Runs `body` in a child process whose files may not grow past `bytes`
// (RLIMIT_FSIZE), with SIGXFSZ ignored so that a write past the limit fails
// with EFBIG instead of ending the process; standard output goes to
// `outputPath`. Returns the child's exit code, -1 as above.
int runWithFileSizeLimit(unsigned long long bytes, const std::function<int()>& body,
                         const std::string& outputPath);

// Runs `body` in a child process that may map at most `extraBytes` more
// memory than it holds when it starts (RLIMIT_AS); standard output goes to
// `outputPath`. Not for sanitizer builds, whose shadow memory the limit
// refuses.
int runWithMemoryLimit(unsigned long long extraBytes, const std::function<int()>& body,
                       const std::string& outputPath);

}  // namespace veldra::test
