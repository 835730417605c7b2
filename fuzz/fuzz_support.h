// What the fuzz targets share: the check that aborts, files written whole,
// and a private work directory for targets whose code reads fixed paths.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace veldra::fuzz {

// A violated property: abort, so that the fuzzer (or the replay) reports it.
inline void check(bool holds) {
    if (!holds) std::abort();
}

inline std::string textOf(const std::uint8_t* data, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

inline void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) std::abort();
}

// The lines of `text` as the library's line readers give them: each LF ends
// one (a CR right before it is not part of it), and text after the last LF
// is one more.
inline std::vector<std::string> linesOf(const std::string& text) {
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

// The file's bytes; `exists` false (and no bytes) when it cannot be opened.
inline std::string readFile(const std::string& path, bool& exists) {
    std::ifstream in(path, std::ios::binary);
    exists = static_cast<bool>(in);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A fresh directory under /tmp that the process works in from construction
// on, with the listed subdirectories; the files named by remove() and the
// directories go again when the process ends.
class WorkDirectory {
public:
    explicit WorkDirectory(const char* prefix, std::vector<std::string> subdirectories = {})
        : subdirectories_(std::move(subdirectories)) {
        std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
        std::vector<char> path(pattern.begin(), pattern.end());
        path.push_back('\0');
        if (mkdtemp(path.data()) == nullptr || chdir(path.data()) != 0) std::abort();
        path_ = path.data();
        for (const std::string& directory : subdirectories_) {
            if (mkdir(directory.c_str(), 0700) != 0) std::abort();
        }
    }
    ~WorkDirectory() {
        for (const std::string& file : files_) unlink(file.c_str());
        for (auto it = subdirectories_.rbegin(); it != subdirectories_.rend(); ++it) {
            rmdir(it->c_str());
        }
        if (chdir("/") == 0) rmdir(path_.c_str());
    }
    WorkDirectory(const WorkDirectory&) = delete;
    WorkDirectory& operator=(const WorkDirectory&) = delete;

    // Files the target creates, removed when the process ends.
    void removeAtExit(std::string path) { files_.push_back(std::move(path)); }

private:
    std::string path_;
    std::vector<std::string> subdirectories_;
    std::vector<std::string> files_;
};

}  // namespace veldra::fuzz
