// C runtime and kernel pieces that differ between Windows and POSIX.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace veldra::platform {

void sleepMilliseconds(unsigned milliseconds);

// Milliseconds on a clock that never goes back (not the time of day, which
// can be set back); only differences between two readings mean anything.
std::uint64_t monotonicMilliseconds();

// The current local time, broken down.
std::tm localTimeNow();

bool isDirectory(const char* path);
// Creates one directory level; the outcome is for the caller to test.
void makeDirectory(const char* path);

// Appends `text` to the file at `path`, creating it when missing, with every
// "\n" written as the platform's text line end. The text lands whole or not
// at all: after a short or failed write or a failed close the file is cut
// back to its earlier size, and a file this call created is removed, so a
// reader never meets part of it. False when the file could not be opened or
// the text did not land whole.
bool appendWholeText(const char* path, const std::string& text);

}  // namespace veldra::platform
