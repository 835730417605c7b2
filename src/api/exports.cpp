// The library's exported functions. Each one only frames its job: the old
// exports run it on the calling thread (api/job_runner.h) and hand the host
// a buffer; the job exports start the same job on a thread of its own
// (api/job_handle.h).
#define VELDRA_BUILDING_LIBRARY
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "VELDRADLL1.h"
#include "api/job_handle.h"
#include "api/job_runner.h"
#include "job/console.h"
#include "job/job_context.h"
#include "link/progress_slot.h"

namespace {

using veldra::api::JobKind;
using veldra::api::JobRequest;

// A null text pointer from the host means an empty text: a path that
// cannot be opened, which every job already reports, instead of a crash.
const char* text(const char* argument) { return argument != nullptr ? argument : ""; }

// Log names are at most 37 characters; hosts were written against a
// buffer of this size.
constexpr std::size_t kLogNameBufferSize = 100;

// Runs a job that reports by its log's name, in the current directory and
// on standard output. The host's buffer is taken before the job runs and
// named before the job method starts, so that a job that runs out of memory
// can still be named to its host (an empty name when even the name could
// not be built). Null only when not even the buffer could be had; the job
// is then not run. The host owns the buffer; the library keeps no pointer
// to it.
char* runLoggedExport(const JobRequest& request) noexcept {
    char* buffer = new (std::nothrow) char[kLogNameBufferSize];
    if (buffer == nullptr) {
        veldra::jobPrintf("%s\n", "-----------------------------");
        veldra::jobPrintf("%s\n", std::bad_alloc().what());
        std::fflush(stdout);
        return nullptr;
    }
    buffer[0] = '\0';
    veldra::job::JobContext context;
    veldra::api::runJob(context, request, [buffer](const std::string& logName) {
        std::memcpy(buffer, logName.c_str(), logName.size() + 1);
    });
    return buffer;
}

// What the transaction job returns when it runs out of memory; spelled out
// because building it would need memory too.
constexpr char kOutOfMemoryText[] = "{\"error\": \"Exception: std::bad_alloc\"}";

// A copy of `result` for the host; when there is no memory for it, the
// out-of-memory error text, and null when not even that fits.
char* transactionBuffer(const std::string& result) noexcept {
    if (char* buffer = new (std::nothrow) char[result.size() + 1]) {
        std::memcpy(buffer, result.c_str(), result.size() + 1);
        return buffer;
    }
    veldra::jobPrintf("%s\n", std::bad_alloc().what());
    if (char* buffer = new (std::nothrow) char[sizeof kOutOfMemoryText]) {
        std::memcpy(buffer, kOutOfMemoryText, sizeof kOutOfMemoryText);
        return buffer;
    }
    return nullptr;
}

JobRequest request(JobKind kind, const char* ipListPath, const char* dataPath = "",
                   int number = 0) {
    JobRequest request;
    request.kind = kind;
    request.ipListPath = text(ipListPath);
    request.dataPath = text(dataPath);
    request.number = number;
    return request;
}

JobRequest reportRequest(const char* ipListPath, const char* startDate, const char* endDate) {
    JobRequest request = ::request(JobKind::recycleReport, ipListPath);
    request.startDate = text(startDate);
    request.endDate = text(endDate);
    return request;
}

JobRequest transactionRequest(const char* ipListPath, const char* name, const char* startDate,
                              const char* endDate, const char* startTime, const char* endTime,
                              int noFlag) {
    JobRequest request = ::request(JobKind::getTransactionInformation, ipListPath, "", noFlag);
    request.name = text(name);
    request.startDate = text(startDate);
    request.endDate = text(endDate);
    request.startTime = text(startTime);
    request.endTime = text(endTime);
    return request;
}

}  // namespace

