/*
 * Wraps the POSIX terminal, signal and descriptor calls behind the functions that the rest of the
 * tool uses. A signal handler and the code that polls for an interrupt share one flag: the handler
 * sets it, and the job's side reads it when it chooses. Descriptor reads and writes start again
 * after a signal, so an interrupt alone does not make them fail.
 */
#include <langinfo.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console.h"

namespace veldra::cli::console {

bool isTerminal(int fd) { return ::isatty(fd) == 1; }

CursorSequences::CursorSequences(int fd) {
    const char* term = std::getenv("TERM");
    enabled_ = isTerminal(fd) && term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

CursorSequences::~CursorSequences() = default;

bool terminalIsUtf8() {
    // The codeset query answers for the current locale, so the user's own must be adopted first.
    std::setlocale(LC_CTYPE, "");
    const char* codeset = ::nl_langinfo(CODESET);
    const bool utf8 = codeset != nullptr &&
                      (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
    // The library's number formatting must not follow the user's locale.
    std::setlocale(LC_CTYPE, "C");
    return utf8;
}

// The C standard allows this only before any other operation on the stream.
void unbufferStdoutLines() { std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ); }

void failWritesInsteadOfSignals() {
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
}

namespace {
volatile sig_atomic_t interrupted = 0;

extern "C" void onInterrupt(int) {
    // SIGINT and SIGTERM share the flag, so one after the other also ends the process. _exit may
    // be called in a signal handler; exit may not.
    if (interrupted != 0) ::_exit(130);
    interrupted = 1;
}
}  // namespace

void catchInterrupts() {
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    // Interrupted waits are resumed by the library; the job ends by its
    // cancel, not by a failed call.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

bool interruptRequested() { return interrupted != 0; }

bool makePipe(int fds[2]) { return ::pipe(fds) == 0; }
int duplicate(int fd) { return ::dup(fd); }
bool duplicateOnto(int fd, int target) { return ::dup2(fd, target) >= 0; }
void closeDescriptor(int fd) { ::close(fd); }

long readSome(int fd, char* buffer, std::size_t size) {
    while (true) {
        const ssize_t got = ::read(fd, buffer, size);
        // 0 means end of input, -1 a real failure.
        if (got >= 0 || errno != EINTR) return static_cast<long>(got);
    }
}

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        // A write of 0 bytes counts as failure, or the loop might never end. If 4 of 10 bytes go
        // out, the next round sends the other 6.
        if (written <= 0) return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace veldra::cli::console
