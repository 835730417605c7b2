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
    // context_ is declared before scope_, which takes its address, so the scope also ends first.
    // The scope lasts as long as this object, and callers keep it in a block around the library
    // calls.
    explicit InWorkdir(const std::string& dir) : context_(dir), scope_(&context_) {
        context_.setLineSink([](const char*) {});
    }
    // A copied scope would still refer to the context of the object it was copied from.
    InWorkdir(const InWorkdir&) = delete;
    InWorkdir& operator=(const InWorkdir&) = delete;

private:
    job::JobContext context_;
    job::JobScope scope_;
};

// sourceColumns is the width of the product file's first row; 0 means it is unknown or does not
// apply, and leaves the column check out.
void checkFieldFormat(Checker& checker, const Json::Value& mapping, std::size_t sourceColumns) {
    const std::string path = checker.paths().resolve(kFieldFormatFile);
    std::vector<std::string> lines;
    if (!readTextModeLines(path, lines)) {
        checker.add(kFieldFormatFile, "", {}, Effect::error, "cannot be opened (File Error)");
        return;
    }
    // The first line is not counted as a field, so 10 lines give 9 fields. The test for an empty
    // file keeps the unsigned subtraction from wrapping.
    const std::size_t fields = lines.empty() ? 0 : lines.size() - 1;
    if (fields < kMinimumFieldCount) {
        checker.add(kFieldFormatFile, "", {}, Effect::error,
                    "lists " + std::to_string(fields) + " fields, at least " +
                        std::to_string(kMinimumFieldCount) + " are needed (File Error)");
    }
    if (!mapping.isArray() || sourceColumns == 0) return;
    for (Json::ArrayIndex i = 0; i < mapping.size(); ++i) {
        const Json::Value& element = mapping[i];
        // Elements of the wrong type are skipped because expectMappingElements() reports them, and
        // a lookup by name in an array or a text would throw.
        if (!element.isObject()) continue;
        const Json::Value& index = element["source_index"];
        if (!index.isConvertibleTo(Json::stringValue)) continue;
        int column = 0;
        if (parseLeadingInt(index.asString(), column) != NumberParse::ok || column < 0) continue;
        // Columns count from 0: with 5 columns, 4 is the last one and 5 gets the warning. The cast
        // is sound because negative values were skipped above.
        if (static_cast<std::size_t>(column) >= sourceColumns) {
            checker.add(kMappingFile, "mapping[" + std::to_string(i) + "].source_index", {},
                        Effect::warning,
                        "column " + std::to_string(column) + " is past the product file's " +
                            std::to_string(sourceColumns) + " columns: the field stays empty");
        }
    }
}

// Whether the record has a number, and which.
bool recordNumber(std::string_view record, int& number) {
    // The number is read from the text before the first comma, so "17,Apple" gives 17. Without a
    // comma find() returns npos and substr() takes the whole record.
    return parseLeadingInt(record.substr(0, record.find(',')), number) == NumberParse::ok;
}

// The records without a number, which the file job ends at. True when every
// record that has a text has a number.
bool checkNumbered(Checker& checker, const std::string& productName, const RecordList& records) {
    bool allNumbered = true;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const std::string_view record = records[i];
        int number = 0;
        // Empty records are passed over without a problem. The loop goes on after a bad record, so
        // that all of them are listed and not just the first.
        if (record.empty() || recordNumber(record, number)) continue;
        checker.add(productName, "PLU", {}, Effect::endsJob,
                    "record \"" + std::string(record.substr(0, 40)) +
                        "\" has no PLU number (the job ends without a log)");
        allNumbered = false;
    }
    return allNumbered;
}

// The numbers of the records that have one, in list order.
std::vector<int> recordNumbers(const RecordList& records) {
    std::vector<int> numbers;
    numbers.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        int number = 0;
        // Repeated numbers stay in the list, since the caller counts them. A record without a
        // number is left out, so positions here need not match those in records.
        if (recordNumber(records[i], number)) numbers.push_back(number);
    }
    return numbers;
}

void checkDuplicates(Checker& checker, const std::string& productName,
                     const std::vector<RepeatedNumber>& repeated) {
    // A number used three times gives one warning with the count 3, not three warnings.
    for (const RepeatedNumber& number : repeated) {
        checker.add(productName, "PLU", {}, Effect::warning,
                    "PLU " + std::to_string(number.number) + " appears " +
                        std::to_string(number.count) + " times: the scale keeps the one sent last");
    }
}

// What send-plu would send: the job's own order (sorted, or merged with the
// reference table, which is left as it is) and its data frames.
// Without a merge, `repeated` gets the numbers more than one record has, from
// the job's own sort.
void checkFileJob(Checker& checker, RecordList records, bool merge, std::size_t show,
                  std::vector<RepeatedNumber>* repeated) {
    // records is taken by value so that the caller can move its list in and the job's step can
    // reorder it without a copy.
    CheckReport& report = checker.report();
    int tableStatus = kStatusReady;
    RecordList toSend;
    try {
        // The work directory is bound just for this block, which is enough for the step that reads
        // the reference table.
        InWorkdir inWorkdir(checker.paths().workdir());
        toSend =
            fileJobRecords(std::move(records), merge, TableWrite::leave, tableStatus, repeated);
    } catch (const std::exception& exception) {
        checker.add(kReferenceTableFile, "", {}, Effect::endsJob,
                    std::string("the job ends without a log: ") + exception.what());
        return;
    }
    // A table that could not be read is told by the status, unlike the exception above, and counts
    // as a failed job rather than one that ends without a log. Returning here leaves sentCount at
    // 0 and the record list empty.
    if (tableStatus != kStatusReady) {
        checker.add(kReferenceTableFile, "", {}, Effect::error,
                    "cannot be read whole: nothing is sent");
        return;
    }
    // This is the full number, while the loop below copies no more than show records. printText()
    // works out the "more" line from the difference.
    report.sentCount = toSend.size();
    for (std::size_t i = 0; i < toSend.size() && i < show; ++i) {
        // The text is copied into the report because toSend ends with this function.
        report.records.emplace_back(toSend[i]);
    }
    // Empty names and types count the plain data frames of send-plu; checkProducts() counts for
    // send-plu-json with both filled in.
    report.rawDataFrames = link::countRecordFrames(toSend.views(), "", "");
}

}  // namespace

