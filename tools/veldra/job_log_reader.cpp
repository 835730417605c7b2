/*
 * Turns the JSON texts a job leaves into structs, and those structs into the few lines shown to a
 * person. There are two routes: lastJobLog cuts a log file up with splitDocuments and parses the
 * last piece, for summaryText, while parseJobReport parses one whole report text, for
 * reportSummaryText. Both parsers return nullopt when the text is not valid JSON or lacks a key
 * they insist on; other text, flag and frame values of the wrong type fall back to empty, false or
 * 0.
 */
#include "job_log_reader.h"

#include <json/json.h>

#include <memory>
#include <sstream>

#include "VELDRADLL1.h"

namespace veldra::cli {

std::vector<std::string> splitDocuments(const std::string& text) {
    // Brace depth outside strings finds where each object ends; the writer
    // puts nothing but white space between documents.
    std::vector<std::string> documents;
    std::size_t start = std::string::npos;
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // Whatever follows a backslash is passed over, so an escaped quote does not end the
            // string and an escaped backslash does not escape the quote after it.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            // Only an opening bracket at depth 0 marks a start. In {"a":[1]} {"b" the first
            // document runs from index 0 to 8 and is cut as substr(0, 9); the second never returns
            // to depth 0 and is dropped.
            if (depth == 0) start = i;
            ++depth;
        } else if ((c == '}' || c == ']') && depth > 0) {
            --depth;
            if (depth == 0) documents.push_back(text.substr(start, i + 1 - start));
        }
    }
    return documents;
}

std::optional<JobLogDocument> lastJobLog(const std::string& text) {
    const std::vector<std::string> documents = splitDocuments(text);
    if (documents.empty()) return std::nullopt;

    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    const std::string& last = documents.back();
    Json::Value root;
    std::string errors;
    // isObject must be tested before the key is looked up, because JsonCpp does not allow a string
    // key on an array or a number. A missing key gives a null value, which fails isInt.
    if (!reader->parse(last.data(), last.data() + last.size(), &root, &errors) ||
        !root.isObject() || !root["status_code"].isInt()) {
        return std::nullopt;
    }
    auto textOf = [&root](const char* key) {
        const Json::Value& value = root[key];
        return value.isString() ? value.asString() : std::string();
    };
    JobLogDocument log;
    log.statusCode = root["status_code"].asInt();
    log.statusMessage = textOf("status_message");
    log.startTime = textOf("start_time");
    log.endTime = textOf("end_time");
    log.pluFilePath = textOf("plu_file_path");
    log.ipFilePath = textOf("ip_file_path");
    // Without "download_status" this is a null value, the loop runs zero times and scales stays
    // empty.
    for (const Json::Value& element : root["download_status"]) {
        if (!element.isObject()) continue;
        ScaleOutcome scale;
        scale.address = element["ip_address"].isString() ? element["ip_address"].asString() : "";
        scale.ok = element["ok"].isBool() && element["ok"].asBool();
        log.scales.push_back(scale);
    }
    // The text is the slice cut from the file, not root written out again, so its layout is kept
    // and the nulls that lookups add to root do not show.
    log.text = last;
    return log;
}

int exitStatusFor(int statusCode) {
    switch (statusCode) {
        case VELDRA_LOG_OK:
            return 0;
        case VELDRA_LOG_FILE_ERROR:
            return 2;
        case VELDRA_LOG_INCOMPLETE:
        default:
            return 1;
    }
}

std::string summaryText(const JobLogDocument& log, const std::string& logPath) {
    std::ostringstream out;
    out << "outcome: " << log.statusMessage << " (status_code " << log.statusCode << ")\n";
    if (log.scales.empty()) out << "no scale contacted\n";
    for (const ScaleOutcome& scale : log.scales) {
        // An empty IP list line is an entry too; make it visible.
        out << "scale " << (scale.address.empty() ? "(empty line)" : scale.address) << ": "
            << (scale.ok ? "ok" : "failed") << "\n";
    }
    out << "log file: " << logPath << "\n";
    return out.str();
}

std::optional<JobReport> parseJobReport(const std::string& text) {
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors) ||
        !root.isObject() || !root["scales"].isArray()) {
        return std::nullopt;
    }
    JobReport report;
    // A report without an integer "status_code" is still returned, with its scales. Callers must
    // test logged first, since statusCode then holds only its default 0.
    report.logged = root["status_code"].isInt();
    if (report.logged) {
        report.statusCode = root["status_code"].asInt();
        report.statusMessage = root["outcome"].isString() ? root["outcome"].asString() : "";
    }
    report.logName = root["log"].isString() ? root["log"].asString() : "";
    for (const Json::Value& element : root["scales"]) {
        if (!element.isObject()) continue;
        ScaleReport scale;
        scale.address = element["address"].isString() ? element["address"].asString() : "";
        scale.ok = element["ok"].isBool() && element["ok"].asBool();
        scale.reason = element["reason"].isString() ? element["reason"].asString() : "";
        scale.frame = element["frame"].isInt() ? element["frame"].asInt() : 0;
        report.scales.push_back(scale);
    }
    return report;
}

std::string reportSummaryText(const JobReport& report, const std::string& logPath, bool reasons) {
    std::ostringstream out;
    out << "outcome: " << report.statusMessage << " (status_code " << report.statusCode << ")\n";
    if (report.scales.empty()) out << "no scale contacted\n";
    for (const ScaleReport& scale : report.scales) {
        out << "scale " << (scale.address.empty() ? "(empty line)" : scale.address) << ": ";
        if (scale.ok) {
            out << "ok";
        } else if (reasons && !scale.reason.empty()) {
            out << scale.reason;
            if (scale.frame > 0) out << " at frame " << scale.frame;
        } else {
            out << "failed";
        }
        out << "\n";
    }
    out << "log file: " << logPath << "\n";
    return out.str();
}

}  // namespace veldra::cli
