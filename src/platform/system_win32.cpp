#include "platform/system.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <direct.h>
#include <sys/stat.h>
#include <time.h>
#include <windows.h>

namespace veldra::platform {

void sleepMilliseconds(unsigned milliseconds) { ::Sleep(milliseconds); }

std::uint64_t monotonicMilliseconds() { return ::GetTickCount64(); }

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

}  // namespace veldra::platform
