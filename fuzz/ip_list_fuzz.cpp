// Reads the input as an IP list file, the first file of every job.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "text/text.h"

using namespace veldra;
using fuzz::check;
using fuzz::linesOf;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzz::WorkDirectory workDirectory("veldra-fuzz-ips");
    const std::string text = fuzz::textOf(data, size);
    fuzz::writeFile("ip.txt", text);
    const std::vector<std::string> ips = readLines("ip.txt");
    // A text-mode reader may end the file at a Ctrl-Z; up to there the
    // entries are the file's lines.
    const std::size_t stop = text.find('\x1A');
    const std::vector<std::string> whole = linesOf(text);
    const std::vector<std::string> cut = linesOf(text.substr(0, stop));
    check(ips == whole || (stop != std::string::npos && ips == cut));
    for (const std::string& ip : ips) check(ip.find('\n') == std::string::npos);
    return 0;
}
