/*
 * Implements the platform calls with POSIX functions and keeps no state between calls. The append
 * notes the file's size before it hands the bytes to a write loop, and uses that size to undo a
 * failed write or close.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/system.h"

namespace veldra::platform {

void sleepMilliseconds(unsigned milliseconds) {
    timespec ts{};
    ts.tv_sec = milliseconds / 1000;
    // The remainder keeps tv_nsec below one second, as nanosleep requires: 1500 ms gives 1 s and
    // 500000000 ns.
    ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    // A signal ends the sleep early and leaves the remaining time in ts, so the next pass sleeps
    // only that.
    while (::nanosleep(&ts, &ts) != 0) {
    }
}

std::uint64_t monotonicMilliseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000u +
           static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

std::tm localTimeNow() {
    std::time_t now = std::time(nullptr);
    std::tm broken{};
    ::localtime_r(&now, &broken);
    return broken;
}

bool isDirectory(const char* path) {
    struct stat info {};
    return ::stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

void makeDirectory(const char* path) { ::mkdir(path, 0777); }

namespace {

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

bool appendWholeText(const char* path, const std::string& text) {
    // Created here or found: only a file this call created is removed again.
    bool created = true;
    // O_EXCL makes success proof that this call created the file.
    int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        fd = ::open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
    }
    if (fd < 0) return false;
    struct stat info {};
    // With -1 nothing is written, so nothing needs cutting back.
    const off_t before = ::fstat(fd, &info) == 0 ? info.st_size : -1;
    bool whole = before >= 0 && writeAll(fd, text.data(), text.size());
    if (!whole && before >= 0) (void)::ftruncate(fd, before);
    // The descriptor is gone after close, so this cut goes by path.
    if (::close(fd) != 0 && whole) {
        whole = false;
        (void)::truncate(path, before);
    }
    if (!whole && created) ::unlink(path);
    return whole;
}

}  // namespace veldra::platform
