// Reading a file whole, telling a file that is not there from one that is
// there but cannot be read: only the first may be taken as empty.
#pragma once

#include <string>

namespace veldra {

enum class FileRead {
    ok,
    missing,     // nothing exists at the path
    unreadable,  // something exists but could not be opened or read to its end
};

// Every byte of the file, as stored. `bytes` is left empty unless ok.
FileRead readFileBytes(const std::string& path, std::string& bytes);

// True only when the C runtime says nothing exists at `path`: an unreadable
// or locked file, or a directory, is not to be replaced by a new one.
bool nothingAt(const std::string& path);

}  // namespace veldra
