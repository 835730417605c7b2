#include <direct.h>
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <time.h>
#include <windows.h>

#include <mutex>

#include "platform/system.h"
#include "platform/tick_count.h"

namespace veldra::platform {

void sleepMilliseconds(unsigned milliseconds) { ::Sleep(milliseconds); }

std::uint64_t monotonicMilliseconds() {
    // Taken and widened under one lock: a reading taken before a wrap but
    // widened after one taken past it would count a wrap that never was.
    static std::mutex guard;
    static TickCountWidener ticks;
    const std::lock_guard<std::mutex> lock(guard);
    return ticks.widen(::GetTickCount());
}

std::tm localTimeNow() {
    __time64_t now = ::_time64(nullptr);
    std::tm broken{};
    // The C runtime keeps the result in per-thread storage; copy it out at once.
    if (const std::tm* local = ::_localtime64(&now)) {
        broken = *local;
    }
    return broken;
}

bool isDirectory(const char* path) {
    struct _stat64i32 info {};
    return ::_stat64i32(path, &info) == 0 && (info.st_mode & _S_IFDIR) != 0;
}

void makeDirectory(const char* path) { ::_mkdir(path); }

namespace {

// What the C runtime's text mode writes for the text.
std::string withTextLineEnds(const std::string& text) {
    std::string converted;
    converted.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n') converted += '\r';
        converted += c;
    }
    return converted;
}

bool writeAll(HANDLE file, const char* data, std::size_t size) {
    while (size > 0) {
        const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!::WriteFile(file, data, chunk, &written, nullptr) || written == 0) return false;
        data += written;
        size -= written;
    }
    return true;
}

// Cuts the file back to `length`, through a handle of its own: the append
// handle may write only at the end.
void cutBack(const char* path, LARGE_INTEGER length) {
    HANDLE file = ::CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    if (::SetFilePointerEx(file, length, nullptr, FILE_BEGIN)) ::SetEndOfFile(file);
    ::CloseHandle(file);
}

}  // namespace

bool appendWholeText(const char* path, const std::string& text) {
    // Converted before the file is opened: running out of memory here
    // leaves the file untouched.
    const std::string bytes = withTextLineEnds(text);
    // Append access only: every write lands at the end, also when another
    // job appends to the same file. Created here or found: only a file this
    // call created is removed again.
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    bool created = true;
    HANDLE file = ::CreateFileA(path, FILE_APPEND_DATA, share, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_FILE_EXISTS) {
        created = false;
        file = ::CreateFileA(path, FILE_APPEND_DATA, share, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (file == INVALID_HANDLE_VALUE) return false;
    // As on POSIX: after a short or failed write, or a failed close, the file
    // is cut back to its earlier length and a file made here is removed.
    LARGE_INTEGER before{};
    const bool sized = ::GetFileSizeEx(file, &before) != 0;
    bool whole = sized && writeAll(file, bytes.data(), bytes.size());
    if (::CloseHandle(file) == 0) whole = false;
    if (!whole && created) {
        ::DeleteFileA(path);
    } else if (!whole && sized) {
        cutBack(path, before);
    }
    return whole;
}

}  // namespace veldra::platform
