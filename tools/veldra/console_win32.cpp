#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <climits>
#include <cstdio>

#include "console.h"

namespace veldra::cli::console {

namespace {
// ENABLE_VIRTUAL_TERMINAL_PROCESSING, which the XP-era headers lack.
constexpr DWORD kVirtualTerminalProcessing = 0x0004;
unsigned callSize(std::size_t size) {
    return size > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<unsigned>(size);
}
}  // namespace

bool isTerminal(int fd) { return ::_isatty(fd) != 0; }

CursorSequences::CursorSequences(int fd) {
    HANDLE console = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    DWORD mode = 0;
    // Not a console (a pipe, a file, NUL): nothing takes the sequences.
    if (console == INVALID_HANDLE_VALUE || !::GetConsoleMode(console, &mode)) return;
    if ((mode & kVirtualTerminalProcessing) != 0) {
        enabled_ = true;
        return;
    }
    // Consoles before Windows 10 refuse the flag: then plain lines.
    if (!::SetConsoleMode(console, mode | kVirtualTerminalProcessing)) return;
    enabled_ = true;
    console_ = console;
    oldMode_ = mode;
}

CursorSequences::~CursorSequences() {
    if (console_ != nullptr) ::SetConsoleMode(static_cast<HANDLE>(console_), oldMode_);
}

bool terminalIsUtf8() { return ::GetConsoleOutputCP() == CP_UTF8; }

// The C runtime of Windows treats line buffering as full buffering.
void unbufferStdoutLines() { std::setvbuf(stdout, nullptr, _IONBF, 0); }

// A failed write is already an error there.
void failWritesInsteadOfSignals() {}

namespace {
volatile LONG interrupted = 0;

// Runs on a thread of its own that the console starts for the event.
BOOL WINAPI onConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
        return FALSE;
    }
    if (::InterlockedExchange(&interrupted, 1) != 0) ::ExitProcess(130);
    return TRUE;
}
}  // namespace

void catchInterrupts() { ::SetConsoleCtrlHandler(onConsoleEvent, TRUE); }

bool interruptRequested() { return interrupted != 0; }

bool makePipe(int fds[2]) { return ::_pipe(fds, 65536, _O_BINARY) == 0; }
int duplicate(int fd) { return ::_dup(fd); }
bool duplicateOnto(int fd, int target) { return ::_dup2(fd, target) == 0; }
void closeDescriptor(int fd) { ::_close(fd); }

long readSome(int fd, char* buffer, std::size_t size) {
    return ::_read(fd, buffer, callSize(size));
}

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const int written = ::_write(fd, data, callSize(size));
        if (written <= 0) return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace veldra::cli::console
