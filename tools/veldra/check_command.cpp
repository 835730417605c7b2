#include "check_command.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <stdexcept>

#include "job/current_directory.h"
#include "job/paths.h"
#include "library_output.h"
#include "link/frames.h"
#include "link/product_transfer.h"
#include "platform/socket.h"
#include "pluimport/csv_table.h"
#include "pluimport/delimited_conversion.h"
#include "pluimport/field_format.h"
#include "pluimport/mapping_config.h"
#include "pluimport/plu_source.h"
#include "pluimport/record_order.h"
#include "setup/setup_files.h"
#include "text/legacy_json.h"
#include "text/numbers.h"
#include "text/text.h"
#include "text/text_file.h"

namespace fs = std::filesystem;

namespace veldra::cli {

namespace {

// The lines of a file as the jobs' text-mode readers see them (up to a
// Ctrl-Z, CR LF as LF); false when it is missing or cannot be read whole.
bool readTextModeLines(const std::string& path, std::vector<std::string>& lines) {
    std::string text;
    if (readTextModeBytes(path, text) != FileRead::ok) return false;
    forEachTextLine(text, [&lines](std::string_view line) { lines.emplace_back(line); });
    return true;
}

// The configuration files as reported: relative to the work directory.
std::string configFile(const char* name) { return paths::joinPath(paths::kConfigDirectory, name); }
const std::string kSelectFile = configFile(paths::kMappingSelectFile);
const std::string kMappingFile = configFile(paths::kMappingFile);
const std::string kStartIndexFile = configFile(paths::kStartIndexFile);
const std::string kFieldFormatFile = configFile(paths::kFieldFormatFile);

// A configuration file as the library's readers see it: read line by line
// with the library's reader (CR LF becomes LF), parsed by the classic reader
// with its default features, which records every value's offset.
struct JsonFile {
    std::string name;  // as reported
    bool readable = false;
    bool parsed = false;
    std::string text;
    Json::Value root;
};

struct Position {
    int line = 0;
    int column = 0;
};

Position positionAt(const std::string& text, std::size_t offset) {
    Position position{1, 1};
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++position.line;
            position.column = 1;
        } else {
            ++position.column;
        }
    }
    return position;
}

class Checker {
public:
    Checker(const InputPaths& paths, CheckReport& report) : paths_(paths), report_(report) {}

    void add(const std::string& file, const std::string& key, Position at, bool blocks,
             const std::string& message) {
        report_.problems.push_back({file, key, at.line, at.column, blocks, message});
    }

    JsonFile readJson(const std::string& name, const std::string& path, bool blocksWhenBad,
                      const std::string& whenMissing, const std::string& whenNotJson) {
        JsonFile file;
        file.name = name;
        std::error_code error;
        if (nothingAt(path) || fs::is_directory(path, error)) {
            add(name, "", {}, true, whenMissing);
            return file;
        }
        std::vector<std::string> lines;
        file.readable = readTextModeLines(path, lines);
        if (!file.readable) {
            add(name, "", {}, true, "cannot be read");
            return file;
        }
        for (const std::string& line : lines) file.text += line + "\n";
        ClassicJsonReader reader;
        file.parsed = reader.parse(file.text, file.root);
        if (!file.parsed) {
            for (const auto& syntax : reader.getStructuredErrors()) {
                add(name, "", positionAt(file.text, static_cast<std::size_t>(syntax.offset_start)),
                    blocksWhenBad, "JSON syntax: " + syntax.message + " (" + whenNotJson + ")");
            }
        }
        return file;
    }

    // The job reads `key` of `object` with as<Kind>(): a value JsonCpp cannot
    // convert ends the job by its exception guard, without a log.
    void expect(const JsonFile& file, const Json::Value& object, const std::string& keyPath,
                const char* member, Json::ValueType kind) {
        // A file that is not JSON fails the job before any key is read.
        if (!file.parsed || !object.isObject()) return;
        const Json::Value* value = object.find(member, member + std::strlen(member));
        if (value == nullptr || value->isConvertibleTo(kind)) return;
        static const std::map<Json::ValueType, const char*> names = {
            {Json::intValue, "a whole number"},
            {Json::booleanValue, "true or false"},
            {Json::stringValue, "a text (or a number)"}};
        add(file.name, keyPath, positionAt(file.text, value->getOffsetStart()), true,
            "must be " + std::string(names.at(kind)) + ", is " + typeName(*value) +
                " (the job ends without a log)");
    }

