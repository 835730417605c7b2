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

// Moves `from` over `to`, replacing `to` in one step where the system allows.
bool replaceFile(const char* from, const char* to);

}  // namespace veldra::platform
