// The few console and file-descriptor operations of the tool that differ
// between Windows and POSIX; everything else in the tool is the same source
// for both builds.
#pragma once

#include <cstddef>
#include <string>

namespace veldra::cli::console {

constexpr int kStdout = 1;
constexpr int kStderr = 2;

bool isTerminal(int fd);
// The terminal shows UTF-8: a UTF-8 locale (POSIX) or console code page
// (Windows).
bool terminalIsUtf8();

// The cursor movements of an in-place display (up a line, clear below) on
// the terminal at `fd`, for as long as the object lives. A Windows console
// takes them once virtual-terminal processing is on (Windows 10 and later),
// which this switches on and gives back; older consoles refuse it. On POSIX
// a terminal takes them unless TERM is unset or "dumb". Where they are not
// taken, enabled() is false and a display prints plain lines instead.
class CursorSequences {
public:
    explicit CursorSequences(int fd);
    ~CursorSequences();
    CursorSequences(const CursorSequences&) = delete;
    CursorSequences& operator=(const CursorSequences&) = delete;

    bool enabled() const { return enabled_; }

private:
    bool enabled_ = false;
    void* console_ = nullptr;    // the console whose mode is given back (Windows)
    unsigned long oldMode_ = 0;  // its mode before
};

// Standard output written line by line (unbuffered where the C runtime has
// no line buffering), so that the library's lines leave as they are printed.
void unbufferStdoutLines();

// A write to a closed pipe or past a file-size limit fails with an error
// instead of ending the process (SIGPIPE, SIGXFSZ), so that a job whose
// output nobody reads any more still completes and logs, and a log the
// limit stops is reported. Windows raises no such signals.
void failWritesInsteadOfSignals();

// Ctrl-C and SIGTERM (Ctrl-C, Ctrl-Break and closing the console on
// Windows) ask the running job to stop: the first one is only noted, for
// interruptRequested; the second ends the process at once with status 130.
void catchInterrupts();
bool interruptRequested();

// Thin wrappers of the C runtime's descriptor calls.
bool makePipe(int fds[2]);
int duplicate(int fd);
bool duplicateOnto(int fd, int target);
void closeDescriptor(int fd);
long readSome(int fd, char* buffer, std::size_t size);
// Every byte, retrying short writes. False when the descriptor fails.
bool writeAll(int fd, const char* data, std::size_t size);

}  // namespace veldra::cli::console
