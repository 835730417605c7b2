// Files written whole and durably, and the lock that serialises the jobs
// sharing one stored file. Kept apart from system.h: these calls differ the
// most between Windows and POSIX, and their order matters for what a power
// cut or a kill leaves behind.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace veldra::platform {

// The steps of storing a file that decide what survives a crash, in the order
// they happen. A test installs a hook to see that order, and to make a step
// fail as a full disk or a held file would; the library itself never does.
enum class FileStep { create, write, flushFile, closeFile, rename, flushDirectory, remove };
// Called before each step; false makes the step fail (closeFile and remove
// are only seen).
using FileStepHook = bool (*)(FileStep step, const char* path);
// nullptr removes the hook. Meant for tests, set while no job runs.
void setFileStepHook(FileStepHook hook);

// A file this process is creating beside its target. The file is created
// only if nothing has its name; while it is open, no other process takes it
// for a left-over (see removeAbandonedFile). Text mode: every "\n" is
// written as the platform's text line end.
class NewFile {
public:
    NewFile() = default;
    ~NewFile();
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    // False when the file exists already or cannot be created.
    bool create(const std::string& path);
    bool isOpen() const;
    // Buffered; false once any write has failed (a full disk, a file-size
    // limit), and from then on.
    bool write(const char* data, std::size_t size);
    bool write(const std::string& text) { return write(text.data(), text.size()); }
    // Writes out the buffer and flushes the file to the disk; false when
    // that, or an earlier write, failed. The file stays open (and so is no
    // left-over to anyone) until it is replaced or the object ends.
    bool finish();
    const std::string& path() const { return path_; }
    // Gives the file the permission bits of `model` where the platform has
    // them (POSIX); on Windows nothing is copied, so a read-only target
    // never makes a read-only file that cannot be removed.
    bool copyPermissionsFrom(const std::string& model);

    // Closes the file and removes it, unless replaceFileDurably moved it.
    void discard();

private:
    friend bool replaceFileDurably(NewFile& file, const std::string& to);
    bool drain();
    bool flushToDisk();
    bool close();

    long long handle_ = -1;
    bool failed_ = false;
    bool moved_ = false;
    std::string buffer_;
    std::string path_;
};

// Moves a finished file over `to` in one step and makes the move durable: the
// directory is flushed after the rename on POSIX, the move is written through
// on Windows. False when the move failed (on Windows also when another
// program holds `to` open without sharing delete access); the file is then
// still there, for discard().
bool replaceFileDurably(NewFile& file, const std::string& to);

// Removes a file; false when it could not be removed.
bool removeFile(const std::string& path);

// Removes a file left behind by a writer that was killed; a file that a live
// writer still has open is left alone. False when nothing was removed.
bool removeAbandonedFile(const std::string& path);

// The names of the entries of `directory` (without "." and ".."); empty when
// it cannot be read.
std::vector<std::string> directoryEntries(const std::string& directory);

// The length of the regular file at `path`; -1 for anything else (missing,
// a directory, a device), whose length says nothing about what a read gives.
long long regularFileLength(const std::string& path);

// An id of the calling process, for names that must differ between processes.
unsigned long processId();

// An exclusive lock on a lock file, held while the object lives. It excludes
// other processes and other threads of this process alike (each object opens
// the file on its own), and the system releases it when the process dies.
class FileLock {
public:
    enum class Result { locked, busy, unavailable };

    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Creates the lock file if missing and waits up to `waitMilliseconds` for
    // the lock: busy when another holder kept it that long, unavailable when
    // the lock file cannot be opened or locked at all.
    Result acquire(const std::string& path, unsigned waitMilliseconds);
    void release();

private:
    long long handle_ = -1;
};

}  // namespace veldra::platform
