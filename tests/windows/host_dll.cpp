#include "host_dll.h"

namespace host {

const ExportName kExports[11] = {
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
};

VeldraDll::VeldraDll(const char* fileName) : module_(::LoadLibraryA(fileName)) {}

VeldraDll::~VeldraDll() {
    if (module_ != nullptr) ::FreeLibrary(module_);
}

std::string VeldraDll::fileName() const {
    char path[MAX_PATH] = {};
    DWORD length = ::GetModuleFileNameA(module_, path, MAX_PATH);
    return std::string(path, length);
}

FARPROC VeldraDll::byName(const char* name) const {
    return module_ == nullptr ? nullptr : ::GetProcAddress(module_, name);
}

FARPROC VeldraDll::byOrdinal(int ordinal) const {
    return module_ == nullptr ? nullptr : ::GetProcAddress(module_, MAKEINTRESOURCEA(ordinal));
}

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
      setProgressCallback(dll.function<SetProgressFunction>("VeldraSetProgressCallback")) {}

bool Exports::complete() const {
    return sendPluFile && sendPluJsonData && sendPreKey && sendPrintFormat && deletePlu &&
           recycleReport && getTransactionInformation && sum && sum1 && releaseBuffer &&
           setProgressCallback;
}

}  // namespace host
