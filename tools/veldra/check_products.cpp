// `veldra check` of the PLU jobs' inputs: the mapping files, the field
// format and the product file, run through the jobs' own steps
// (pluimport/plu_records.h) up to the frames a send would build.
#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "check_files.h"
#include "job/job_context.h"
#include "link/product_transfer.h"
#include "log/job_status.h"
#include "pluimport/field_format.h"
#include "pluimport/plu_records.h"
#include "pluimport/record_order.h"
#include "text/numbers.h"
#include "text/text.h"

namespace fs = std::filesystem;

namespace veldra::cli {

namespace {

// Runs the library's steps bound to the work directory, where their fixed
// configuration paths lead (the process's current directory stays as it
// is), with their console lines dropped.
class InWorkdir {
public:
    explicit InWorkdir(const std::string& dir) : context_(dir), scope_(&context_) {
        context_.setLineSink([](const char*) {});
    }
    InWorkdir(const InWorkdir&) = delete;
    InWorkdir& operator=(const InWorkdir&) = delete;

private:
    job::JobContext context_;
    job::JobScope scope_;
};

void checkFieldFormat(Checker& checker, const Json::Value& mapping, std::size_t sourceColumns) {
    const std::string path = checker.paths().resolve(kFieldFormatFile);
    std::vector<std::string> lines;
    if (!readTextModeLines(path, lines)) {
        checker.add(kFieldFormatFile, "", {}, Effect::error, "cannot be opened (File Error)");
        return;
    }
    const std::size_t fields = lines.empty() ? 0 : lines.size() - 1;
    if (fields < kMinimumFieldCount) {
        checker.add(kFieldFormatFile, "", {}, Effect::error,
                    "lists " + std::to_string(fields) + " fields, at least " +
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
            checker.add(kMappingFile, "mapping[" + std::to_string(i) + "].source_index", {},
                        Effect::warning,
                        "column " + std::to_string(column) + " is past the product file's " +
                            std::to_string(sourceColumns) + " columns: the field stays empty");
        }
    }
}

// The numbers of the records, in list order (the records' bytes read in the
// order they lie), and the records without one: the file job ends at them.
// True when every record that has a text has a number.
bool readNumbers(Checker& checker, const std::string& productName, const RecordList& records,
                 std::vector<int>& numbers) {
    numbers.clear();
    numbers.reserve(records.size());
    bool allNumbered = true;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const std::string_view record = records[i];
        if (record.empty()) continue;
        int number = 0;
        if (parseLeadingInt(record.substr(0, record.find(',')), number) != NumberParse::ok) {
            checker.add(productName, "PLU", {}, Effect::endsJob,
                        "record \"" + std::string(record.substr(0, 40)) +
                            "\" has no PLU number (the job ends without a log)");
            allNumbered = false;
            continue;
        }
        numbers.push_back(number);
    }
    return allNumbered;
}

// Numbers that come more than once, from numbers in ascending order.
void checkDuplicates(Checker& checker, const std::string& productName,
                     const std::vector<int>& ascending) {
    for (std::size_t at = 0; at < ascending.size();) {
        std::size_t end = at + 1;
        while (end < ascending.size() && ascending[end] == ascending[at]) ++end;
        if (end - at > 1) {
            checker.add(productName, "PLU", {}, Effect::warning,
                        "PLU " + std::to_string(ascending[at]) + " appears " +
                            std::to_string(end - at) + " times: the scale keeps the one sent last");
        }
        at = end;
    }
}

// What send-plu would send: the job's own order (sorted, or merged with the
// reference table, which is left as it is) and its data frames.
void checkFileJob(Checker& checker, RecordList records, bool merge, std::size_t show) {
    CheckReport& report = checker.report();
    int tableStatus = kStatusReady;
    RecordList toSend;
    try {
        InWorkdir inWorkdir(checker.paths().workdir());
        toSend = fileJobRecords(std::move(records), merge, TableWrite::leave, tableStatus);
    } catch (const std::exception& exception) {
        checker.add(kReferenceTableFile, "", {}, Effect::endsJob,
                    std::string("the job ends without a log: ") + exception.what());
        return;
    }
    if (tableStatus != kStatusReady) {
        checker.add(kReferenceTableFile, "", {}, Effect::error,
                    "cannot be read whole: nothing is sent");
        return;
    }
    report.sentCount = toSend.size();
    for (std::size_t i = 0; i < toSend.size() && i < show; ++i) {
        report.records.emplace_back(toSend[i]);
    }
    report.rawDataFrames = link::countRecordFrames(toSend.views(), "", "");
}

}  // namespace

