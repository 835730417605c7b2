#include "text/text_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>

#include "platform/file.h"
#include "text/text.h"

namespace veldra {

namespace {

constexpr std::streamoff kReserveLimit = std::streamoff(1) << 28;
// What one read call takes: within the cache of one core.
constexpr std::streamsize kReadPiece = 256 * 1024;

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
    // Only set aside, never zeroed: a string cannot be read into without
    // writing every byte first, so the file comes in through a piece small
    // enough to stay in the cache, and each byte is written into the buffer
    // once, by the append.
    if (size > 0) read.reserve(static_cast<std::size_t>(std::min(size, kReserveLimit)));
    // A small file takes one piece of its own size and one more byte.
    const std::streamsize piece =
        size >= 0 && size < kReadPiece ? static_cast<std::streamsize>(size) + 1 : kReadPiece;
    const std::unique_ptr<char[]> chunk(new char[static_cast<std::size_t>(piece)]);
    while (in && (in.read(chunk.get(), piece), in.gcount() > 0)) {
        read.append(chunk.get(), static_cast<std::size_t>(in.gcount()));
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
