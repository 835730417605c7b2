// The library's exported functions. Each one only frames its job: separator
// line, log name, a fresh scalejob, the job method, a buffer for the host.
#define VELDRA_BUILDING_LIBRARY
#include <cstdio>
#include <cstring>
#include <string>

#include "VELDRADLL1.h"
#include "api/scalejob.h"
#include "api/timestamp.h"
#include "platform/progress_slot.h"

namespace {

using veldra::scalejob;

// A null text pointer from the host means an empty text: a path that
// cannot be opened, which every job already reports, instead of a crash.
const char* text(const char* argument) { return argument != nullptr ? argument : ""; }

void printSeparator() { std::printf("%s\n", "-----------------------------"); }

std::string logNameFor(const char* prefix) { return prefix + veldra::currentTimestamp() + ".json"; }

// The host owns what this returns; the library keeps no pointer to it.
char* hostBuffer(const std::string& text, std::size_t size) {
    char* buffer = new char[size];
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return buffer;
}

// Log names are at most 37 characters; hosts were written against a
// buffer of this size.
constexpr std::size_t kLogNameBufferSize = 100;

char* logNameBuffer(const std::string& logName) {
    std::fflush(stdout);
    return hostBuffer(logName, kLogNameBufferSize);
}

}  // namespace

extern "C" {

char* VELDRA_CALL SendPluFile(const char* ipListPath, const char* pluFilePath) {
    printSeparator();
    std::string logName = logNameFor("plu_log_");
    scalejob job;
    job.sendPlu(text(ipListPath), text(pluFilePath), logName, 0);
    return logNameBuffer(logName);
}

char* VELDRA_CALL SendPluJsonData(const char* ipListPath, const char* pluFilePath) {
    printSeparator();
    std::string logName = logNameFor("send_plu_json_log_");
    scalejob job;
    job.sendPlu(text(ipListPath), text(pluFilePath), logName, 1);
    return logNameBuffer(logName);
}

char* VELDRA_CALL SendPreKey(const char* ipListPath, const char* mappingFilePath) {
    printSeparator();
    std::string logName = logNameFor("prekey_log_");
    scalejob job;
    job.sendPreKey(text(ipListPath), text(mappingFilePath), logName);
    return logNameBuffer(logName);
}

char* VELDRA_CALL SendPrintFormat(const char* ipListPath, const char* formatFilePath,
                                  int formatNo) {
    printSeparator();
    std::string logName = logNameFor("printformat_log_");
    scalejob job;
    job.sendPrintFormat(text(ipListPath), text(formatFilePath), logName, formatNo);
    return logNameBuffer(logName);
}

char* VELDRA_CALL DeletePlu(const char* ipListPath, int pluNo) {
    printSeparator();
    std::string logName = logNameFor("delete_plu_log_");
    scalejob job;
    job.deletePlu(text(ipListPath), pluNo, logName);
    return logNameBuffer(logName);
}

char* VELDRA_CALL RecycleReport(const char* ipListPath, const char* startDate,
                                const char* endDate) {
    printSeparator();
    // The only prefix without an underscore before the timestamp.
    std::string logName = logNameFor("recycle_report_log");
    scalejob job;
    std::string start = text(startDate);
    std::string end = text(endDate);
    job.recycleReport(text(ipListPath), start, end, logName);
    return logNameBuffer(logName);
}

char* VELDRA_CALL GetTransactionInformation(const char* ipListPath, const char* name,
                                            const char* startDate, const char* endDate,
                                            const char* startTime, const char* endTime,
                                            int noFlag) {
    printSeparator();
    std::string logName = logNameFor("get_transaction_information_log_");
    scalejob job;
    std::string result =
        job.getTransactionInformation(text(ipListPath), text(name), text(startDate), text(endDate),
                                      text(startTime), text(endTime), noFlag, logName);
    std::fflush(stdout);
    return hostBuffer(result, result.size() + 1);
}

int VELDRA_CALL sum(int a, int b) {
    // Unsigned arithmetic wraps by definition; the conversion back is
    // two's complement on every compiler we build with.
    return static_cast<int>(static_cast<unsigned>(a) + static_cast<unsigned>(b));
}

int VELDRA_CALL sum1(int a, int b) { return sum(a, b); }

void VELDRA_CALL VeldraReleaseBuffer(char* buffer) { delete[] buffer; }

void VELDRA_CALL VeldraSetProgressCallback(VeldraProgressCallback callback) {
    veldra::platform::setProgressCallback(callback);
}

}  // extern "C"
