#include "text/text_file.h"

#include <cerrno>
#include <cstdio>
#include <fstream>

namespace veldra {

bool nothingAt(const std::string& path) {
    errno = 0;
    std::FILE* probe = std::fopen(path.c_str(), "rb");
    if (probe != nullptr) {
        std::fclose(probe);
        return false;
    }
    return errno == ENOENT;
}

FileRead readFileBytes(const std::string& path, std::string& bytes) {
    bytes.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in) return nothingAt(path) ? FileRead::missing : FileRead::unreadable;
    std::string read;
    char chunk[1 << 16];
    while (in.read(chunk, sizeof chunk), in.gcount() > 0) {
        read.append(chunk, static_cast<std::size_t>(in.gcount()));
    }
    // A read error (a directory opened on POSIX, a failing disk) is a file
    // that cannot be read, not a short one.
    if (in.bad()) return FileRead::unreadable;
    bytes = std::move(read);
    return FileRead::ok;
}

}  // namespace veldra
