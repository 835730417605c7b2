// The library's standard-output lines while the tool runs a job: standard
// output is turned into a pipe that a thread reads, and each line goes on as
// soon as it is complete, to the tool's standard output or standard error,
// converted from GBK to UTF-8 when asked.
#pragma once

#include <functional>
#include <string>
#include <thread>

namespace veldra::cli {

class LibraryOutput {
public:
    // `deliver` gets the tool's own standard output (a descriptor) and each
    // line (with its line end) and, at the end, whatever followed the last
    // line end. Called on the relay thread.
    using Deliver = std::function<void(int toolStdout, const std::string& text)>;

    explicit LibraryOutput(Deliver deliver);
    ~LibraryOutput();  // puts standard output back and delivers what is left
    LibraryOutput(const LibraryOutput&) = delete;
    LibraryOutput& operator=(const LibraryOutput&) = delete;

    // The tool's own standard output while the relay runs (-1 if it failed
    // to start, standard output then being left as it was).
    int originalStdout() const { return saved_; }

private:
    void relay(int readFd);

    Deliver deliver_;
    int saved_ = -1;
    std::thread thread_;
};

}  // namespace veldra::cli
