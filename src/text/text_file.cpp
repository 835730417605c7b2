#include "text/text_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>

#include "platform/file.h"
#include "text/text.h"

namespace veldra {

namespace {

constexpr std::streamoff kReserveLimit = std::streamoff(1) << 28;

}  // namespace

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
    // The size is only a hint, so capped for files that report sizes they do
    // not have; with it the buffer is set aside once, not grown by copying.
    // Only a regular file's length is one: a directory reports a length that
    // has nothing to do with what a read gives.
    const std::streamoff size = static_cast<std::streamoff>(platform::regularFileLength(path));
    // The bytes the size announces are read straight into place; a file
    // that turns out shorter is cut, one that grew is read on in chunks.
    if (size > 0) {
        read.resize(static_cast<std::size_t>(std::min(size, kReserveLimit)));
        in.read(&read[0], static_cast<std::streamsize>(read.size()));
        read.resize(static_cast<std::size_t>(in.gcount()));
    }
    char chunk[1 << 16];
    while (in && (in.read(chunk, sizeof chunk), in.gcount() > 0)) {
        read.append(chunk, static_cast<std::size_t>(in.gcount()));
    }
    // A read error (a directory opened on POSIX, a failing disk) is a file
    // that cannot be read, not a short one.
    if (in.bad()) return FileRead::unreadable;
    bytes = std::move(read);
    return FileRead::ok;
}

FileRead readTextModeBytes(const std::string& path, std::string& text) {
    const FileRead result = readFileBytes(path, text);
    text.resize(textModeLength(text));
    return result;
}

FileRead readTextModeFile(const std::string& path, std::string& text) {
    std::string bytes;
    const FileRead result = readTextModeBytes(path, bytes);
    text.clear();
    text.reserve(bytes.size());
    forEachTextLine(bytes, [&text, &bytes](std::string_view line) {
        text += line;
        // Every line but a last one without LF ended at an LF.
        if (line.data() + line.size() < bytes.data() + bytes.size()) text += '\n';
    });
    return result;
}

}  // namespace veldra