void checkProducts(Checker& checker, const CheckOptions& options) {
    CheckReport& report = checker.report();
    const InputPaths& paths = checker.paths();
    JsonFile select =
        checker.readJson(kSelectFile, paths.resolve(kSelectFile), Effect::warning,
                         "cannot be opened (File Error)", "the job keeps delimited import");
    checker.expectObjectRoot(select);
    checker.expect(select, select.root, "mapping_select_type", "mapping_select_type",
                   Json::intValue);
    checker.expect(select, select.root, "tare_number_type", "tare_number_type", Json::intValue);

    JsonFile mapping = checker.readJson(kMappingFile, paths.resolve(kMappingFile), Effect::error,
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
                    positionAt(mapping.text, delimitedMapping.getOffsetStart()), Effect::endsJob,
                    "must be an array, is an object (the job ends without a log)");
    }
    checker.expectMappingElements(mapping, delimitedMapping,
                                  {"source_index", "target_field_name", "data_rules"});

    const bool fixedWidth = select.parsed && select.root.isObject() &&
                            select.root["mapping_select_type"].isConvertibleTo(Json::intValue) &&
                            select.root["mapping_select_type"].asInt() == kFixedWidthSelectType;
    if (fixedWidth) {
        JsonFile start =
            checker.readJson(kStartIndexFile, paths.resolve(kStartIndexFile), Effect::warning,
                             "cannot be opened: no record is read", "no record is read");
        checker.expectObjectRoot(start);
        checker.expect(start, start.root, "import_file_path", "import_file_path",
                       Json::stringValue);
        checker.expect(start, start.root, "import_file_merge", "import_file_merge",
                       Json::booleanValue);
        if (start.parsed && start.root.isObject() && !start.root["mapping"].isArray()) {
            checker.add(kStartIndexFile, "mapping", {}, Effect::endsJob,
                        "must be an array (the job ends without a log)");
        } else if (start.parsed && start.root.isObject()) {
            checker.expectMappingElements(
                start, start.root["mapping"],
                {"target_field_name", "import_rules", "data_conversion", "format"});
        }
    }

    // Conversion only when nothing above ends the job by an exception.
    if (report.endsJobEarly()) {
        checkFieldFormat(checker, delimitedMapping, 0);
        return;
    }

    std::string productName = options.productFile;
    if (productName.empty() && mapping.root.isObject()) {
        productName = mapping.root["import_file_path"].asString();
    }
    const std::string productPath = paths.resolve(productName);
    std::error_code error;
    const bool productFileThere = fs::is_regular_file(productPath, error);
    if (!fixedWidth && (productName.empty() || !productFileThere)) {
        checker.add(productName.empty() ? std::string("product file") : productName, "", {},
                    Effect::error,
                    productName.empty() ? "not given, and \"import_file_path\" of " +
                                              std::string(kMappingFile) + " is empty (File Error)"
                                        : "cannot be opened (File Error)");
    }

    PluImport import;
    std::string names;
    try {
        InWorkdir inWorkdir(paths.workdir());
        int status = 0;
        std::string dataFilePath = productPath;
        if (!importPluRecords(status, dataFilePath, MissingSource::leave, import)) {
            throw std::runtime_error("the fixed-width \"mapping\" is not an array");
        }
        names = pluFieldNames(import.config.mapping);
    } catch (const std::exception& exception) {
        checker.add(productName, "", {}, Effect::endsJob,
                    std::string("the job ends without a log: ") + exception.what());
        return;
    }
    checkFieldFormat(checker, delimitedMapping, fixedWidth ? 0 : import.firstRowCells);
    report.productsChecked = true;
    report.mergeMode = import.config.importFileMerge;
    report.recordCount = import.records.size();
    if (import.records.empty() && (fixedWidth || productFileThere)) {
        checker.add(productName, "", {}, Effect::error, "yields no product record (File Error)");
    }
    // send-plu-json: the records unordered, with the names and types.
    const std::string& types = import.fieldFormat.fieldTypes;
    report.jsonMode = link::selectsJsonMode(types);
    report.jsonMessages = link::countRecordFrames(import.records.views(), names, types);
    bool allNumbered = false;
    {
        // The numbers alone sorted: the duplicates cost no more memory than
        // the job's own sort, and are gone before it runs.
        std::vector<int> numbers;
        allNumbered = readNumbers(checker, productName, import.records, numbers);
        sortNumbers(numbers);
        checkDuplicates(checker, productName, numbers);
    }
    if (allNumbered) {
        checkFileJob(checker, std::move(import.records), report.mergeMode,
                     static_cast<std::size_t>(std::max(options.show, 0)));
    }
}

}  // namespace veldra::cli
