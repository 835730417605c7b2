#include "library_output.h"

#include <cstdio>

#include "console.h"

namespace veldra::cli {

LibraryOutput::LibraryOutput(Deliver deliver) : deliver_(std::move(deliver)) {
    std::fflush(stdout);
    int fds[2];
    if (!console::makePipe(fds)) return;
    saved_ = console::duplicate(console::kStdout);
    if (saved_ < 0 || !console::duplicateOnto(fds[1], console::kStdout)) {
        if (saved_ >= 0) console::closeDescriptor(saved_);
        saved_ = -1;
        console::closeDescriptor(fds[0]);
        console::closeDescriptor(fds[1]);
        return;
    }
    // Descriptor 1 is now the only writing end: the reader sees the end of
    // the stream once it is put back.
    console::closeDescriptor(fds[1]);
    const int readFd = fds[0];
    thread_ = std::thread([this, readFd] { relay(readFd); });
}

LibraryOutput::~LibraryOutput() {
    if (saved_ < 0) return;
    std::fflush(stdout);
    // Closes the pipe's writing end; the relay then delivers the rest and
    // ends. It may still be writing to saved_, which closes after it.
    console::duplicateOnto(saved_, console::kStdout);
    if (thread_.joinable()) thread_.join();
    console::closeDescriptor(saved_);
}

void LibraryOutput::relay(int readFd) {
    std::string pending;
    char chunk[4096];
    while (true) {
        const long got = console::readSome(readFd, chunk, sizeof chunk);
        if (got <= 0) break;
        pending.append(chunk, static_cast<std::size_t>(got));
        std::size_t start = 0;
        for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos;
             start = end + 1) {
            deliver_(saved_, pending.substr(start, end + 1 - start));
        }
        pending.erase(0, start);
    }
    if (!pending.empty()) deliver_(saved_, pending);
    console::closeDescriptor(readFd);
}

}  // namespace veldra::cli
