// Request messages of the sales data jobs and the transaction job's error
// text. The scales compare these byte for byte, so each builder keeps the
// exact construction the scales were tested against.
#pragma once

#include <string>

namespace veldra {

// The report request, written by JsonCpp's stream writer without
// indentation: {"body":{"EndDate":"E","StartDate":"S"},"no":null,"type":...,"url":...}
std::string buildReportRequest(const std::string& url, const std::string& type,
                               const std::string& startDate, const std::string& endDate);

// The transaction request, joined from pieces with every text JSON-quoted;
// "no" is 0 for selector 0 and null for any other selector.
std::string buildTransactionRequest(const std::string& url, const std::string& type,
                                    const std::string& name, const char* startDate,
                                    const char* endDate, const char* startTime, const char* endTime,
                                    int noFlag);

// {"error": "Exception: <message>"} with the message escaped as a JSON string
// body, so the host always receives valid JSON.
std::string transactionErrorText(const std::string& message);

}  // namespace veldra
