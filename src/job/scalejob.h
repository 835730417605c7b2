// The job context: one per job, built by its caller (an export builds it on
// its stack). The job methods are defined beside the subsystem they drive
// (pluimport/, setup/, reports/); the log writers in log/.
#pragma once

#include <string>
#include <vector>

#include "link/scale_result.h"
#include "log/job_status.h"
#include "pluimport/numbered_record.h"

namespace veldra {

class scalejob {
public:
    std::string ipListPath;
    std::string dataFilePath;
    std::string logName;

    // PLU jobs: isJson 0 sends raw records, anything else JSON messages.
    void sendPlu(const char* ipPath, const char* pluPath, std::string logName, int isJson);

    void sendPreKey(const char* ipPath, const char* mappingPath, std::string logName);
    void sendPrintFormat(const char* ipPath, const char* formatPath, std::string logName,
                         int formatNo);
    void deletePlu(const char* ipPath, int pluNo, std::string logName);

    void recycleReport(const char* ipPath, const std::string& startDate, const std::string& endDate,
                       std::string logName);
    std::string getTransactionInformation(const char* ipPath, const char* name,
                                          const char* startDate, const char* endDate,
                                          const char* startTime, const char* endTime, int noFlag,
                                          std::string logName);

    // Job steps shared with their jobs' tests.
    // Merges the records into the reference table and rewrites it: a thin
    // caller of mergeIntoReferenceTable (pluimport/reference_table.h), which
    // the job runs over its record list. A table
    // that exists but cannot be read whole, or a rewrite that fails, prints a
    // line saying so and sets `status` (which is otherwise left alone); the
    // stored table then keeps its content.
    std::vector<NumberedRecord> mergeReferenceTable(std::vector<std::string> records, int& status);
    std::vector<ScaleResult> fetchReport(const std::string& url, const std::string& type,
                                         const std::string& startDate, const std::string& endDate,
                                         std::string& reply, std::vector<std::string> ips);
    std::vector<ScaleResult> fetchTransactions(const std::string& url, const std::string& type,
                                               const std::string& name, const char* startDate,
                                               const char* endDate, const char* startTime,
                                               const char* endTime, int noFlag, std::string& result,
                                               std::vector<std::string> ips);
    // False when the report data file could not be created or written whole
    // (the scale's data did not reach the disk): the caller fails that scale.
    // A reply that is not JSON writes nothing and gives true: the scale's
    // answer, not the disk, is at fault.
    bool writeReportCsv(const std::string& reply, const std::string& fileName);

    // Job log writers, one per status family (log/job_status.h).
    // writeJobLog counts a status below -100 as an input failure,
    // writeSetupJobLog a status above 0.
    void writeJobLog(JobStatus status, std::vector<ScaleResult> results, std::string startTime,
                     std::string endTime);
    void writeSetupJobLog(SetupStatus status, std::vector<ScaleResult> results,
                          std::string startTime, std::string endTime);
};

}  // namespace veldra
