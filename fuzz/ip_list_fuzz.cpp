// Reads the input as an IP list file, the first file of every job.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "text/text.h"

namespace {

using namespace veldra;
using fuzz::check;

// The lines of `text`: each LF ends one (a CR right before it is not part
// of it), and text after the last LF is one more.
std::vector<std::string> expectedLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const bool lineFeed = end != std::string::npos;
        if (!lineFeed) end = text.size();
        std::string line = text.substr(start, end - start);
        if (lineFeed && !line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzz::WorkDirectory workDirectory("veldra-fuzz-ips");
    const std::string text = fuzz::textOf(data, size);
    fuzz::writeFile("ip.txt", text);
    const std::vector<std::string> ips = readLines("ip.txt");
    // A text-mode reader may end the file at a Ctrl-Z; up to there the
    // entries are the file's lines.
    const std::size_t stop = text.find('\x1A');
    const std::vector<std::string> whole = expectedLines(text);
    const std::vector<std::string> cut = expectedLines(text.substr(0, stop));
    check(ips == whole || (stop != std::string::npos && ips == cut));
    for (const std::string& ip : ips) check(ip.find('\n') == std::string::npos);
    return 0;
}
