/*
 * Fills the table of library calls with the addresses of functions linked into the tool, so
 * callers use the same pointers as where the library is loaded by name. The names are resolved by
 * the linker and the system's loader, which leaves nothing here to look up or to fail.
 */
#include "host_library.h"

namespace veldra::cli {

const HostLibrary& hostLibrary() {
    // Entries are matched to the fields by position, so their order must follow the struct. The
    // compiler misses a swap of two with the same signature, such as SendPluFile and
    // SendPluJsonData.
    static const HostLibrary library{SendPluFile,
                                     SendPluJsonData,
                                     SendPreKey,
                                     SendPrintFormat,
                                     DeletePlu,
                                     RecycleReport,
                                     GetTransactionInformation,
                                     sum,
                                     VeldraReleaseBuffer,
                                     VeldraSetProgressCallback,
                                     VeldraGetVersion,
                                     VeldraCreateJob,
                                     VeldraSetJobProgressCallback,
                                     VeldraSetJobLineCallback,
                                     VeldraStartSendPluFile,
                                     VeldraStartSendPluJsonData,
                                     VeldraStartSendPreKey,
                                     VeldraStartSendPrintFormat,
                                     VeldraStartDeletePlu,
                                     VeldraStartRecycleReport,
                                     VeldraStartGetTransactionInformation,
                                     VeldraWaitJob,
                                     VeldraCancelJob,
                                     VeldraGetJobResult,
                                     VeldraGetJobReport,
                                     VeldraReleaseJob};
    // The table is built once, on the first call, even if threads race for it.
    return library;
}

}  // namespace veldra::cli
