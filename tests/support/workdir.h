// A fresh working directory for one test: the jobs resolve
// ./dll_config_files, ./log_files and ./report_data against the current
// directory, so every test that runs a job runs it in its own.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "job/current_directory.h"

namespace veldra::test {

class ScopedWorkDir {
public:
    // Creates a temporary directory with "log_files" and "dll_config_files"
    // inside and makes it the current directory.
    ScopedWorkDir();
    ~ScopedWorkDir();
    ScopedWorkDir(const ScopedWorkDir&) = delete;
    ScopedWorkDir& operator=(const ScopedWorkDir&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
    // Made before path_ is removed and gone before it (declared after it).
    std::unique_ptr<CurrentDirectory> current_;
};

// Writes `content` to `path` byte for byte (binary mode).
void writeFile(const std::string& path, const std::string& content);
// The whole file, byte for byte; empty when it cannot be read.
std::string readFile(const std::string& path);
bool fileExists(const std::string& path);
// The names in a directory, sorted; what a test compares to see that no
// file was left beside another.
std::vector<std::string> directoryNames(const std::string& path);
// Copies the files of the example configuration directory
// (examples/dll_config_files) into ./dll_config_files.
void copyExampleConfig();

}  // namespace veldra::test
