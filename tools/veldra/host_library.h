// The library's exports as the tool calls them. On Windows the tool loads
// VELDRADLL1.dll at run time, by name, as a host program does; on Linux it
// is linked against libVELDRADLL1.so. Either way the calls go through this.
#pragma once

#include <string>

#include "VELDRADLL1.h"

namespace veldra::cli {

struct HostLibrary {
    char*(VELDRA_CALL* sendPluFile)(const char*, const char*) = nullptr;
    char*(VELDRA_CALL* sendPluJsonData)(const char*, const char*) = nullptr;
    char*(VELDRA_CALL* sendPreKey)(const char*, const char*) = nullptr;
    char*(VELDRA_CALL* sendPrintFormat)(const char*, const char*, int) = nullptr;
    char*(VELDRA_CALL* deletePlu)(const char*, int) = nullptr;
    char*(VELDRA_CALL* recycleReport)(const char*, const char*, const char*) = nullptr;
    char*(VELDRA_CALL* getTransactionInformation)(const char*, const char*, const char*,
                                                  const char*, const char*, const char*,
                                                  int) = nullptr;
    int(VELDRA_CALL* sum)(int, int) = nullptr;
    void(VELDRA_CALL* releaseBuffer)(char*) = nullptr;
    void(VELDRA_CALL* setProgressCallback)(VeldraProgressCallback) = nullptr;
};

// The library, loaded on first use and kept until the process ends. Throws
// std::runtime_error naming the module or the export that is missing.
const HostLibrary& hostLibrary();

}  // namespace veldra::cli
