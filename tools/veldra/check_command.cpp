/*
 * Runs the requested input checks into one CheckReport and prints it as text or JSON. runCheck()
 * first makes sure of the work directory, then checkInputs() passes a Checker, which holds a
 * reference to the report, through the checks one after another, so problems appear in the order
 * of the checks. The printers only read the finished report. The printed verdict and the exit code
 * both come from sendable().
 */
#include "check_command.h"

#include <iostream>

#include "check_files.h"
#include "text/legacy_json.h"

namespace veldra::cli {

namespace {

std::string location(const Problem& problem) {
    std::string text = problem.file;
    if (problem.line > 0) text += ":" + std::to_string(problem.line);
    if (problem.column > 0) text += ":" + std::to_string(problem.column);
    return text;
}

void printText(const CheckReport& report) {
    for (const Problem& problem : report.problems) {
        std::cout << location(problem) << ": " << (problem.blocksSend ? "error" : "warning")
                  << ": ";
        if (!problem.key.empty()) std::cout << "\"" << problem.key << "\": ";
        std::cout << problem.message << "\n";
    }
    if (report.productsChecked && report.recordCount > 0) {
        std::cout << report.recordCount << " product records";
        if (report.mergeMode) {
            std::cout << " (merge mode: merged into product_refer.csv on send, which sends "
                      << report.sentCount << ")";
        }
        std::cout << "; send-plu sends " << report.rawDataFrames << " data frames, send-plu-json "
                  << report.jsonMessages
                  << (report.jsonMode ? " product messages" : " data frames (raw mode)")
                  << ", to each scale\n";
        for (const std::string& record : report.records) std::cout << "  " << record << "\n";
        // The comparison also keeps the unsigned subtraction from wrapping. With 12 records sent
        // and 5 listed, the line says 7 more.
        if (report.records.size() < report.sentCount) {
            std::cout << "  ... and " << report.sentCount - report.records.size() << " more\n";
        }
    }
    std::cout << (report.sendable() ? "a send would be attempted with this input\n"
                                    : "a send would not be attempted with this input\n");
}

void printJson(const CheckReport& report) {
    Json::Value root(Json::objectValue);
    root["sendable"] = report.sendable();
    root["problems"] = Json::Value(Json::arrayValue);
    for (const Problem& problem : report.problems) {
        Json::Value entry(Json::objectValue);
        entry["file"] = problem.file;
        entry["key"] = problem.key;
        entry["line"] = problem.line;
        entry["column"] = problem.column;
        entry["severity"] = problem.blocksSend ? "error" : "warning";
        entry["message"] = problem.message;
        root["problems"].append(entry);
    }
    // Without a finished product check these members are absent rather than zero, so a consumer
    // has to test for them.
    if (report.productsChecked) {
        // The cast picks one Json::Value constructor; a plain std::size_t can be ambiguous where
        // it is a different type from Json::UInt64.
        root["record_count"] = static_cast<Json::UInt64>(report.recordCount);
        root["raw_data_frames"] = static_cast<Json::UInt64>(report.rawDataFrames);
        root["json_messages"] = static_cast<Json::UInt64>(report.jsonMessages);
        root["merge_mode"] = report.mergeMode;
        root["records"] = Json::Value(Json::arrayValue);
        for (const std::string& record : report.records) root["records"].append(record);
    }
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    std::cout << Json::writeString(builder, root) << "\n";
}

}  // namespace

bool CheckReport::sendable() const {
    for (const Problem& problem : problems) {
        // Warnings do not count, so a report that holds nothing else is still sendable.
        if (problem.blocksSend) return false;
    }
    return true;
}

bool CheckReport::endsJobEarly() const {
    for (const Problem& problem : problems) {
        if (problem.endsJobEarly) return true;
    }
    return false;
}

CheckReport checkInputs(const InputPaths& paths, const CheckOptions& options) {
    CheckReport report;
    Checker checker(paths, report);
    if (!options.ips.empty()) checkIpList(checker, options.ips);
    // A prekey or print format file given alone leaves the products out. Adding a product file
    // checks both, and with none of the three the products are checked through the mapping's own
    // path.
    const bool setupOnly = !options.prekeyFile.empty() || !options.printFormatFile.empty();
    if (!setupOnly || !options.productFile.empty()) checkProducts(checker, options);
    if (!options.prekeyFile.empty()) checkPrekey(checker, options.prekeyFile);
    if (!options.printFormatFile.empty()) checkPrintFormat(checker, options.printFormatFile);
    return report;
}

int runCheck(const InputPaths& paths, const CheckOptions& options) {
    // A bad work directory ends the run before anything is checked, so no report is printed, not
    // even in JSON mode.
    if (!checkWorkdir(paths)) return kExitUsage;
    const CheckReport report = checkInputs(paths, options);
    if (options.json) {
        printJson(report);
    } else {
        printText(report);
    }
    return report.sendable() ? 0 : 1;
}

}  // namespace veldra::cli
