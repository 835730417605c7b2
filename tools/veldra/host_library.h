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
    // The job exports, through which the tool runs every job.
    const char*(VELDRA_CALL* getVersion)() = nullptr;
    VeldraJob*(VELDRA_CALL* createJob)(const char*) = nullptr;
    int(VELDRA_CALL* setJobProgressCallback)(VeldraJob*, VeldraJobProgressCallback,
                                             void*) = nullptr;
    int(VELDRA_CALL* setJobLineCallback)(VeldraJob*, VeldraJobLineCallback, void*) = nullptr;
    int(VELDRA_CALL* startSendPluFile)(VeldraJob*, const char*, const char*) = nullptr;
    int(VELDRA_CALL* startSendPluJsonData)(VeldraJob*, const char*, const char*) = nullptr;
    int(VELDRA_CALL* startSendPreKey)(VeldraJob*, const char*, const char*) = nullptr;
    int(VELDRA_CALL* startSendPrintFormat)(VeldraJob*, const char*, const char*, int) = nullptr;
    int(VELDRA_CALL* startDeletePlu)(VeldraJob*, const char*, int) = nullptr;
    int(VELDRA_CALL* startRecycleReport)(VeldraJob*, const char*, const char*,
                                         const char*) = nullptr;
    int(VELDRA_CALL* startGetTransactionInformation)(VeldraJob*, const char*, const char*,
                                                     const char*, const char*, const char*,
                                                     const char*, int) = nullptr;
    int(VELDRA_CALL* waitJob)(VeldraJob*, int) = nullptr;
    void(VELDRA_CALL* cancelJob)(VeldraJob*) = nullptr;
    const char*(VELDRA_CALL* getJobResult)(VeldraJob*) = nullptr;
    const char*(VELDRA_CALL* getJobReport)(VeldraJob*) = nullptr;
    void(VELDRA_CALL* releaseJob)(VeldraJob*) = nullptr;
};

// The library, loaded on first use and kept until the process ends. Throws
// std::runtime_error naming the module or the export that is missing.
const HostLibrary& hostLibrary();

}  // namespace veldra::cli
