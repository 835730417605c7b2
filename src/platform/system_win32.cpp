#include "platform/system.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <direct.h>
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <time.h>
#include <windows.h>

#include <mutex>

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

bool replaceFile(const char* from, const char* to) {
    return ::MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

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

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const unsigned chunk = size > 0x40000000u ? 0x40000000u : static_cast<unsigned>(size);
        const int written = ::_write(fd, data, chunk);
        if (written <= 0) return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

bool appendWholeText(const char* path, const std::string& text) {
    // Converted before the file is opened: running out of memory here
    // leaves the file untouched.
    const std::string bytes = withTextLineEnds(text);
    // Created here or found: only a file this call created is removed again.
    bool created = true;
    int fd =
        ::_open(path, _O_WRONLY | _O_APPEND | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        fd = ::_open(path, _O_WRONLY | _O_APPEND | _O_BINARY);
    }
    if (fd < 0) return false;
    const long before = ::_filelength(fd);
    bool whole = before >= 0 && writeAll(fd, bytes.data(), bytes.size());
    if (!whole && before >= 0) (void)::_chsize(fd, before);
    if (::_close(fd) != 0) whole = false;
    if (!whole && created) ::_unlink(path);
    return whole;
}

}  // namespace veldra::platform
