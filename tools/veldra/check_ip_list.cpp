// `veldra check --ips`: the IP list as the jobs read it.
#include <filesystem>

#include "check_files.h"
#include "platform/socket.h"
#include "text/text.h"

namespace fs = std::filesystem;

namespace veldra::cli {

// A missing or empty list blocks the send, while a bad entry is just a warning, because the job
// goes on with the other scales. Problems carry the name as the user gave it, not the resolved
// path.
void checkIpList(Checker& checker, const std::string& ips) {
    const std::string path = checker.paths().resolve(ips);
    std::error_code error;
    if (!fs::is_regular_file(path, error)) {
        checker.add(ips, "", {}, Effect::error, "cannot be opened (File Error)");
        return;
    }
    const std::vector<std::string> lines = readLines(path.c_str());
    if (lines.empty()) {
        checker.add(ips, "", {}, Effect::error, "holds no line (File Error)");
        return;
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Position at{static_cast<int>(i + 1), 0};
        const std::string& entry = lines[i];
        // The order of the tests matters: an empty line gets its own message, and blanks are
        // looked for only in entries already accepted as addresses.
        if (entry.empty()) {
            checker.add(ips, "", at, Effect::warning, "empty line: counted as a scale that fails");
        } else if (!platform::isScaleAddress(entry.c_str())) {
            checker.add(ips, "", at, Effect::warning,
                        "\"" + entry + "\" is no address: that scale fails, the others are served");
        } else if (entry.find_first_of(" \t") != std::string::npos) {
            checker.add(ips, "", at, Effect::warning,
                        "\"" + entry +
                            "\": the connection ignores everything from the first blank on (the "
                            "scale is reached); the job log names the whole line");
        }
    }
}

}  // namespace veldra::cli
