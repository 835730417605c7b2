// Code loaded at run time from a file that ships with the program, so that
// what only one command needs is not mapped by every run. The file is found
// by the program's own location, never by the current directory or the
// environment. POSIX only: the programs that load modules are not built for
// Windows.
#pragma once

#include <string>

namespace veldra::platform {

// The directory of the running program's file (symbolic links resolved),
// without a trailing slash; empty when it cannot be told.
std::string programDirectory();

class LoadedModule {
public:
    // Loads the module file at `path` with all its symbols bound at once, so
    // that one it lacks fails here, not later; on failure loaded() is false
    // and error() says why.
    explicit LoadedModule(const std::string& path);
    // Unloads it: nothing made by the module may outlive this.
    ~LoadedModule();
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    bool loaded() const { return handle_ != nullptr; }
    const std::string& error() const { return error_; }
    // The address of the module's export `name`; null, with error() set,
    // when it has none.
    void* symbol(const char* name);

private:
    void* handle_ = nullptr;
    std::string error_;
};

}  // namespace veldra::platform
