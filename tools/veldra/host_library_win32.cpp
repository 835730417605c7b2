#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <stdexcept>

#include "host_library.h"

namespace veldra::cli {

namespace {

constexpr const char* kModule = "VELDRADLL1.dll";

template <typename Function>
void bind(HMODULE module, const char* name, Function& function) {
    FARPROC address = ::GetProcAddress(module, name);
    if (address == nullptr) {
        throw std::runtime_error(std::string(kModule) + " has no export " + name);
    }
    // GetProcAddress hands every export back as one generic pointer type.
    function = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
}

HostLibrary load() {
    // Looked for as a host's LoadLibrary does: beside the program first.
    HMODULE module = ::LoadLibraryA(kModule);
    if (module == nullptr) {
        throw std::runtime_error(std::string("cannot load ") + kModule + " (Windows error " +
                                 std::to_string(::GetLastError()) + ")");
    }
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
