// The PLU jobs behind SendPluFile (raw records, sorted or merged) and
// SendPluJsonData (one JSON message per record).
#include <cstdio>
#include <exception>
#include <memory>

#include "job/console.h"
#include "job/job_context.h"
#include "job/job_guard.h"
#include "job/scalejob.h"
#include "job/timestamp.h"
#include "link/dispatch.h"
#include "link/product_transfer.h"
#include "log/job_status.h"
#include "pluimport/plu_records.h"
#include "pluimport/record_list.h"
#include "text/text.h"

namespace veldra {

namespace {

void printLine(const char* text) { jobPrintf("%s\n", text); }

// The transfer every scale receives is built once and takes the records:
// a raw transfer keeps them and sends each scale its data frames straight
// from them, so they are never copied into frames; a JSON transfer builds
// its message frames and lets the records go before any scale is sent.
std::vector<ScaleResult> sendToScales(const std::vector<std::string>& ips, RecordList& records,
                                      const std::string& names, const std::string& types) {
    if (ips.empty()) return {};
    std::shared_ptr<const link::ProductTransfer> transfer =
        link::buildProductTransfer(shareRecords(std::move(records)), names, types);
    return dispatchTransfer(ips, std::move(transfer));
}

}  // namespace

void scalejob::sendPlu(const char* ipPath, const char* pluPath, std::string name, int isJson) {
    guardJob([&] {
        ipListPath = ipPath;
        dataFilePath = pluPath;
        logName = std::move(name);
        const std::string startTime = currentTimestamp();
        printLine("1.read ip file");
        int status = kStatusIpListFailed;
        const std::vector<std::string> ips = readLines(job::jobPath(ipListPath).c_str());
        if (!ips.empty()) {
            printLine("1.1.read ip file success");
            status = 0;
        }

        PluImport import;
        if (!importPluRecords(status, dataFilePath, MissingSource::create, import)) return;
        const PluMappingConfig& config = import.config;
        RecordList& records = import.records;

        std::vector<ScaleResult> results;
        if (isJson != 0) {
            printLine("6.process the Json file succeeded");
            printLine("7.start send Json data,please wait...");
            const std::string names = pluFieldNames(config.mapping);
            results = sendToScales(ips, records, names, import.fieldFormat.fieldTypes);
            printLine("send json data end");
            status = 0;
        } else {
            const bool anyRecords = !records.empty();
            int tableStatus = kStatusReady;
            RecordList toSend = fileJobRecords(std::move(records), config.importFileMerge,
                                               TableWrite::rewrite, tableStatus);
            // A table that could not be stored still gave the merged records:
            // they are sent, and the log says "File Error" beside the
            // scales' results.
            const bool tableUnwritten = tableStatus == kStatusReferenceTableUnwritten;
            if ((tableStatus != kStatusReady && !tableUnwritten) || !anyRecords) {
                // A reference table that could not be read is the job's
                // input failure: the scales are not sent what the table does
                // not hold.
                if (tableStatus != kStatusReady) status = tableStatus;
                printLine("5.process the file failed");
            } else {
                status = tableUnwritten ? tableStatus : 0;
                printLine("5.process the file succeeded");
                printLine("6.start send data,please wait...");
                results = sendToScales(ips, toSend, "", "");
                printLine("down end");
            }
        }

        const std::string endTime = currentTimestamp();
        writeJobLog(status, results, startTime, endTime);
    });
}

}  // namespace veldra
