// A Windows host built against the release archive's header and one of its
// import libraries: calls an export through the import library (so the
// decorated stdcall names must bind to the DLL's plain ones), then reads the
// DLL's version resource with GetFileVersionInfo as hosts do, and prints it.
// Exit status 0 when the resource says what the header says.
//   version_probe.exe   (next to VELDRADLL1.dll)
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "VELDRADLL1.h"

namespace {

std::string versionValue(const std::vector<char>& block, const char* name) {
    const std::string path = std::string("\\StringFileInfo\\040904B0\\") + name;
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(block.data(), path.c_str(), &value, &length) || length == 0) return "";
    return std::string(static_cast<const char*>(value));
}

}  // namespace

int main() {
    if (sum(40, 2) != 42 || sum1(-1, 1) != 0) {
        std::printf("sum through the import library: wrong result\n");
        return 1;
    }
    char path[MAX_PATH];
    HMODULE module = GetModuleHandleA("VELDRADLL1.dll");
    if (module == nullptr || GetModuleFileNameA(module, path, MAX_PATH) == 0) {
        std::printf("VELDRADLL1.dll is not loaded\n");
        return 1;
    }
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path, &ignored);
    std::vector<char> block(size);
    if (size == 0 || !GetFileVersionInfoA(path, 0, size, block.data())) {
        std::printf("no version resource in %s\n", path);
        return 1;
    }
    int failures = 0;
    const std::string version = VELDRA_VERSION_STRING;
    const struct {
        const char* name;
        std::string expected;
    } cases[] = {
        {"FileVersion", version},           {"ProductVersion", version},
        {"ProductName", "VELDRADLL1"},      {"OriginalFilename", "VELDRADLL1.dll"},
        {"FileDescription", std::string()},  // any text, but present
    };
    for (const auto& entry : cases) {
        const std::string value = versionValue(block, entry.name);
        const bool ok = entry.expected.empty() ? !value.empty() : value == entry.expected;
        std::printf("%s=%s%s\n", entry.name, value.c_str(), ok ? "" : "  <- wrong");
        if (!ok) ++failures;
    }
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &length) ||
        HIWORD(fixed->dwFileVersionMS) != VELDRA_VERSION_MAJOR ||
        LOWORD(fixed->dwFileVersionMS) != VELDRA_VERSION_MINOR ||
        HIWORD(fixed->dwFileVersionLS) != VELDRA_VERSION_PATCH) {
        std::printf("the fixed file version is not %s\n", version.c_str());
        ++failures;
    }
    return failures == 0 ? 0 : 1;
}
