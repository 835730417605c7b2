// Reading a file whole, telling a file that is not there from one that is
// there but cannot be read: only the first may be taken as empty.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace veldra {

enum class FileRead {
    ok,
    missing,     // nothing exists at the path
    unreadable,  // something exists but could not be opened or read to its end
};

// Every byte of the file, as stored. `bytes` is left empty unless ok.
FileRead readFileBytes(const std::string& path, std::string& bytes);

// Text mode as the Windows C runtime reads a file ends it at the first Ctrl-Z
// byte, which files from older DOS and Windows software often end with.
// Every text-mode reader stops there on every system, so a file gives the
// same result on Linux and Windows.
inline constexpr char kTextModeEnd = '\x1A';

// Where text mode ends `bytes`: at the first kTextModeEnd, else their size.
inline std::size_t textModeLength(std::string_view bytes) {
    const std::size_t end = bytes.find(kTextModeEnd);
    return end == std::string_view::npos ? bytes.size() : end;
}

// The file as text mode reads its bytes: up to the first kTextModeEnd. Line
// ends are left as stored (forEachTextLine cuts them).
FileRead readTextModeBytes(const std::string& path, std::string& text);

// The file as text mode gives it whole: up to the first kTextModeEnd, with
// every CR that comes right before an LF dropped.
FileRead readTextModeFile(const std::string& path, std::string& text);

// True only when the C runtime says nothing exists at `path`: an unreadable
// or locked file, or a directory, is not to be replaced by a new one.
bool nothingAt(const std::string& path);

}  // namespace veldra
