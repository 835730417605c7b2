// A stored file replaced whole: its new content goes to a file of its own
// beside it, which is flushed to the disk and then moved over it in one
// step. Whatever stops the writing (a kill, a full disk, a file-size limit,
// an exception) leaves the old file as it was.
#pragma once

#include <string>
#include <string_view>

#include "platform/file.h"

namespace veldra {

class FileReplacement {
public:
    enum class Outcome { replaced, notWritten, notReplaced };

    explicit FileReplacement(std::string target) : target_(std::move(target)) {}

    // Removes what killed writers of the same target left beside it, then
    // creates this writer's own file; false when it cannot be created.
    bool begin();
    bool write(std::string_view text) { return file_.write(text.data(), text.size()); }
    // The replacement gets the stored file's permission bits (POSIX).
    bool keepPermissions() { return file_.copyPermissionsFrom(target_); }
    // notWritten: a write or the flush failed; notReplaced: the move over
    // the target failed. Either way the new file is removed and the target
    // keeps its content.
    Outcome commit();

    const std::string& target() const { return target_; }

private:
    std::string target_;
    platform::NewFile file_;
};

// Whether `name` is the name of a replacement file of the stored file named
// `storedName` (both without directory).
bool isReplacementFileOf(const std::string& name, const std::string& storedName);

}  // namespace veldra