extern "C" {

char* VELDRA_CALL SendPluFile(const char* ipListPath, const char* pluFilePath) {
    return runLoggedExport(request(JobKind::sendPluFile, ipListPath, pluFilePath));
}

char* VELDRA_CALL SendPluJsonData(const char* ipListPath, const char* pluFilePath) {
    return runLoggedExport(request(JobKind::sendPluJsonData, ipListPath, pluFilePath));
}

char* VELDRA_CALL SendPreKey(const char* ipListPath, const char* mappingFilePath) {
    return runLoggedExport(request(JobKind::sendPreKey, ipListPath, mappingFilePath));
}

char* VELDRA_CALL SendPrintFormat(const char* ipListPath, const char* formatFilePath,
                                  int formatNo) {
    return runLoggedExport(request(JobKind::sendPrintFormat, ipListPath, formatFilePath, formatNo));
}

char* VELDRA_CALL DeletePlu(const char* ipListPath, int pluNo) {
    return runLoggedExport(request(JobKind::deletePlu, ipListPath, "", pluNo));
}

char* VELDRA_CALL RecycleReport(const char* ipListPath, const char* startDate,
                                const char* endDate) {
    return runLoggedExport(reportRequest(ipListPath, startDate, endDate));
}

char* VELDRA_CALL GetTransactionInformation(const char* ipListPath, const char* name,
                                            const char* startDate, const char* endDate,
                                            const char* startTime, const char* endTime,
                                            int noFlag) {
    veldra::job::JobContext context;
    const std::string result = veldra::api::runJob(
        context,
        transactionRequest(ipListPath, name, startDate, endDate, startTime, endTime, noFlag),
        [](const std::string&) {});
    return transactionBuffer(result);
}

int VELDRA_CALL sum(int a, int b) {
    // Unsigned arithmetic wraps by definition; the conversion back is
    // two's complement on every compiler we build with.
    return static_cast<int>(static_cast<unsigned>(a) + static_cast<unsigned>(b));
}

int VELDRA_CALL sum1(int a, int b) { return sum(a, b); }

void VELDRA_CALL VeldraReleaseBuffer(char* buffer) { delete[] buffer; }

void VELDRA_CALL VeldraSetProgressCallback(VeldraProgressCallback callback) {
    veldra::link::setProgressCallback(callback);
}

const char* VELDRA_CALL VeldraGetVersion(void) { return VELDRA_VERSION_STRING; }

VeldraJob* VELDRA_CALL VeldraCreateJob(const char* workDirectory) {
    return veldra::api::createJob(workDirectory);
}

int VELDRA_CALL VeldraSetJobProgressCallback(VeldraJob* job, VeldraJobProgressCallback callback,
                                             void* userData) {
    return veldra::api::setProgressCallback(job, callback, userData);
}

int VELDRA_CALL VeldraSetJobLineCallback(VeldraJob* job, VeldraJobLineCallback callback,
                                         void* userData) {
    return veldra::api::setLineCallback(job, callback, userData);
}

int VELDRA_CALL VeldraSetJobCompletionCallback(VeldraJob* job, VeldraJobCompletionCallback callback,
                                               void* userData) {
    return veldra::api::setCompletionCallback(job, callback, userData);
}

int VELDRA_CALL VeldraStartSendPluFile(VeldraJob* job, const char* ipListPath,
                                       const char* pluFilePath) {
    return veldra::api::startJob(job, request(JobKind::sendPluFile, ipListPath, pluFilePath));
}

int VELDRA_CALL VeldraStartSendPluJsonData(VeldraJob* job, const char* ipListPath,
                                           const char* pluFilePath) {
    return veldra::api::startJob(job, request(JobKind::sendPluJsonData, ipListPath, pluFilePath));
}

int VELDRA_CALL VeldraStartSendPreKey(VeldraJob* job, const char* ipListPath,
                                      const char* mappingFilePath) {
    return veldra::api::startJob(job, request(JobKind::sendPreKey, ipListPath, mappingFilePath));
}

int VELDRA_CALL VeldraStartSendPrintFormat(VeldraJob* job, const char* ipListPath,
                                           const char* formatFilePath, int formatNo) {
    return veldra::api::startJob(
        job, request(JobKind::sendPrintFormat, ipListPath, formatFilePath, formatNo));
}

int VELDRA_CALL VeldraStartDeletePlu(VeldraJob* job, const char* ipListPath, int pluNo) {
    return veldra::api::startJob(job, request(JobKind::deletePlu, ipListPath, "", pluNo));
}

int VELDRA_CALL VeldraStartRecycleReport(VeldraJob* job, const char* ipListPath,
                                         const char* startDate, const char* endDate) {
    return veldra::api::startJob(job, reportRequest(ipListPath, startDate, endDate));
}

int VELDRA_CALL VeldraStartGetTransactionInformation(VeldraJob* job, const char* ipListPath,
                                                     const char* name, const char* startDate,
                                                     const char* endDate, const char* startTime,
                                                     const char* endTime, int noFlag) {
    return veldra::api::startJob(
        job, transactionRequest(ipListPath, name, startDate, endDate, startTime, endTime, noFlag));
}

int VELDRA_CALL VeldraWaitJob(VeldraJob* job, int timeoutMs) {
    return veldra::api::waitJob(job, timeoutMs);
}

void VELDRA_CALL VeldraCancelJob(VeldraJob* job) { veldra::api::cancelJob(job); }

const char* VELDRA_CALL VeldraGetJobResult(VeldraJob* job) { return veldra::api::jobResult(job); }

const char* VELDRA_CALL VeldraGetJobReport(VeldraJob* job) { return veldra::api::jobReport(job); }

void VELDRA_CALL VeldraReleaseJob(VeldraJob* job) { veldra::api::releaseJob(job); }

}  // extern "C"
