// C runtime and kernel pieces that differ between Windows and POSIX.
#pragma once

#include <ctime>
#include <string>

namespace veldra::platform {

void sleepMilliseconds(unsigned milliseconds);

// The current local time, broken down.
std::tm localTimeNow();

bool isDirectory(const char* path);
// Creates one directory level; the outcome is for the caller to test.
void makeDirectory(const char* path);

// Moves `from` over `to`, replacing `to` in one step where the system allows.
bool replaceFile(const char* from, const char* to);

}  // namespace veldra::platform
