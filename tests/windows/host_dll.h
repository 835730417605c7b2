// The DLL as a host sees it: loaded by name, functions found by name or by
// ordinal, stdcall throughout.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>

namespace host {

using LogJob2 = char*(__stdcall*)(const char*, const char*);
using PrintFormatJob = char*(__stdcall*)(const char*, const char*, int);
using DeleteJob = char*(__stdcall*)(const char*, int);
using ReportJob = char*(__stdcall*)(const char*, const char*, const char*);
using TransactionJob = char*(__stdcall*)(const char*, const char*, const char*, const char*,
                                         const char*, const char*, int);
using SumFunction = int(__stdcall*)(int, int);
using ReleaseFunction = void(__stdcall*)(char*);
using ProgressCallback = void(__stdcall*)(const char*, int, int);
using SetProgressFunction = void(__stdcall*)(ProgressCallback);
// The job exports: the job handle is opaque to the host.
using JobHandle = void*;
using VersionFunction = const char*(__stdcall*)();
using CreateJobFunction = JobHandle(__stdcall*)(const char*);
using LineCallback = void(__stdcall*)(void*, const char*);
using SetLineFunction = int(__stdcall*)(JobHandle, LineCallback, void*);
using StartDeleteFunction = int(__stdcall*)(JobHandle, const char*, int);
using WaitJobFunction = int(__stdcall*)(JobHandle, int);
using JobFunction = void(__stdcall*)(JobHandle);
using JobTextFunction = const char*(__stdcall*)(JobHandle);

// One export as hosts bind to it: plain name, ordinal, and the byte count
// of its arguments (what a stdcall decoration would carry).
struct ExportName {
    const char* name;
    int ordinal;
    int argumentBytes;
};
extern const ExportName kExports[28];

class VeldraDll {
public:
    explicit VeldraDll(const char* fileName);
    ~VeldraDll();
    VeldraDll(const VeldraDll&) = delete;
    VeldraDll& operator=(const VeldraDll&) = delete;

    bool loaded() const { return module_ != nullptr; }
    std::string fileName() const;
    FARPROC byName(const char* name) const;
    FARPROC byOrdinal(int ordinal) const;

    template <typename Function>
    Function function(const char* name) const {
        // Through void(*)(), the one pointer type GCC lets stand for any other.
        return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(byName(name)));
    }

private:
    HMODULE module_ = nullptr;
};

// The typed exports of one loaded DLL.
struct Exports {
    explicit Exports(const VeldraDll& dll);
    bool complete() const;

    LogJob2 sendPluFile;
    LogJob2 sendPluJsonData;
    LogJob2 sendPreKey;
    PrintFormatJob sendPrintFormat;
    DeleteJob deletePlu;
    ReportJob recycleReport;
    TransactionJob getTransactionInformation;
    SumFunction sum;
    SumFunction sum1;
    ReleaseFunction releaseBuffer;
    SetProgressFunction setProgressCallback;
    VersionFunction getVersion;
    CreateJobFunction createJob;
    SetLineFunction setJobLineCallback;
    StartDeleteFunction startDeletePlu;
    WaitJobFunction waitJob;
    JobFunction cancelJob;
    JobTextFunction getJobResult;
    JobTextFunction getJobReport;
    JobFunction releaseJob;
};

// Takes a buffer an export returned and gives it back through the DLL's
// own release export, as a host should.
class HostBuffer {
public:
    HostBuffer(char* buffer, ReleaseFunction release) : buffer_(buffer), release_(release) {}
    ~HostBuffer() { release_(buffer_); }
    HostBuffer(const HostBuffer&) = delete;
    HostBuffer& operator=(const HostBuffer&) = delete;

    bool empty() const { return buffer_ == nullptr; }
    std::string text() const { return buffer_ == nullptr ? std::string() : std::string(buffer_); }

private:
    char* buffer_;
    ReleaseFunction release_;
};

}  // namespace host
