// The process's current directory switched for one scope. The old exports
// resolve their fixed paths (paths.h) against the current directory, so a
// caller that runs one for a work directory makes it current for the call.
// The current directory belongs to the whole process: no other thread may
// run a job meanwhile.
#pragma once

#include <filesystem>
#include <system_error>

namespace veldra {

class CurrentDirectory {
public:
    // Throws std::filesystem::filesystem_error when `directory` cannot be
    // made current; nothing is switched then.
    explicit CurrentDirectory(const std::filesystem::path& directory) {
        // A current directory that has been removed is not gone back to.
        std::error_code removed;
        previous_ = std::filesystem::current_path(removed);
        std::filesystem::current_path(directory);
    }
    // Back to the directory that was current before, if there was one; a
    // previous directory that has gone meanwhile leaves the current one as
    // it is.
    ~CurrentDirectory() {
        std::error_code ignored;
        if (!previous_.empty()) std::filesystem::current_path(previous_, ignored);
    }
    CurrentDirectory(const CurrentDirectory&) = delete;
    CurrentDirectory& operator=(const CurrentDirectory&) = delete;

private:
    std::filesystem::path previous_;
};

}  // namespace veldra
