// The library's exported functions. Each one only frames its job: separator
// line, log name, a fresh scalejob, the job method, a buffer for the host.
#define VELDRA_BUILDING_LIBRARY
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "VELDRADLL1.h"
#include "job/job_guard.h"
#include "job/paths.h"
#include "job/scalejob.h"
#include "job/timestamp.h"
#include "link/progress_slot.h"
#include "reports/report_messages.h"

namespace {

using veldra::guardJob;
using veldra::scalejob;

// A null text pointer from the host means an empty text: a path that
// cannot be opened, which every job already reports, instead of a crash.
const char* text(const char* argument) { return argument != nullptr ? argument : ""; }

void printSeparator() { std::printf("%s\n", "-----------------------------"); }

std::string logNameFor(const char* prefix) {
    return prefix + veldra::currentTimestamp() + veldra::paths::kLogSuffix;
}

// Log names are at most 37 characters; hosts were written against a
// buffer of this size.
constexpr std::size_t kLogNameBufferSize = 100;

// Runs a job that reports by its log's name. The host's buffer is taken
// before the job runs and named before the job starts, so that a job that
// runs out of memory can still be named to its host (an empty name when
// even the name could not be built). Null only when not even the buffer
// could be had; the job is then not run. The host owns the buffer; the
// library keeps no pointer to it.
template <class Job>
char* runLoggedJob(const char* prefix, const Job& job) noexcept {
    printSeparator();
    char* buffer = new (std::nothrow) char[kLogNameBufferSize];
    if (buffer == nullptr) {
        std::printf("%s\n", std::bad_alloc().what());
        std::fflush(stdout);
        return nullptr;
    }
    buffer[0] = '\0';
    guardJob([&] {
        std::string logName = logNameFor(prefix);
        std::memcpy(buffer, logName.c_str(), logName.size() + 1);
        scalejob jobObject;
        job(jobObject, std::move(logName));
    });
    std::fflush(stdout);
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
    std::printf("%s\n", std::bad_alloc().what());
    if (char* buffer = new (std::nothrow) char[sizeof kOutOfMemoryText]) {
        std::memcpy(buffer, kOutOfMemoryText, sizeof kOutOfMemoryText);
        return buffer;
    }
    return nullptr;
}

}  // namespace

extern "C" {

char* VELDRA_CALL SendPluFile(const char* ipListPath, const char* pluFilePath) {
    return runLoggedJob(veldra::paths::kPluLogPrefix, [&](scalejob& job, std::string logName) {
        job.sendPlu(text(ipListPath), text(pluFilePath), std::move(logName), 0);
    });
}

char* VELDRA_CALL SendPluJsonData(const char* ipListPath, const char* pluFilePath) {
    return runLoggedJob(veldra::paths::kPluJsonLogPrefix, [&](scalejob& job, std::string logName) {
        job.sendPlu(text(ipListPath), text(pluFilePath), std::move(logName), 1);
    });
}

char* VELDRA_CALL SendPreKey(const char* ipListPath, const char* mappingFilePath) {
    return runLoggedJob(
        veldra::paths::kPresetKeyLogPrefix, [&](scalejob& job, std::string logName) {
            job.sendPreKey(text(ipListPath), text(mappingFilePath), std::move(logName));
        });
}

char* VELDRA_CALL SendPrintFormat(const char* ipListPath, const char* formatFilePath,
                                  int formatNo) {
    return runLoggedJob(veldra::paths::kPrintFormatLogPrefix, [&](scalejob& job,
                                                                  std::string logName) {
        job.sendPrintFormat(text(ipListPath), text(formatFilePath), std::move(logName), formatNo);
    });
}

char* VELDRA_CALL DeletePlu(const char* ipListPath, int pluNo) {
    return runLoggedJob(veldra::paths::kDeletePluLogPrefix,
                        [&](scalejob& job, std::string logName) {
                            job.deletePlu(text(ipListPath), pluNo, std::move(logName));
                        });
}

char* VELDRA_CALL RecycleReport(const char* ipListPath, const char* startDate,
                                const char* endDate) {
    return runLoggedJob(veldra::paths::kReportLogPrefix, [&](scalejob& job, std::string logName) {
        std::string start = text(startDate);
        std::string end = text(endDate);
        job.recycleReport(text(ipListPath), start, end, std::move(logName));
    });
}

char* VELDRA_CALL GetTransactionInformation(const char* ipListPath, const char* name,
                                            const char* startDate, const char* endDate,
                                            const char* startTime, const char* endTime,
                                            int noFlag) {
    printSeparator();
    std::string result;
    guardJob(
        [&] {
            std::string logName = logNameFor(veldra::paths::kTransactionLogPrefix);
            scalejob job;
            result = job.getTransactionInformation(text(ipListPath), text(name), text(startDate),
                                                   text(endDate), text(startTime), text(endTime),
                                                   noFlag, std::move(logName));
        },
        [&](const char* message) {
            result.clear();
            result = veldra::transactionErrorText(message);
        });
    std::fflush(stdout);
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

}  // extern "C"
