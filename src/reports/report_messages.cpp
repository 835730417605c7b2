/*
 * Builds the requests in two ways. The report request is a Json::Value tree, so its members come
 * out sorted by name; the transaction request is joined by hand, which fixes the order url, type,
 * name, no, body. The error text borrows the same quoting function for its escapes.
 */
#include "reports/report_messages.h"

#include <json/json.h>

namespace veldra {

std::string buildReportRequest(const std::string& url, const std::string& type,
                               const std::string& startDate, const std::string& endDate) {
    Json::Value message;
    message["url"] = url;
    message["type"] = type;
    // An assigned null is still a member, so "no":null appears in the text.
    message["no"] = Json::Value(Json::nullValue);
    message["body"]["StartDate"] = startDate;
    message["body"]["EndDate"] = endDate;
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return Json::writeString(writer, message);
}

std::string buildTransactionRequest(const std::string& url, const std::string& type,
                                    const std::string& name, const char* startDate,
                                    const char* endDate, const char* startTime, const char* endTime,
                                    int noFlag) {
    std::string body = "{";
    body += "\"StartDate\":" + Json::valueToQuotedString(startDate) + ",";
    body += "\"EndDate\":" + Json::valueToQuotedString(endDate) + ",";
    body += "\"StartTime\":" + Json::valueToQuotedString(startTime) + ",";
    // The last member takes no comma.
    body += "\"EndTime\":" + Json::valueToQuotedString(endTime);
    body += "}";

    std::string message = "{";
    message += "\"url\":" + Json::valueToQuotedString(url.c_str()) + ",";
    message += "\"type\":" + Json::valueToQuotedString(type.c_str()) + ",";
    message += "\"name\":" + Json::valueToQuotedString(name.c_str()) + ",";
    message += "\"no\":";
    message += noFlag != 0 ? "null," : "0,";
    message += "\"body\":" + body;
    message += "}";
    return message;
}

std::string transactionErrorText(const std::string& message) {
    // valueToQuotedString stops at a NUL; a what() text never holds one.
    std::string quoted = Json::valueToQuotedString(message.c_str());
    // Drops the outer quotes that the fixed text supplies itself: a"b is quoted to the six
    // characters "a\"b", and the four from index 1 are a\"b. An empty message still yields two
    // quotes, so the subtraction cannot wrap.
    std::string escaped = quoted.substr(1, quoted.size() - 2);
    return "{\"error\": \"Exception: " + escaped + "\"}";
}

}  // namespace veldra
