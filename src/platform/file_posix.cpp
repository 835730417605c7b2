#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "platform/file.h"
#include "platform/file_steps.h"

namespace veldra::platform {

namespace {

int descriptor(long long handle) { return static_cast<int>(handle); }

// Flushes a directory, so that a rename in it survives a power cut. Some
// file systems refuse fsync on a directory (EINVAL); their renames are
// durable by other means, so that is no failure.
bool flushDirectory(const std::string& directory) {
    if (!recordFileStep(FileStep::flushDirectory, directory.c_str())) return false;
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int result = ::fsync(fd);
    while (result != 0 && errno == EINTR) result = ::fsync(fd);
    const bool flushed = result == 0 || errno == EINVAL;
    ::close(fd);
    return flushed;
}

// The same file at `path` as the one open on `fd` (not one made since under
// that name).
bool sameFile(int fd, const std::string& path) {
    struct stat open {};
    struct stat named {};
    return ::fstat(fd, &open) == 0 && ::lstat(path.c_str(), &named) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

}  // namespace

void appendText(std::string& buffer, const char* data, std::size_t size) {
    buffer.append(data, size);
}

bool NewFile::create(const std::string& path) {
    discard();
    if (!recordFileStep(FileStep::create, path.c_str())) return false;
    // Copied first: an allocation that fails must find no file made yet.
    std::string name = path;
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return false;
    // The lock marks the file as a live writer's: removeAbandonedFile takes
    // only files whose lock it gets. Should it have taken this one between
    // the open and the lock, the name no longer leads here and the file is
    // given up.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !sameFile(fd, path)) {
        ::close(fd);
        return false;
    }
    handle_ = fd;
    path_ = std::move(name);
    failed_ = false;
    moved_ = false;
    buffer_.clear();
    return true;
}

bool NewFile::drain() {
    const char* data = buffer_.data();
    std::size_t size = buffer_.size();
    if (size > 0 && !recordFileStep(FileStep::write, path_.c_str())) failed_ = true;
    while (size > 0 && !failed_) {
        const ssize_t written = ::write(descriptor(handle_), data, size);
        if (written < 0 && errno == EINTR) continue;
        // A full disk (ENOSPC) and a file-size limit (EFBIG) end alike.
        if (written <= 0) {
            failed_ = true;
            break;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    buffer_.clear();
    return !failed_;
}

bool NewFile::flushToDisk() {
    int result = ::fsync(descriptor(handle_));
    while (result != 0 && errno == EINTR) result = ::fsync(descriptor(handle_));
    return result == 0;
}

bool NewFile::close() {
    if (handle_ < 0) return true;
    (void)recordFileStep(FileStep::closeFile, path_.c_str());
    const bool closed = ::close(descriptor(handle_)) == 0;
    handle_ = -1;
    return closed;
}

bool NewFile::copyPermissionsFrom(const std::string& model) {
    struct stat info {};
    if (::stat(model.c_str(), &info) != 0) return true;
    return handle_ >= 0 && ::fchmod(descriptor(handle_), info.st_mode & 07777) == 0;
}

bool replaceFileDurably(NewFile& file, const std::string& to) {
    if (file.handle_ < 0 || file.failed_) return false;
    if (!recordFileStep(FileStep::rename, to.c_str())) return false;
    if (std::rename(file.path_.c_str(), to.c_str()) != 0) return false;
    file.moved_ = true;
    // Kept open (and locked) until here, so that no one took it for a
    // left-over before it had its name.
    // The new content is in place either way; a directory that cannot be
    // flushed only leaves the rename to the file system's own schedule.
    (void)flushDirectory(directoryOf(to));
    file.close();
    file.path_.clear();
    return true;
}

bool removeFile(const std::string& path) {
    (void)recordFileStep(FileStep::remove, path.c_str());
    return ::unlink(path.c_str()) == 0;
}

bool removeAbandonedFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat info {};
    bool removed = false;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        sameFile(fd, path)) {
        removed = removeFile(path);
    }
    ::close(fd);
    return removed;
}

std::vector<std::string> directoryEntries(const std::string& directory) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(directory.c_str());
    if (dir == nullptr) return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

long long regularFileLength(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
    return static_cast<long long>(info.st_size);
}

unsigned long processId() { return static_cast<unsigned long>(::getpid()); }

long long openLockFile(const std::string& path) {
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
}

// flock, not fcntl locks: an fcntl lock belongs to the process, so two
// threads of one host would both get it. flock locks belong to the open
// file, and each FileLock opens its own.
LockTry tryLockFile(long long handle) {
    if (::flock(descriptor(handle), LOCK_EX | LOCK_NB) == 0) return LockTry::locked;
    return errno == EWOULDBLOCK || errno == EINTR ? LockTry::held : LockTry::failed;
}

void closeLockFile(long long handle) { ::close(descriptor(handle)); }

// Closing the file gives its flock lock up.
void unlockFile(long long handle) { closeLockFile(handle); }

}  // namespace veldra::platform
