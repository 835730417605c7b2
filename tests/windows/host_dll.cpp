/*
 * Loads the DLL under test, finds its functions by name or ordinal, and binds the ones the host
 * calls to typed pointers. Exports asks VeldraDll::function for each name once, at construction. A
 * failed load or an absent export leaves null pointers instead of raising an error, so complete()
 * has to be true before a call goes through them. The VeldraDll must outlive its Exports, since
 * the pointers lead into the loaded module.
 */
#include "host_dll.h"

namespace host {

// Ordinals run from 1 to 28 in row order. Arguments count four bytes each, as in 32-bit stdcall:
// GetTransactionInformation takes six strings and an int, 7 x 4 = 28.
const ExportName kExports[28] = {
    {"DeletePlu", 1, 8},
    {"GetTransactionInformation", 2, 28},
    {"RecycleReport", 3, 12},
    {"SendPluFile", 4, 8},
    {"SendPluJsonData", 5, 8},
    {"SendPreKey", 6, 8},
    {"SendPrintFormat", 7, 12},
    {"sum1", 8, 8},
    {"sum", 9, 8},
    {"VeldraReleaseBuffer", 10, 4},
    {"VeldraSetProgressCallback", 11, 4},
    {"VeldraGetVersion", 12, 0},
    {"VeldraCreateJob", 13, 4},
    {"VeldraSetJobProgressCallback", 14, 12},
    {"VeldraSetJobLineCallback", 15, 12},
    {"VeldraSetJobCompletionCallback", 16, 12},
    {"VeldraStartSendPluFile", 17, 12},
    {"VeldraStartSendPluJsonData", 18, 12},
    {"VeldraStartSendPreKey", 19, 12},
    {"VeldraStartSendPrintFormat", 20, 16},
    {"VeldraStartDeletePlu", 21, 12},
    {"VeldraStartRecycleReport", 22, 16},
    {"VeldraStartGetTransactionInformation", 23, 32},
    {"VeldraWaitJob", 24, 8},
    {"VeldraCancelJob", 25, 4},
    {"VeldraGetJobResult", 26, 4},
    {"VeldraGetJobReport", 27, 4},
    {"VeldraReleaseJob", 28, 4},
};

VeldraDll::VeldraDll(const char* fileName) : module_(::LoadLibraryA(fileName)) {}

VeldraDll::~VeldraDll() {
    if (module_ != nullptr) ::FreeLibrary(module_);
}

// With a null module, Windows gives the path of the running program, so ask loaded() first.
std::string VeldraDll::fileName() const {
    char path[MAX_PATH] = {};
    DWORD length = ::GetModuleFileNameA(module_, path, MAX_PATH);
    return std::string(path, length);
}

FARPROC VeldraDll::byName(const char* name) const {
    return module_ == nullptr ? nullptr : ::GetProcAddress(module_, name);
}

// MAKEINTRESOURCEA puts the number where the name pointer would go, which is how GetProcAddress
// tells an ordinal from a name.
FARPROC VeldraDll::byOrdinal(int ordinal) const {
    return module_ == nullptr ? nullptr : ::GetProcAddress(module_, MAKEINTRESOURCEA(ordinal));
}

// Each name must go with its exact signature: a stdcall callee pops its own arguments, so a wrong
// type would upset the 32-bit stack.
Exports::Exports(const VeldraDll& dll)
    : sendPluFile(dll.function<LogJob2>("SendPluFile")),
      sendPluJsonData(dll.function<LogJob2>("SendPluJsonData")),
      sendPreKey(dll.function<LogJob2>("SendPreKey")),
      sendPrintFormat(dll.function<PrintFormatJob>("SendPrintFormat")),
      deletePlu(dll.function<DeleteJob>("DeletePlu")),
      recycleReport(dll.function<ReportJob>("RecycleReport")),
      getTransactionInformation(dll.function<TransactionJob>("GetTransactionInformation")),
      sum(dll.function<SumFunction>("sum")),
      sum1(dll.function<SumFunction>("sum1")),
      releaseBuffer(dll.function<ReleaseFunction>("VeldraReleaseBuffer")),
      setProgressCallback(dll.function<SetProgressFunction>("VeldraSetProgressCallback")),
      getVersion(dll.function<VersionFunction>("VeldraGetVersion")),
      createJob(dll.function<CreateJobFunction>("VeldraCreateJob")),
      setJobLineCallback(dll.function<SetLineFunction>("VeldraSetJobLineCallback")),
      startDeletePlu(dll.function<StartDeleteFunction>("VeldraStartDeletePlu")),
      waitJob(dll.function<WaitJobFunction>("VeldraWaitJob")),
      cancelJob(dll.function<JobFunction>("VeldraCancelJob")),
      getJobResult(dll.function<JobTextFunction>("VeldraGetJobResult")),
      getJobReport(dll.function<JobTextFunction>("VeldraGetJobReport")),
      releaseJob(dll.function<JobFunction>("VeldraReleaseJob")) {}

// Covers the twenty pointers bound above, not all 28 rows of kExports.
bool Exports::complete() const {
    return sendPluFile && sendPluJsonData && sendPreKey && sendPrintFormat && deletePlu &&
           recycleReport && getTransactionInformation && sum && sum1 && releaseBuffer &&
           setProgressCallback && getVersion && createJob && setJobLineCallback && startDeletePlu &&
           waitJob && cancelJob && getJobResult && getJobReport && releaseJob;
}

}  // namespace host
