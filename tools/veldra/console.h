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

// Standard output written line by line (unbuffered where the C runtime has
// no line buffering), so that the library's lines leave as they are printed.
void unbufferStdoutLines();

// A write to a closed pipe or past a file-size limit fails with an error
// instead of ending the process (SIGPIPE, SIGXFSZ), so that a job whose
// output nobody reads any more still completes and logs, and a log the
// limit stops is reported. Windows raises no such signals.
void failWritesInsteadOfSignals();

// Thin wrappers of the C runtime's descriptor calls.
bool makePipe(int fds[2]);
int duplicate(int fd);
bool duplicateOnto(int fd, int target);
void closeDescriptor(int fd);
long readSome(int fd, char* buffer, std::size_t size);
// Every byte, retrying short writes. False when the descriptor fails.
bool writeAll(int fd, const char* data, std::size_t size);

}  // namespace veldra::cli::console