    void expectObjectRoot(const JsonFile& file) {
        if (file.parsed && !file.root.isObject() && !file.root.isNull()) {
            add(file.name, "", positionAt(file.text, file.root.getOffsetStart()), true,
                "must be a JSON object, is " + typeName(file.root) +
                    " (the job ends without a log)");
        }
    }

    static std::string typeName(const Json::Value& value) {
        switch (value.type()) {
            case Json::nullValue:
                return "null";
            case Json::intValue:
            case Json::uintValue:
            case Json::realValue:
                return "a number";
            case Json::stringValue:
                return "a text";
            case Json::booleanValue:
                return "a boolean";
            case Json::arrayValue:
                return "an array";
            case Json::objectValue:
                return "an object";
        }
        return "a value";
    }

    // The "mapping" elements: each an object whose members are texts.
    void expectMappingElements(const JsonFile& file, const Json::Value& mapping,
                               const std::vector<const char*>& members) {
        if (!file.parsed || !mapping.isArray()) return;
        for (Json::ArrayIndex i = 0; i < mapping.size(); ++i) {
            const std::string at = "mapping[" + std::to_string(i) + "]";
            const Json::Value& element = mapping[i];
            if (!element.isObject() && !element.isNull()) {
                add(file.name, at, positionAt(file.text, element.getOffsetStart()), true,
                    "must be an object, is " + typeName(element) + " (the job ends without a log)");
                continue;
            }
            for (const char* member : members) {
                expect(file, element, at + "." + member, member, Json::stringValue);
            }
        }
    }

    const InputPaths& paths_;
    CheckReport& report_;
};

void checkIpList(Checker& checker, const InputPaths& paths, const std::string& ips) {
    const std::string path = paths.resolve(ips);
    std::error_code error;
    if (!fs::is_regular_file(path, error)) {
        checker.add(ips, "", {}, true, "cannot be opened (File Error)");
        return;
    }
    const std::vector<std::string> lines = readLines(path.c_str());
    if (lines.empty()) {
        checker.add(ips, "", {}, true, "holds no line (File Error)");
        return;
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Position at{static_cast<int>(i + 1), 0};
        const std::string& entry = lines[i];
        if (entry.empty()) {
            checker.add(ips, "", at, false, "empty line: counted as a scale that fails");
        } else if (!platform::isScaleAddress(entry.c_str())) {
            checker.add(ips, "", at, false,
                        "\"" + entry + "\" is no address: that scale fails, the others are served");
        } else if (entry.find_first_of(" \t") != std::string::npos) {
            checker.add(ips, "", at, false,
                        "\"" + entry +
                            "\": the connection ignores everything from the first blank on (the "
                            "scale is reached); the job log names the whole line");
        }
    }
}

void checkFieldFormat(Checker& checker, const InputPaths& paths, const Json::Value& mapping,
                      std::size_t sourceColumns) {
    const std::string path = paths.resolve(kFieldFormatFile);
    std::vector<std::string> lines;
    if (!readTextModeLines(path, lines)) {
        checker.add(kFieldFormatFile, "", {}, true, "cannot be opened (File Error)");
        return;
    }
    std::vector<std::string> fields;
    for (std::size_t i = 1; i < lines.size(); ++i) fields.push_back(fieldAt(lines[i], ",", 0));
    if (fields.size() < kMinimumFieldCount) {
        checker.add(kFieldFormatFile, "", {}, true,
                    "lists " + std::to_string(fields.size()) + " fields, at least " +
                        std::to_string(kMinimumFieldCount) + " are needed (File Error)");
    }
    if (!mapping.isArray() || sourceColumns == 0) return;
    for (Json::ArrayIndex i = 0; i < mapping.size(); ++i) {
        const Json::Value& element = mapping[i];
        if (!element.isObject()) continue;
        const Json::Value& index = element["source_index"];
        if (!index.isConvertibleTo(Json::stringValue)) continue;
        int column = 0;
        if (parseLeadingInt(index.asString(), column) != NumberParse::ok || column < 0) continue;
        if (static_cast<std::size_t>(column) >= sourceColumns) {
            checker.add(kMappingFile, "mapping[" + std::to_string(i) + "].source_index", {}, false,
                        "column " + std::to_string(column) + " is past the product file's " +
                            std::to_string(sourceColumns) + " columns: the field stays empty");
        }
    }
}

