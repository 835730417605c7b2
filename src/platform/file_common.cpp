// The parts of the file layer that both platforms share.
#include <atomic>

#include "platform/file.h"
#include "platform/file_steps.h"
#include "platform/system.h"

namespace veldra::platform {

namespace {
std::atomic<FileStepHook> stepHook{nullptr};
}  // namespace

void setFileStepHook(FileStepHook hook) { stepHook.store(hook); }

bool recordFileStep(FileStep step, const char* path) {
    const FileStepHook hook = stepHook.load();
    return hook == nullptr || hook(step, path);
}

std::string directoryOf(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos) return ".";
    if (slash == 0) return path.substr(0, 1);
    return path.substr(0, slash);
}

NewFile::~NewFile() { discard(); }

bool NewFile::isOpen() const { return handle_ >= 0; }

bool NewFile::write(const char* data, std::size_t size) {
    if (failed_ || handle_ < 0) return false;
    // Written out in pieces of about this size: few system calls, and no
    // copy of a whole large file in memory.
    constexpr std::size_t kBufferSize = 1 << 16;
    appendText(buffer_, data, size);
    return buffer_.size() < kBufferSize || drain();
}

bool NewFile::finish() {
    if (failed_ || handle_ < 0 || !drain()) return false;
    if (!recordFileStep(FileStep::flushFile, path_.c_str()) || !flushToDisk()) failed_ = true;
    return !failed_;
}

void NewFile::discard() {
    if (handle_ < 0 && (moved_ || path_.empty())) return;
    close();
    if (!moved_ && !path_.empty()) {
        removeFile(path_);
        path_.clear();
    }
}

FileLock::~FileLock() { release(); }

FileLock::Result FileLock::acquire(const std::string& path, unsigned waitMilliseconds) {
    release();
    const long long file = openLockFile(path);
    if (file < 0) return Result::unavailable;
    // Polled: neither platform's lock call can wait for a bounded time. The
    // pause is short beside a merge's seconds and spares the processor.
    constexpr unsigned kPauseBetweenTriesMs = 20;
    const std::uint64_t start = monotonicMilliseconds();
    for (;;) {
        switch (tryLockFile(file)) {
            case LockTry::locked:
                handle_ = file;
                return Result::locked;
            case LockTry::failed:
                closeLockFile(file);
                return Result::unavailable;
            case LockTry::held:
                break;
        }
        if (monotonicMilliseconds() - start >= waitMilliseconds) {
            closeLockFile(file);
            return Result::busy;
        }
        sleepMilliseconds(kPauseBetweenTriesMs);
    }
}

void FileLock::release() {
    if (handle_ < 0) return;
    unlockFile(handle_);
    handle_ = -1;
}

}  // namespace veldra::platform
