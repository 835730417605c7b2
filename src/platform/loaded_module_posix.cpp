/*
 * Finds the program's directory through /proc, and wraps one dlopen handle that the constructor
 * takes and the destructor closes.
 */
#include <dlfcn.h>
#include <unistd.h>

#include <climits>

#include "platform/loaded_module.h"

namespace veldra::platform {

std::string programDirectory() {
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path);
    // readlink cuts a long path silently, so a result that fills the buffer counts as a failure.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path) return std::string();
    const std::string file(path, static_cast<std::size_t>(length));
    const std::size_t slash = file.rfind('/');
    if (slash == std::string::npos) return std::string();
    // /opt/app/tool gives /opt/app; /tool gives "/", since an empty result would mean failure.
    return slash == 0 ? std::string("/") : file.substr(0, slash);
}

LoadedModule::LoadedModule(const std::string& path) {
    handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* reason = ::dlerror();
        error_ = reason != nullptr ? reason : "cannot load " + path;
    }
}

LoadedModule::~LoadedModule() {
    if (handle_ != nullptr) ::dlclose(handle_);
}

void* LoadedModule::symbol(const char* name) {
    if (handle_ == nullptr) return nullptr;
    ::dlerror();
    // The dlerror() call before this drops any older message, so the one read below belongs to
    // this lookup.
    void* address = ::dlsym(handle_, name);
    if (address == nullptr) {
        const char* reason = ::dlerror();
        error_ = reason != nullptr ? reason : std::string("no ") + name + " in the module";
    }
    return address;
}

}  // namespace veldra::platform