// The records a send would produce, by the library's own steps, run in the
// work directory with their console lines dropped.
std::vector<std::string> convertProducts(const std::string& productPath, PluMappingConfig& config,
                                         std::size_t& columns) {
    std::vector<std::string> records;
    LibraryOutput silenced([](int, const std::string&) {});
    int status = 0;
    std::string dataFilePath = productPath;
    readMappingSelect(status, config);
    readMapping(status, config, dataFilePath);
    std::vector<std::string> fixedRecords;
    if (!readStartIndexMapping(status, config, dataFilePath, fixedRecords)) {
        throw std::runtime_error("the fixed-width \"mapping\" is not an array");
    }
    const FieldFormatList fieldFormat = readFieldFormat(config.mapping, status);
    if (config.selectType == kFixedWidthSelectType) return fixedRecords;
    std::error_code error;
    // The table's reader creates a missing file; a check writes nothing.
    if (!fs::is_regular_file(dataFilePath, error)) return records;
    CsvTable table;
    loadPluTable(table, dataFilePath, status);
    if (table.loaded() && table.rowCount() > 0) {
        std::string_view cell;
        for (std::size_t c = 0; table.cellText(0, c, cell) == kCellOk; ++c) columns = c + 1;
        records = convertDelimitedRows(table, config.importFileHeader ? 1 : 0, fieldFormat);
    }
    return records;
}

void checkDuplicates(Checker& checker, const std::string& productName,
                     const std::vector<std::string>& records) {
    std::map<int, int> seen;
    for (const std::string& record : records) {
        int number = 0;
        try {
            if (recordNumber(record, number)) ++seen[number];
        } catch (const std::exception&) {
            checker.add(productName, "PLU", {}, true,
                        "record \"" + record.substr(0, 40) +
                            "\" has no PLU number (the job ends without a log)");
        }
    }
    for (const auto& [number, count] : seen) {
        if (count > 1) {
            checker.add(productName, "PLU", {}, false,
                        "PLU " + std::to_string(number) + " appears " + std::to_string(count) +
                            " times: the scale keeps the one sent last");
        }
    }
}

