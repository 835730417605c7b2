// Watching the library store a file: every durable-write step it takes,
// in order, through the platform layer's hook, and a chosen step made to
// fail as a full disk, a held file or a lost rename would.
#pragma once

#include <string>
#include <vector>

#include "platform/file.h"

namespace veldra::test {

struct RecordedStep {
    platform::FileStep step;
    std::string path;
};

// Installed while it lives; one at a time.
class FileSteps {
public:
    FileSteps();
    ~FileSteps();
    FileSteps(const FileSteps&) = delete;
    FileSteps& operator=(const FileSteps&) = delete;

    // The `occurrence`-th (1-based) step of that kind from now on fails.
    void failAt(platform::FileStep step, int occurrence = 1);
    // Every step of that kind from now on fails.
    void failEvery(platform::FileStep step);
    std::vector<RecordedStep> steps() const;
    // The steps as names ("create", "write", ...), writes that follow each
    // other shown once: the order the tests compare.
    std::vector<std::string> names() const;
};

const char* stepName(platform::FileStep step);

}  // namespace veldra::test
