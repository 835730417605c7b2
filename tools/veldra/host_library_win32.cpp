#include <windows.h>

#include <stdexcept>
#include <string>

#include "host_library.h"

namespace veldra::cli {

namespace {

constexpr wchar_t kModule[] = L"VELDRADLL1.dll";

// A path for messages, in the ANSI code page the rest of the tool prints in.
std::string shown(const std::wstring& path) {
    const int size =
        ::WideCharToMultiByte(CP_ACP, 0, path.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return std::string();
    std::string text(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_ACP, 0, path.c_str(), -1, text.data(), size, nullptr, nullptr);
    text.resize(static_cast<std::size_t>(size - 1));
    return text;
}

template <typename Function>
void bind(HMODULE module, const char* name, Function& function) {
    FARPROC address = ::GetProcAddress(module, name);
    if (address == nullptr) {
        throw std::runtime_error(shown(kModule) + " has no export " + name);
    }
    // GetProcAddress hands every export back as one generic pointer type.
    function = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
}

// The folder of veldra.exe itself, with its trailing backslash.
std::wstring programFolder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return std::wstring();
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        if (path.size() >= 32768) return std::wstring();
        path.resize(path.size() * 2);  // cut short: try a longer buffer
    }
    return path.substr(0, path.find_last_of(L"\\/") + 1);
}

// Why the DLL, which is there, did not load: the system's own text for the
// error, or a plainer one where that text would mislead.
std::string loadFailure(DWORD code) {
    const std::string number = " (Windows error " + std::to_string(code) + ")";
    switch (code) {
        case ERROR_MOD_NOT_FOUND:
            return "a DLL that it needs is missing" + number;
        case ERROR_PROC_NOT_FOUND:
            return "a system DLL lacks a function that it needs" + number;
        case ERROR_BAD_EXE_FORMAT:
            return "it is not a 32-bit Windows DLL" + number;
        default:
            break;
    }
    char* text = nullptr;
    const DWORD length = ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length > 0 ? std::string(text, length) : std::string();
    if (text != nullptr) ::LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.')) {
        message.pop_back();
    }
    return (message.empty() ? std::string("Windows error") : message) + number;
}

// Loaded at run time, not linked: `check`, `status` and `--help` need no
// DLL, and a missing one is told here rather than by the system's loader
// before the program starts. veldra.exe ships beside the DLL and uses that
// one: by its full path, never another copy in the current directory or on
// PATH, so that a message can name the one place it looked.
HMODULE loadModule() {
    const std::wstring folder = programFolder();
    if (folder.empty()) throw std::runtime_error("cannot find the folder of veldra.exe");
    const std::wstring path = folder + kModule;
    // No dialog from the system when the DLL or something it needs is
    // missing: the failure is told here, on the console.
    const UINT oldErrorMode = ::SetErrorMode(SEM_FAILCRITICALERRORS);
    ::SetErrorMode(oldErrorMode | SEM_FAILCRITICALERRORS);
    HMODULE module = ::LoadLibraryW(path.c_str());
    const DWORD error = ::GetLastError();
    ::SetErrorMode(oldErrorMode);
    if (module != nullptr) return module;
    if (::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        throw std::runtime_error(shown(kModule) +
                                 " is missing: veldra.exe looks for it beside "
                                 "itself, as " +
                                 shown(path) + "; copy it there from the release's bin folder");
    }
    throw std::runtime_error("cannot load " + shown(path) + ": " + loadFailure(error));
}

HostLibrary load() {
    HMODULE module = loadModule();
    HostLibrary library;
    bind(module, "SendPluFile", library.sendPluFile);
    bind(module, "SendPluJsonData", library.sendPluJsonData);
    bind(module, "SendPreKey", library.sendPreKey);
    bind(module, "SendPrintFormat", library.sendPrintFormat);
    bind(module, "DeletePlu", library.deletePlu);
    bind(module, "RecycleReport", library.recycleReport);
    bind(module, "GetTransactionInformation", library.getTransactionInformation);
    bind(module, "sum", library.sum);
    bind(module, "VeldraReleaseBuffer", library.releaseBuffer);
    bind(module, "VeldraSetProgressCallback", library.setProgressCallback);
    bind(module, "VeldraGetVersion", library.getVersion);
    bind(module, "VeldraCreateJob", library.createJob);
    bind(module, "VeldraSetJobProgressCallback", library.setJobProgressCallback);
    bind(module, "VeldraSetJobLineCallback", library.setJobLineCallback);
    bind(module, "VeldraStartSendPluFile", library.startSendPluFile);
    bind(module, "VeldraStartSendPluJsonData", library.startSendPluJsonData);
    bind(module, "VeldraStartSendPreKey", library.startSendPreKey);
    bind(module, "VeldraStartSendPrintFormat", library.startSendPrintFormat);
    bind(module, "VeldraStartDeletePlu", library.startDeletePlu);
    bind(module, "VeldraStartRecycleReport", library.startRecycleReport);
    bind(module, "VeldraStartGetTransactionInformation", library.startGetTransactionInformation);
    bind(module, "VeldraWaitJob", library.waitJob);
    bind(module, "VeldraCancelJob", library.cancelJob);
    bind(module, "VeldraGetJobResult", library.getJobResult);
    bind(module, "VeldraGetJobReport", library.getJobReport);
    bind(module, "VeldraReleaseJob", library.releaseJob);
    // The module stays loaded until the process ends.
    return library;
}

}  // namespace

const HostLibrary& hostLibrary() {
    static const HostLibrary library = load();
    return library;
}

}  // namespace veldra::cli
