// Captures what a piece of code writes to standard output (file descriptor 1,
// so printf from any thread is included).
#pragma once

#include <functional>
#include <string>

namespace veldra::test {

std::string captureStdout(const std::function<void()>& body);
std::string captureStderr(const std::function<void()>& body);

}  // namespace veldra::test
