// The files named on the command line, checked before a job starts. The
// library makes a missing input a File Error once the job runs (and may
// leave an empty file of that name behind); the tool names the file and
// stops before anything is created or contacted.
#pragma once

#include <string>
#include <vector>

namespace veldra::cli {

// A file argument as the user gave it and as the job would open it.
struct FileArgument {
    std::string given;
    std::string resolved;
};

// Why a file cannot be read ("no such file", "is a directory", ...), or
// empty when it can.
std::string unreadableReason(const std::string& path);

// "-" would be a file named "-" to the library, never standard input: it is
// refused with a message. True when one was.
bool refusesStandardInput(const std::vector<FileArgument>& files);

// Refuses "-", then names each file that cannot be read. Returns 0 when the
// job may start, else its exit status (bad usage, or no input).
int checkJobInputs(const std::vector<FileArgument>& files);

}  // namespace veldra::cli
