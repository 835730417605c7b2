#include <windows.h>

#include "platform/file.h"
#include "platform/file_steps.h"

namespace veldra::platform {

namespace {

HANDLE handleOf(long long handle) {
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle));
}
long long storedHandle(HANDLE handle) {
    return static_cast<long long>(reinterpret_cast<intptr_t>(handle));
}

}  // namespace

void appendText(std::string& buffer, const char* data, std::size_t size) {
    // What the C runtime's text mode writes: CR LF for every LF.
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') buffer += '\r';
        buffer += data[i];
    }
}

bool NewFile::create(const std::string& path) {
    discard();
    if (!recordFileStep(FileStep::create, path.c_str())) return false;
    // Copied first: an allocation that fails must find no file made yet.
    std::string name = path;
    // No FILE_SHARE_DELETE: while this handle is open the file cannot be
    // removed, which is what tells a live writer's file from a left-over.
    HANDLE file = ::CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    handle_ = storedHandle(file);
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
        const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!::WriteFile(handleOf(handle_), data, chunk, &written, nullptr) || written == 0) {
            failed_ = true;
            break;
        }
        data += written;
        size -= written;
    }
    buffer_.clear();
    return !failed_;
}

bool NewFile::flushToDisk() { return ::FlushFileBuffers(handleOf(handle_)) != 0; }

bool NewFile::close() {
    if (handle_ < 0) return true;
    (void)recordFileStep(FileStep::closeFile, path_.c_str());
    const bool closed = ::CloseHandle(handleOf(handle_)) != 0;
    handle_ = -1;
    return closed;
}

bool NewFile::copyPermissionsFrom(const std::string&) { return true; }

bool replaceFileDurably(NewFile& file, const std::string& to) {
    if (file.handle_ < 0 || file.failed_) return false;
    // Closed first: a file open without FILE_SHARE_DELETE cannot be moved.
    if (!file.close()) return false;
    if (!recordFileStep(FileStep::rename, to.c_str())) return false;
    // Windows refuses to replace a read-only file; said here too, so that
    // every system that runs this DLL (wine replaces it) keeps such a file.
    const DWORD target = ::GetFileAttributesA(to.c_str());
    if (target != INVALID_FILE_ATTRIBUTES && (target & FILE_ATTRIBUTE_READONLY) != 0) return false;
    // Fails when another program (a spreadsheet showing the report) holds
    // the target open without sharing delete access.
    if (::MoveFileExA(file.path_.c_str(), to.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
        return false;
    }
    file.moved_ = true;
    file.path_.clear();
    return true;
}

bool removeFile(const std::string& path) {
    (void)recordFileStep(FileStep::remove, path.c_str());
    return ::DeleteFileA(path.c_str()) != 0;
}

bool removeAbandonedFile(const std::string& path) {
    // A live writer's file is open without delete sharing: removing it fails.
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return false;
    }
    return removeFile(path);
}

std::vector<std::string> directoryEntries(const std::string& directory) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA found{};
    HANDLE search = ::FindFirstFileA((directory + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        const std::string name = found.cFileName;
        if (name != "." && name != "..") names.push_back(name);
    } while (::FindNextFileA(search, &found));
    ::FindClose(search);
    return names;
}

long long regularFileLength(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return -1;
    if ((data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
        return -1;
    }
    return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

unsigned long processId() { return ::GetCurrentProcessId(); }

long long openLockFile(const std::string& path) {
    HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    return file == INVALID_HANDLE_VALUE ? -1 : storedHandle(file);
}

// A byte range lock belongs to the handle: two threads of one process, each
// with its own handle, exclude each other.
LockTry tryLockFile(long long handle) {
    OVERLAPPED at{};
    if (::LockFileEx(handleOf(handle), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                     &at)) {
        return LockTry::locked;
    }
    const DWORD error = ::GetLastError();
    return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? LockTry::held
                                                                      : LockTry::failed;
}

void closeLockFile(long long handle) { ::CloseHandle(handleOf(handle)); }

void unlockFile(long long handle) {
    OVERLAPPED at{};
    ::UnlockFileEx(handleOf(handle), 0, 1, 0, &at);
    closeLockFile(handle);
}

}  // namespace veldra::platform
