// veldra.exe's console switch for the in-place progress lines, under wine:
//   console_check console RESULT     standard error is a console (run on a
//                                    terminal): virtual-terminal processing
//                                    is switched on while the object lives,
//                                    and the console gets its mode back
//   console_check redirected RESULT  standard error is a file or pipe: no
//                                    cursor sequences, so plain lines
// Writes "ok: ..." to RESULT and exits 0, or "FAIL: ..." and exits 1 (a
// file, since the console redraws whatever goes through it).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "console.h"

namespace {

constexpr DWORD kVirtualTerminalProcessing = 0x0004;

std::FILE* result = nullptr;

int fail(const char* what) {
    std::fprintf(result, "FAIL: %s\n", what);
    return 1;
}

DWORD consoleMode(HANDLE console) {
    DWORD mode = 0;
    ::GetConsoleMode(console, &mode);
    return mode;
}

int onConsole() {
    HANDLE console = reinterpret_cast<HANDLE>(::_get_osfhandle(2));
    DWORD before = 0;
    if (!::GetConsoleMode(console, &before)) return fail("standard error is no console");
    // Start from a console without the flag, as a console before Windows 10
    // (or a fresh one) has it.
    ::SetConsoleMode(console, before & ~kVirtualTerminalProcessing);
    const DWORD plain = consoleMode(console);
    {
        veldra::cli::console::CursorSequences sequences(2);
        if (!sequences.enabled()) return fail("cursor sequences not enabled on a console");
        if ((consoleMode(console) & kVirtualTerminalProcessing) == 0) {
            return fail("virtual-terminal processing not switched on");
        }
    }
    if (consoleMode(console) != plain) return fail("the console's mode was not given back");
    ::SetConsoleMode(console, before);
    std::fprintf(result, "ok: cursor sequences on a console, mode given back\n");
    return 0;
}

int redirected() {
    veldra::cli::console::CursorSequences sequences(2);
    if (sequences.enabled()) return fail("cursor sequences enabled on a redirected stream");
    std::fprintf(result, "ok: plain lines where standard error is redirected\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::printf("usage: console_check console|redirected RESULT\n");
        return 64;
    }
    result = std::fopen(argv[2], "w");
    if (result == nullptr) return 2;
    int status = 64;
    if (std::strcmp(argv[1], "console") == 0) status = onConsole();
    if (std::strcmp(argv[1], "redirected") == 0) status = redirected();
    std::fclose(result);
    return status;
}
