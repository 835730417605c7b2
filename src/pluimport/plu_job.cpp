// The PLU jobs behind SendPluFile (raw records, sorted or merged) and
// SendPluJsonData (one JSON message per record).
#include <cstdio>
#include <exception>
#include <memory>

#include "api/job_guard.h"
#include "api/scalejob.h"
#include "api/timestamp.h"
#include "link/dispatch.h"
#include "link/product_transfer.h"
#include "log/job_status.h"
#include "pluimport/csv_table.h"
#include "pluimport/delimited_conversion.h"
#include "pluimport/field_format.h"
#include "pluimport/mapping_config.h"
#include "pluimport/plu_source.h"
#include "pluimport/record_list.h"
#include "pluimport/record_order.h"
#include "pluimport/reference_table.h"
#include "text/text.h"

namespace veldra {

namespace {

void printLine(const char* text) { std::printf("%s\n", text); }

// The "target_field_name" of every mapping element, joined by ','.
std::string fieldNames(const Json::Value& mapping) {
    std::string names;
    for (Json::ArrayIndex i = 0; i < mapping.size(); ++i) {
        if (i > 0) names += ',';
        names += mapping[i]["target_field_name"].asString();
    }
    return names;
}

// The frames every scale receives are built once from views of the
// records, whose chunks are then released: while the scales' tasks run, the
// job holds the frames alone.
std::vector<ScaleResult> sendToScales(const std::vector<std::string>& ips, RecordList& records,
                                      const std::string& names, const std::string& types) {
    if (ips.empty()) return {};
    std::shared_ptr<const link::ProductTransfer> transfer =
        link::buildProductTransfer(records.views(), names, types);
    records.clear();
    return dispatchTransfer(ips, std::move(transfer));
}

// A merge that produced far more records than the job brought (a small
// update against a large table) sends only the job's own records: the
// scales already hold the rest.
bool sendOnlyNewRecords(std::size_t merged, std::size_t incoming) {
    return merged / incoming > 20 && merged >= 200;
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
        const std::vector<std::string> ips = readLines(ipListPath.c_str());
        if (!ips.empty()) {
            printLine("1.1.read ip file success");
            status = 0;
        }

        PluMappingConfig config;
        readMappingSelect(status, config);
        readMapping(status, config, dataFilePath);
        std::vector<std::string> fixedRecords;
        if (!readStartIndexMapping(status, config, dataFilePath, fixedRecords)) return;

        const FieldFormatList fieldFormat = readFieldFormat(config.mapping, status);

        const bool fixedWidth = config.selectType == kFixedWidthSelectType;
        RecordList records;
        {
            CsvTable table;
            loadPluTable(table, dataFilePath, status);
            // In fixed-width mode the table is loaded all the same (its
            // progress lines, the empty file it may create), but its rows
            // would not be used, so they are not converted.
            if (!fixedWidth && table.loaded() && table.rowCount() > 0) {
                records =
                    convertDelimitedRecords(table, config.importFileHeader ? 1 : 0, fieldFormat);
            }
        }  // the file's bytes are released before the records are ordered
        if (fixedWidth) {
            records = RecordList(fixedRecords);
            std::vector<std::string>().swap(fixedRecords);
        }

        std::vector<ScaleResult> results;
        if (isJson != 0) {
            printLine("6.process the Json file succeeded");
            printLine("7.start send Json data,please wait...");
            const std::string names = fieldNames(config.mapping);
            results = sendToScales(ips, records, names, fieldFormat.fieldTypes);
            printLine("send json data end");
            status = 0;
        } else {
            const std::size_t n = records.size();
            RecordList ordered;
            int tableStatus = kStatusReady;
            if (config.importFileMerge) {
                ordered = mergeIntoReferenceTable(records, tableStatus);
            } else {
                ordered = orderRecordsByNumber(std::move(records));
                records.clear();
            }
            const std::size_t m = ordered.size();
            // A table that could not be stored still gave the merged records:
            // they are sent, and the log says "File Error" beside the
            // scales' results.
            const bool tableUnwritten = tableStatus == kStatusReferenceTableUnwritten;
            if ((tableStatus != kStatusReady && !tableUnwritten) || n == 0) {
                // A reference table that could not be read is the job's
                // input failure: the scales are not sent what the table does
                // not hold.
                if (tableStatus != kStatusReady) status = tableStatus;
                printLine("5.process the file failed");
            } else {
                status = tableUnwritten ? tableStatus : 0;
                const bool onlyNew = sendOnlyNewRecords(m, n);
                // The scales' transfer is built from the chosen list alone:
                // the other is freed first.
                (onlyNew ? ordered : records).clear();
                printLine("5.process the file succeeded");
                printLine("6.start send data,please wait...");
                results = sendToScales(ips, onlyNew ? records : ordered, "", "");
                printLine("down end");
            }
        }

        const std::string endTime = currentTimestamp();
        writeJobLog(status, results, startTime, endTime);
    });
}

}  // namespace veldra
