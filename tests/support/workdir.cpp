/*
 * Gives a test a private directory to run in, plus small file helpers for it. The constructor
 * makes a uniquely named directory with the log and configuration directories inside, then enters
 * it; the destructor undoes this in reverse. Relative paths passed to the helpers resolve against
 * the current directory, so a ScopedWorkDir has to be alive before they are used that way.
 * Failures to create the directory or to write a file are thrown as std::runtime_error.
 */
#include "support/workdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "job/paths.h"

namespace fs = std::filesystem;

namespace veldra::test {

ScopedWorkDir::ScopedWorkDir() {
    std::random_device seed;
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
        fs::path candidate = fs::temp_directory_path() / ("veldra-test-" + std::to_string(seed()));
        // create_directory returns false when the name is already taken, so a collision just leads
        // to another random number.
        if (fs::create_directory(candidate)) path_ = candidate.string();
    }
    if (path_.empty()) throw std::runtime_error("cannot create a test directory");
    fs::create_directory(fs::path(path_) / paths::kLogDirectory);
    fs::create_directory(fs::path(path_) / paths::kConfigDirectory);
    current_ = std::make_unique<CurrentDirectory>(path_);
}

ScopedWorkDir::~ScopedWorkDir() {
    // The CurrentDirectory object has to end first, while the directory it was made for still
    // exists.
    current_.reset();
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool fileExists(const std::string& path) { return fs::exists(path); }

void copyExampleConfig() {
    fs::path source = fs::path(VELDRA_SOURCE_DIR) / "examples" / "dll_config_files";
    for (const auto& entry : fs::directory_iterator(source)) {
        fs::copy_file(entry.path(), fs::path("dll_config_files") / entry.path().filename(),
                      fs::copy_options::overwrite_existing);
    }
}

std::vector<std::string> directoryNames(const std::string& path) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace veldra::test