// Works in stages, each relying on the one before: the types in the configuration files, the
// import itself, then the frames and the order of sending. A problem that ends the job stops the
// later stages, as the library's steps would fail on the same input.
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
    // A lookup by name throws on an array, so a root that is no object is replaced by a null
    // value. The reference points into mapping.root, which must stay in place until the last use
    // below.
    const Json::Value& delimitedMapping =
        mapping.root.isObject() ? mapping.root["mapping"] : noMapping;
    // An object without members is let through, and so is a missing mapping; an object with
    // members is reported.
    if (mapping.parsed && delimitedMapping.isObject() && !delimitedMapping.empty()) {
        checker.add(kMappingFile, "mapping",
                    positionAt(mapping.text, delimitedMapping.getOffsetStart()), Effect::endsJob,
                    "must be an array, is an object (the job ends without a log)");
    }
    checker.expectMappingElements(mapping, delimitedMapping,
                                  {"source_index", "target_field_name", "data_rules"});

    // Each test protects the next: asInt() would throw on a value that cannot be converted. A
    // select file that is missing or not JSON gives false, and the delimited checks apply.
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
        // This mapping is held to a stricter rule than the delimited one: when it is missing it
        // reads as null, which is no array, and is reported too.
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
        // The product file has not been read at this point, so its width is unknown and 0 limits
        // the check to the number of fields.
        checkFieldFormat(checker, delimitedMapping, 0);
        return;
    }

    std::string productName = options.productFile;
    // The file given on the command line wins over the mapping's path. asString() cannot fail on a
    // wrong type here, because expect() has reported that and the return above was taken.
    if (productName.empty() && mapping.root.isObject()) {
        productName = mapping.root["import_file_path"].asString();
    }
    const std::string productPath = paths.resolve(productName);
    std::error_code error;
    const bool productFileThere = fs::is_regular_file(productPath, error);
    // In fixed-width mode a missing file is not reported here; it shows up below as an import
    // without records.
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
        // A false result is turned into an exception, so that both ways the import can end the job
        // share the report in the handler.
        if (!importPluRecords(status, dataFilePath, MissingSource::leave, import)) {
            throw std::runtime_error("the fixed-width \"mapping\" is not an array");
        }
        names = pluFieldNames(import.config.mapping);
    } catch (const std::exception& exception) {
        checker.add(productName, "", {}, Effect::endsJob,
                    std::string("the job ends without a log: ") + exception.what());
        return;
    }
    // Fixed-width import does not use the delimited mapping's column numbers, so 0 leaves them
    // unchecked.
    checkFieldFormat(checker, delimitedMapping, fixedWidth ? 0 : import.firstRowCells);
    // Set once the import has succeeded; the printers show the product counts only then.
    report.productsChecked = true;
    report.mergeMode = import.config.importFileMerge;
    // All counts from import.records are taken before the list is moved into checkFileJob()
    // further down.
    report.recordCount = import.records.size();
    // A delimited import whose file is missing already has its error, so it does not get a second
    // one for having no records.
    if (import.records.empty() && (fixedWidth || productFileThere)) {
        checker.add(productName, "", {}, Effect::error, "yields no product record (File Error)");
    }
    // send-plu-json: the records unordered, with the names and types.
    const std::string& types = import.fieldFormat.fieldTypes;
    report.jsonMode = link::selectsJsonMode(types);
    // Counted in file order, before the sort or merge that checkFileJob() applies for send-plu.
    report.jsonMessages = link::countRecordFrames(import.records.views(), names, types);
    // A negative number shows no records; cast directly, -1 would become a huge limit and list
    // them all.
    const std::size_t show = static_cast<std::size_t>(std::max(options.show, 0));
    const bool allNumbered = checkNumbered(checker, productName, import.records);
    // Sorting, the job's own sort finds the duplicates; a merge, or records
    // without a number, which end the job before its sort, take the numbers
    // alone.
    if (!report.mergeMode && allNumbered) {
        std::vector<RepeatedNumber> repeated;
        checkFileJob(checker, std::move(import.records), false, show, &repeated);
        // The list was filled by the sort inside checkFileJob(), so this call has to follow it.
        checkDuplicates(checker, productName, repeated);
        return;
    }
    // The numbers are read before the records are moved away below; after the move there would be
    // nothing left to count.
    checkDuplicates(checker, productName, repeatedAmong(recordNumbers(import.records)));
    // With a record that has no number the job would end before sending, so no order is worked out
    // and sentCount stays 0.
    if (allNumbered) {
        checkFileJob(checker, std::move(import.records), report.mergeMode, show, nullptr);
    }
}

}  // namespace veldra::cli
