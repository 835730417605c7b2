#include "host_library.h"

namespace veldra::cli {

const HostLibrary& hostLibrary() {
    static const HostLibrary library{SendPluFile,
                                     SendPluJsonData,
                                     SendPreKey,
                                     SendPrintFormat,
                                     DeletePlu,
                                     RecycleReport,
                                     GetTransactionInformation,
                                     sum,
                                     VeldraReleaseBuffer,
                                     VeldraSetProgressCallback};
    return library;
}

}  // namespace veldra::cli
