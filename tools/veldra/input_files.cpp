/*
 * Tests the files named on a command line before a job starts, and turns what it finds into
 * messages on standard error and an exit status. checkJobInputs first lets refusesStandardInput
 * turn away "-", then asks unreadableReason about each resolved path, where an empty reason means
 * the file can be read.
 */
#include "input_files.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <system_error>

#include "job_runner.h"

namespace fs = std::filesystem;

namespace veldra::cli {

std::string unreadableReason(const std::string& path) {
    std::error_code error;
    if (!fs::exists(path, error)) return "no such file";
    if (fs::is_directory(path, error)) return "is a directory";
    std::ifstream in(path, std::ios::binary);
    if (!in) return "cannot be opened";
    char byte = 0;
    // Reading from an empty file sets the end and fail bits but not the bad bit, so an empty file
    // passes.
    in.read(&byte, 1);
    if (in.bad()) return "cannot be read";
    return {};
}

bool refusesStandardInput(const std::vector<FileArgument>& files) {
    for (const FileArgument& file : files) {
        if (file.given != "-") continue;
        std::cerr << "veldra: \"-\" would be read as a file named \"-\", not as standard input;"
                     " give the file's path (for a file of that name: ./-)\n";
        return true;
    }
    return false;
}

int checkJobInputs(const std::vector<FileArgument>& files) {
    if (refusesStandardInput(files)) return kExitUsage;
    int status = kExitOk;
    for (const FileArgument& file : files) {
        if (file.given.empty()) continue;
        const std::string reason = unreadableReason(file.resolved);
        if (reason.empty()) continue;
        std::cerr << "veldra: " << file.given << ": " << reason << "\n";
        // The loop goes on after a failure, so one run names every unreadable file.
        status = kExitNoInput;
    }
    return status;
}

}  // namespace veldra::cli