void checkProducts(Checker& checker, const InputPaths& paths, const CheckOptions& options,
                   CheckReport& report) {
    const std::string selectPath = paths.resolve(kSelectFile);
    JsonFile select =
        checker.readJson(kSelectFile, selectPath, false, "cannot be opened (File Error)",
                         "the job keeps delimited import");
    checker.expectObjectRoot(select);
    checker.expect(select, select.root, "mapping_select_type", "mapping_select_type",
                   Json::intValue);
    checker.expect(select, select.root, "tare_number_type", "tare_number_type", Json::intValue);

    JsonFile mapping = checker.readJson(kMappingFile, paths.resolve(kMappingFile), true,
                                        "cannot be opened (File Error)", "File Error");
    checker.expectObjectRoot(mapping);
    for (const char* key : {"import_file_path", "import_file_encoding", "import_file_type"}) {
        checker.expect(mapping, mapping.root, key, key, Json::stringValue);
    }
    for (const char* key : {"import_file_header", "import_file_merge"}) {
        checker.expect(mapping, mapping.root, key, key, Json::booleanValue);
    }
    const Json::Value noMapping;
    const Json::Value& delimitedMapping =
        mapping.root.isObject() ? mapping.root["mapping"] : noMapping;
    if (mapping.parsed && delimitedMapping.isObject() && !delimitedMapping.empty()) {
        checker.add(kMappingFile, "mapping",
                    positionAt(mapping.text, delimitedMapping.getOffsetStart()), true,
                    "must be an array, is an object (the job ends without a log)");
    }
    checker.expectMappingElements(mapping, delimitedMapping,
                                  {"source_index", "target_field_name", "data_rules"});

    const bool fixedWidth = select.parsed && select.root.isObject() &&
                            select.root["mapping_select_type"].isConvertibleTo(Json::intValue) &&
                            select.root["mapping_select_type"].asInt() == kFixedWidthSelectType;
    if (fixedWidth) {
        JsonFile start =
            checker.readJson(kStartIndexFile, paths.resolve(kStartIndexFile), false,
                             "cannot be opened: no record is read", "no record is read");
        checker.expectObjectRoot(start);
        checker.expect(start, start.root, "import_file_path", "import_file_path",
                       Json::stringValue);
        checker.expect(start, start.root, "import_file_merge", "import_file_merge",
                       Json::booleanValue);
        if (start.parsed && start.root.isObject() && !start.root["mapping"].isArray()) {
            checker.add(kStartIndexFile, "mapping", {}, true,
                        "must be an array (the job ends without a log)");
        } else if (start.parsed && start.root.isObject()) {
            checker.expectMappingElements(
                start, start.root["mapping"],
                {"target_field_name", "import_rules", "data_conversion", "format"});
        }
    }

    // Conversion only when nothing above ends the job by an exception.
    for (const Problem& problem : report.problems) {
        if (problem.blocksSend && problem.message.find("without a log") != std::string::npos) {
            checkFieldFormat(checker, paths, delimitedMapping, 0);
            return;
        }
    }

    std::string productName = options.productFile;
    if (productName.empty() && mapping.root.isObject()) {
        productName = mapping.root["import_file_path"].asString();
    }
    const std::string productPath = paths.resolve(productName);
    std::error_code error;
    if (!fixedWidth && (productName.empty() || !fs::is_regular_file(productPath, error))) {
        checker.add(productName.empty() ? std::string("product file") : productName, "", {}, true,
                    productName.empty() ? "not given, and \"import_file_path\" of " + kMappingFile +
                                              " is empty (File Error)"
                                        : "cannot be opened (File Error)");
    }

    PluMappingConfig config;
    std::size_t columns = 0;
    try {
        CurrentDirectory inWorkdir(paths.workdir());
        report.records = convertProducts(productPath, config, columns);
    } catch (const std::exception& exception) {
        checker.add(productName, "", {}, true,
                    std::string("the job ends without a log: ") + exception.what());
        return;
    }
    checkFieldFormat(checker, paths, delimitedMapping, fixedWidth ? 0 : columns);
    report.productsChecked = true;
    report.mergeMode = config.importFileMerge;
    if (report.records.empty() && (fixedWidth || fs::is_regular_file(productPath, error))) {
        checker.add(productName, "", {}, true, "yields no product record (File Error)");
    }
    checkDuplicates(checker, productName, report.records);
    try {
        report.records = [&] {
            std::vector<std::string> sorted;
            for (NumberedRecord& entry : sortRecordsByNumber(report.records)) {
                sorted.push_back(std::move(entry.record));
            }
            return sorted;
        }();
    } catch (const std::exception&) {
        // Named by checkDuplicates.
    }
    std::vector<std::string> frames;
    if (!report.records.empty() && link::packRawRecords(report.records, frames)) {
        const bool smallLast = frames.back().size() <= link::kRawSmallestFrame;
        report.rawDataFrames = frames.size() - (smallLast ? 1 : 0);
    }
    report.jsonMessages = report.records.size();
}

void checkPrekey(Checker& checker, const InputPaths& paths, const std::string& name) {
    JsonFile file = checker.readJson(name, paths.resolve(name), true,
                                     "cannot be opened (File Error)", "File Error");
    if (!file.parsed) return;
    const Json::Value noMapping;
    const Json::Value& mapping = file.root.isObject() ? file.root["mapping"] : noMapping;
    if (!file.root.isObject() && !file.root.isNull()) {
        checker.expectObjectRoot(file);
        return;
    }
    if (mapping.isObject() && !mapping.empty()) {
        checker.add(name, "mapping", positionAt(file.text, mapping.getOffsetStart()), true,
                    "must be an array, is an object (the job ends without a log)");
        return;
    }
    checker.expectMappingElements(file, mapping, {"presetkey", "plu_num"});
}

