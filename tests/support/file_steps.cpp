/*
 * Records the file steps reported through the platform layer's hook and can make a chosen one
 * fail. The hook and the FileSteps methods share one process-wide Watch under its mutex, so a
 * FileSteps object holds no state of its own. Constructing one resets the record and installs the
 * hook; failAt or failEvery then arms a failure, and steps and names read the record back.
 */
#include "support/file_steps.h"

#include <mutex>

namespace veldra::test {

namespace {

// The hook is a plain function, so what it sees lives here.
struct Watch {
    std::mutex mutex;
    std::vector<RecordedStep> steps;
    bool failing = false;
    platform::FileStep failStep = platform::FileStep::create;
    int failCountdown = 0;
    bool failAlways = false;
};

Watch& watch() {
    static Watch instance;
    return instance;
}

bool hook(platform::FileStep step, const char* path) {
    Watch& w = watch();
    std::lock_guard<std::mutex> guard(w.mutex);
    // Recorded before the verdict, so a step that is made to fail is in the list too.
    w.steps.push_back({step, path});
    // After failAt(write, 2) the first write takes the countdown from 2 to 1 and passes; the
    // second takes it to 0, fails and disarms. The kind is tested first, so other steps leave the
    // countdown alone.
    if (w.failing && step == w.failStep && (w.failAlways || --w.failCountdown == 0)) {
        w.failing = w.failAlways;
        return false;
    }
    return true;
}

}  // namespace

const char* stepName(platform::FileStep step) {
    switch (step) {
        case platform::FileStep::create:
            return "create";
        case platform::FileStep::write:
            return "write";
        case platform::FileStep::flushFile:
            return "flushFile";
        case platform::FileStep::closeFile:
            return "closeFile";
        case platform::FileStep::rename:
            return "rename";
        case platform::FileStep::flushDirectory:
            return "flushDirectory";
        case platform::FileStep::remove:
            return "remove";
    }
    return "?";
}

FileSteps::FileSteps() {
    Watch& w = watch();
    {
        std::lock_guard<std::mutex> guard(w.mutex);
        w.steps.clear();
        w.failing = false;
        w.failAlways = false;
    }
    platform::setFileStepHook(hook);
}

FileSteps::~FileSteps() { platform::setFileStepHook(nullptr); }

void FileSteps::failAt(platform::FileStep step, int occurrence) {
    Watch& w = watch();
    std::lock_guard<std::mutex> guard(w.mutex);
    w.failing = true;
    w.failAlways = false;
    w.failStep = step;
    w.failCountdown = occurrence;
}

void FileSteps::failEvery(platform::FileStep step) {
    Watch& w = watch();
    std::lock_guard<std::mutex> guard(w.mutex);
    w.failing = true;
    w.failAlways = true;
    w.failStep = step;
}

std::vector<RecordedStep> FileSteps::steps() const {
    Watch& w = watch();
    std::lock_guard<std::mutex> guard(w.mutex);
    // The copy is made under the lock, so the hook can go on recording while the caller reads it.
    return w.steps;
}

std::vector<std::string> FileSteps::names() const {
    std::vector<std::string> result;
    for (const RecordedStep& recorded : steps()) {
        const std::string name = stepName(recorded.step);
        if (name == "write" && !result.empty() && result.back() == "write") continue;
        result.push_back(name);
    }
    return result;
}

}  // namespace veldra::test
