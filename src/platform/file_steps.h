// Internal to the file layer: pieces its two platform files share.
#pragma once

#include <cstddef>
#include <string>

#include "platform/file.h"

namespace veldra::platform {

// Tells the installed hook, if any, about one step; false when the step is
// to fail.
bool recordFileStep(FileStep step, const char* path);

// The directory part of a path ("." for a bare name).
std::string directoryOf(const std::string& path);

// Appends the bytes as the platform's text mode writes them.
void appendText(std::string& buffer, const char* data, std::size_t size);

}  // namespace veldra::platform