void checkPrintFormat(Checker& checker, const InputPaths& paths, const std::string& name) {
    std::vector<std::string> lines;
    std::error_code error;
    if (fs::is_directory(paths.resolve(name), error) ||
        !readTextModeLines(paths.resolve(name), lines)) {
        checker.add(name, "", {}, true, "cannot be opened (File Error)");
        return;
    }
    std::size_t collected = 0;
    int number = 0;
    for (const std::string& line : lines) {
        ++number;
        collected += line.size() + 3;
        // Unescaped quotes end the JSON string early: the scale gets invalid JSON.
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '\\') {
                ++i;
            } else if (line[i] == '"') {
                checker.add(name, "", {number, static_cast<int>(i + 1)}, false,
                            "a double quote not written as \\\": the format sent is not JSON");
                break;
            }
        }
    }
    if (collected < setup::kMinimumPrintFormatLength) {
        checker.add(name, "", {}, true,
                    "too short: at least " + std::to_string(setup::kMinimumPrintFormatLength) +
                        " bytes quoted (File Error)");
    }
}

std::string location(const Problem& problem) {
    std::string text = problem.file;
    if (problem.line > 0) text += ":" + std::to_string(problem.line);
    if (problem.column > 0) text += ":" + std::to_string(problem.column);
    return text;
}

void printText(const CheckReport& report, const CheckOptions& options) {
    for (const Problem& problem : report.problems) {
        std::cout << location(problem) << ": " << (problem.blocksSend ? "error" : "warning")
                  << ": ";
        if (!problem.key.empty()) std::cout << "\"" << problem.key << "\": ";
        std::cout << problem.message << "\n";
    }
    if (report.productsChecked && !report.records.empty()) {
        const std::size_t shown =
            std::min(report.records.size(), static_cast<std::size_t>(std::max(options.show, 0)));
        std::cout << report.records.size() << " product records";
        if (report.mergeMode) std::cout << " (merge mode: merged into product_refer.csv on send)";
        std::cout << "; send-plu sends " << report.rawDataFrames << " data frames, send-plu-json "
                  << report.jsonMessages << " product messages, to each scale\n";
        for (std::size_t i = 0; i < shown; ++i) std::cout << "  " << report.records[i] << "\n";
        if (shown < report.records.size()) {
            std::cout << "  ... and " << report.records.size() - shown << " more\n";
        }
    }
    std::cout << (report.sendable() ? "a send would be attempted with this input\n"
                                    : "a send would not be attempted with this input\n");
}

void printJson(const CheckReport& report, const CheckOptions& options) {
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
    if (report.productsChecked) {
        root["record_count"] = static_cast<Json::UInt64>(report.records.size());
        root["raw_data_frames"] = static_cast<Json::UInt64>(report.rawDataFrames);
        root["json_messages"] = static_cast<Json::UInt64>(report.jsonMessages);
        root["merge_mode"] = report.mergeMode;
        root["records"] = Json::Value(Json::arrayValue);
        for (std::size_t i = 0;
             i < report.records.size() && i < static_cast<std::size_t>(std::max(options.show, 0));
             ++i) {
            root["records"].append(report.records[i]);
        }
    }
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    std::cout << Json::writeString(builder, root) << "\n";
}

}  // namespace

bool CheckReport::sendable() const {
    for (const Problem& problem : problems) {
        if (problem.blocksSend) return false;
    }
    return true;
}

CheckReport checkInputs(const InputPaths& paths, const CheckOptions& options) {
    CheckReport report;
    Checker checker(paths, report);
    if (!options.ips.empty()) checkIpList(checker, paths, options.ips);
    const bool setupOnly = !options.prekeyFile.empty() || !options.printFormatFile.empty();
    if (!setupOnly || !options.productFile.empty()) checkProducts(checker, paths, options, report);
    if (!options.prekeyFile.empty()) checkPrekey(checker, paths, options.prekeyFile);
    if (!options.printFormatFile.empty()) {
        checkPrintFormat(checker, paths, options.printFormatFile);
    }
    return report;
}

int runCheck(const InputPaths& paths, const CheckOptions& options) {
    if (!checkWorkdir(paths)) return kExitUsage;
    const CheckReport report = checkInputs(paths, options);
    if (options.json) {
        printJson(report, options);
    } else {
        printText(report, options);
    }
    return report.sendable() ? 0 : 1;
}

}  // namespace veldra::cli
