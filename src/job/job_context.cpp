#include "job/job_context.h"

#include <new>

namespace veldra::job {

namespace {

// What each stream holds between line ends: the scales' threads write
// their lines in pieces, so several scales' pieces may wait for theirs.
constexpr std::size_t kPendingRoom = 4096;

// The one thread-local slot of the library: which job this thread works
// for. Set only by JobScope, so it never outlives the context it names.
thread_local JobContext* threadJob = nullptr;

bool isAbsolute(const std::string& path) {
    if (path.empty()) return false;
    if (path[0] == '/' || path[0] == '\\') return true;
    // "C:\..." or "C:/...": a drive letter; "C:file" is relative to the
    // drive's current directory, which only the process knows, so it is
    // left alone too.
    return path.size() >= 2 && path[1] == ':';
}

}  // namespace

JobContext::JobContext(std::string workDirectory) : workDirectory_(std::move(workDirectory)) {}

std::string JobContext::resolve(const std::string& path) const {
    if (workDirectory_.empty() || path.empty() || isAbsolute(path)) return path;
    std::string joined = workDirectory_;
    if (joined.back() != '/' && joined.back() != '\\') joined += '/';
    joined += path;
    return joined;
}

void JobContext::setLineSink(LineSink sink) {
    lineSink_ = std::move(sink);
    // On the thread that sets the job up: a thread's first allocation sets
    // up an allocator arena of its own, whose address-space calls would
    // hold up the starts of the scales still to come.
    try {
        pendingOut_.reserve(kPendingRoom);
        pendingErr_.reserve(kPendingRoom);
    } catch (const std::bad_alloc&) {
        // The lines still go; they take their room as they come.
    }
}

void JobContext::writeConsole(Stream stream, const char* data, std::size_t size) noexcept {
    std::lock_guard<std::mutex> lock(consoleMutex_);
    std::string& pending = stream == Stream::out ? pendingOut_ : pendingErr_;
    try {
        pending.append(data, size);
    } catch (...) {
        // No memory for the line: what is pending goes as it is.
    }
    deliverLines(pending);
}

void JobContext::deliverLines(std::string& pending) noexcept {
    std::size_t start = 0;
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
        pending[end] = '\0';
        try {
            lineSink_(pending.c_str() + start);
        } catch (...) {
            // A host's sink that throws loses its line, not the job.
        }
    }
    pending.erase(0, start);
}

void JobContext::finishConsole() noexcept {
    std::lock_guard<std::mutex> lock(consoleMutex_);
    for (std::string* pending : {&pendingOut_, &pendingErr_}) {
        if (pending->empty()) continue;
        try {
            lineSink_(pending->c_str());
        } catch (...) {
        }
        pending->clear();
    }
}

void JobContext::reportProgress(const char* address, Phase phase, long long acknowledged,
                                long long total) const noexcept {
    if (!progressSink_) return;
    try {
        progressSink_(address, phase, acknowledged, total);
    } catch (...) {
    }
}

JobContext* currentJob() noexcept { return threadJob; }

JobScope::JobScope(JobContext* context) noexcept : previous_(threadJob) { threadJob = context; }

JobScope::~JobScope() { threadJob = previous_; }

std::string jobPath(const std::string& path) {
    const JobContext* context = threadJob;
    return context != nullptr ? context->resolve(path) : path;
}

bool jobCancelled() noexcept {
    const JobContext* context = threadJob;
    return context != nullptr && context->cancelled();
}

}  // namespace veldra::job
