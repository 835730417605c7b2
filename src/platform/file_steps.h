// Internal to the file layer: what its shared part and its two platform
// files give each other.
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

// FileLock's system calls, in each platform file; FileLock::acquire does
// the waiting between the tries.

// Opens the lock file, creating it if missing; -1 when it cannot be opened.
long long openLockFile(const std::string& path);
enum class LockTry { locked, held, failed };
// One try without waiting: held when another holder has the lock, failed
// when the file cannot be locked at all.
LockTry tryLockFile(long long handle);
// Closes a lock file whose lock was not taken.
void closeLockFile(long long handle);
// Gives up a held lock and closes its file.
void unlockFile(long long handle);

}  // namespace veldra::platform
