// Every reader that opens its file in text mode ends the file at the first
// Ctrl-Z byte (0x1A), as the Windows C runtime does, on every system: files
// from older DOS and Windows software end with one, and it must not become
// an extra IP-list entry, field, product row or stored record.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "job/scalejob.h"
#include "log/job_status.h"
#include "pluimport/csv_table.h"
#include "pluimport/field_format.h"
#include "pluimport/mapping_config.h"
#include "pluimport/plu_source.h"
#include "pluimport/reference_table.h"
#include "support/capture.h"
#include "support/workdir.h"
#include "text/text.h"
#include "text/text_file.h"

namespace veldra {
namespace {

// What a reader made of its file, as texts that a case writes out.
using ReaderResult = std::vector<std::string>;
using Reader = std::function<ReaderResult()>;

// These paths are relative, so they mean something only inside the ScopedWorkDir that the test
// body creates. Several readers share one path; that causes no clash because each case gets its
// own directory.
const char kIpList[] = "ips.txt";
const char kSource[] = "plu.txt";
const char kMapping[] = "dll_config_files/product_mapping.json";
const char kStartIndexMapping[] = "dll_config_files/product_mapping_startindex.json";

ReaderResult ipList() { return readLines(kIpList); }

// The field type list: one type per data line.
ReaderResult fieldFormat() {
    // The status starts at 0, which is also what the cases expect on success, so "status 0" shows
    // that the reader reported no error. The type list is what tells that the lines were really
    // read.
    int status = 0;
    FieldFormatList format;
    test::captureStdout([&] { format = readFieldFormat(Json::Value(), status); });
    return {format.fieldTypes, "status " + std::to_string(status)};
}

// Returns the status first and the source path second. When the JSON does not parse, the path
// stays as it was initialised, which is why the cut document expects an empty second text next to
// "status -102".
ReaderResult mapping() {
    int status = 0;
    PluMappingConfig config;
    std::string dataFilePath;
    test::captureStdout([&] { readMapping(status, config, dataFilePath); });
    return {"status " + std::to_string(status), dataFilePath};
}

// The fixed-width mapping's source path and merge flag.
ReaderResult startIndexMapping() {
    int status = 0;
    PluMappingConfig config;
    // The select type is set by hand before the call, because this reader is run here on its own,
    // with a configuration that no earlier step has filled.
    config.selectType = kFixedWidthSelectType;
    std::vector<std::string> records;
    test::captureStdout([&] { readStartIndexMapping(status, config, "", records); });
    // The status is left out of the result: a case here checks what was taken from the document,
    // not how the reader rated it.
    return {config.fixedSourcePath, config.importFileMerge ? "merge" : "no merge"};
}

// Every row with its cells joined by '|'.
ReaderResult delimitedSource() {
    CsvTable table;
    // A failed load gives one marker text, so it cannot be mistaken for a file without rows, which
    // gives an empty list.
    if (table.load(kSource) != kLoadOk) return {"not loaded"};
    ReaderResult rows;
    for (std::size_t r = 0; r < table.rowCount(); ++r) {
        std::string row;
        std::string_view cell;
        // The column count is not asked for. The loop goes right until cellText stops answering
        // kCellOk, so rows of different lengths each end at their own last cell. For "1,Beef" it
        // reads columns 0 and 1, fails at 2 and leaves "1|Beef".
        for (std::size_t c = 0; table.cellText(r, c, cell) == kCellOk; ++c) {
            if (c > 0) row += '|';
            row += cell;
        }
        rows.push_back(row);
    }
    return rows;
}

ReaderResult fixedWidthSource() { return readFixedLines(kSource); }

// The merged table of no new records (the stored one, re-sorted), the
// status, and the file as rewritten.
ReaderResult referenceTable() {
    // The job merges an empty list of new records, so whatever comes back was stored in the file.
    scalejob job;
    int status = kStatusReady;
    ReaderResult result;
    test::captureStdout([&] {
        for (const NumberedRecord& entry : job.mergeReferenceTable({}, status)) {
            result.push_back(entry.record);
        }
    });
    result.push_back("status " + std::to_string(status));
    // Read after the merge, so that it shows the rewritten file. From "2,b\r\n1,a\r\n" and a
    // Ctrl-Z the file becomes "1,a\n2,b\n": sorted, with plain line feeds and without the mark. A
    // refused table must come back here byte for byte.
    result.push_back(test::readFile(kReferenceTablePath));
    return result;
}

// One row of the suite: `content` is written to `path`, then `read` is called and its texts must
// equal `expected`, in order. `name` becomes part of the test's name, so it has to be unique in
// the suite and made of letters, digits and underscores.
struct TextModeCase {
    const char* name;
    const char* path;
    std::string content;
    Reader read;
    ReaderResult expected;
};

// GoogleTest finds this function by argument-dependent lookup and uses it to print the parameter.
// Without it a failure would show the raw bytes of the struct.
void PrintTo(const TextModeCase& c, std::ostream* os) { *os << c.name; }

class TextModeReaders : public ::testing::TestWithParam<TextModeCase> {};

TEST_P(TextModeReaders, EndTheFileAtTheFirstControlZ) {
    // The directory has to exist before the file is written: the paths are relative, and writeFile
    // creates no missing directories.
    test::ScopedWorkDir dir;
    test::writeFile(GetParam().path, GetParam().content);
    EXPECT_EQ(GetParam().read(), GetParam().expected);
}

// A format file of 20 field lines, as the job needs, then `tail`.
std::string formatFile(const std::string& tail) {
    // The PLU line and F1 to F19 make the 20 fields. The last of them ends with a line feed, so
    // `tail` starts on a line of its own and a Ctrl-Z at its front cuts nothing from F19.
    std::string text = "FieldName,FieldType\nPLU,Integer\n";
    for (int i = 1; i < 20; ++i) text += "F" + std::to_string(i) + ",String\n";
    return text + tail;
}

// The type list that formatFile's lines must produce: "Integer," and then 19 times "String,", with
// a comma after the last one too. A change to the loop in formatFile has to be made here as well.
std::string fieldTypes() {
    std::string types = "Integer,";
    for (int i = 1; i < 20; ++i) types += "String,";
    return types;
}

INSTANTIATE_TEST_SUITE_P(
    Files, TextModeReaders,
    ::testing::Values(TextModeCase{"IpListEndingWithControlZ",
                                   kIpList,
                                   "127.0.0.2\r\n127.0.0.3\r\n\x1A",
                                   ipList,
                                   {"127.0.0.2", "127.0.0.3"}},
                      TextModeCase{"IpListCutInsideALine",
                                   kIpList,
                                   "127.0.0.2\n127.0.0.3\x1A\n127.0.0.4\n",
                                   ipList,
                                   {"127.0.0.2", "127.0.0.3"}},
                      TextModeCase{"IpListStartingWithControlZIsEmpty",
                                   kIpList,
                                   "\x1A"
                                   "127.0.0.2\n",
                                   ipList,
                                   {}},
                      TextModeCase{
                          "IpListLoneCrBeforeControlZKept", kIpList, "a\r\x1A", ipList, {"a\r"}},
                      TextModeCase{"FieldFormatEndingWithControlZ",
                                   kFieldFormatPath,
                                   formatFile("\x1A"),
                                   fieldFormat,
                                   {fieldTypes(), "status 0"}},
                      TextModeCase{"FieldFormatLinesAfterControlZIgnored",
                                   kFieldFormatPath,
                                   formatFile("\x1A"
                                              "Extra,Double\n"),
                                   fieldFormat,
                                   {fieldTypes(), "status 0"}},
                      TextModeCase{"MappingEndingWithControlZ",
                                   kMapping,
                                   "{\"import_file_path\": \"plu.csv\"}\r\n\x1A",
                                   mapping,
                                   {"status 0", "plu.csv"}},
                      // The document ends inside the string: not valid JSON.
                      TextModeCase{"MappingCutInsideAString",
                                   kMapping,
                                   "{\"import_file_path\": \"plu\x1A.csv\"}\n",
                                   mapping,
                                   {"status -102", ""}},
                      TextModeCase{"StartIndexMappingCutBeforeItsMergeFlag",
                                   kStartIndexMapping,
                                   "{\"mapping\": [], \"import_file_path\": \"fixed.txt\"}\x1A"
                                   "{\"import_file_merge\": true}",
                                   startIndexMapping,
                                   {"fixed.txt", "no merge"}},
                      TextModeCase{"DelimitedSourceEndingWithControlZ",
                                   kSource,
                                   "1,Beef\r\n2,Ham\r\n\x1A",
                                   delimitedSource,
                                   {"1|Beef", "2|Ham"}},
                      TextModeCase{"DelimitedSourceCutInsideACell",
                                   kSource,
                                   "1,Beef\n2,Ha\x1Am\n3,Brie\n",
                                   delimitedSource,
                                   {"1|Beef", "2|Ha"}},
                      TextModeCase{"FixedWidthSourceEndingWithControlZ",
                                   kSource,
                                   "00001001250\n00002000990\n\x1A\n",
                                   fixedWidthSource,
                                   {"00001001250", "00002000990"}},
                      TextModeCase{"ReferenceTableEndingWithControlZ",
                                   kReferenceTablePath,
                                   "2,b\r\n1,a\r\n\x1A",
                                   referenceTable,
                                   {"1,a", "2,b", "status 0", "1,a\n2,b\n"}},
                      // Records after the mark would be lost by the rewrite: the table is
                      // not read whole, so it is left as it is.
                      TextModeCase{"ReferenceTableWithRecordsAfterControlZ",
                                   kReferenceTablePath,
                                   "2,b\n\x1A"
                                   "1,a\n",
                                   referenceTable,
                                   {"status -105",
                                    "2,b\n\x1A"
                                    "1,a\n"}}),
    [](const auto& p) { return std::string(p.param.name); });

// Binary reading is untouched: the bytes after a Ctrl-Z are data.
TEST(ReadFileBytes, KeepsControlZ) {
    test::ScopedWorkDir dir;
    // The five bytes are 'a', 0x1A, CR, LF and 'b', so a reader that stops at the mark or converts
    // line ends would return a different string.
    test::writeFile("data.bin", std::string("a\x1A\r\nb", 5));
    std::string bytes;
    ASSERT_EQ(readFileBytes("data.bin", bytes), FileRead::ok);
    EXPECT_EQ(bytes, std::string("a\x1A\r\nb", 5));
    // The same variable is used again on purpose: it still holds five bytes, and the expected "a"
    // shows that the reader replaces the content instead of adding to it.
    EXPECT_EQ(readTextModeBytes("data.bin", bytes), FileRead::ok);
    EXPECT_EQ(bytes, "a");
}

TEST(ReadFileBytes, TellsAMissingFileFromAnUnreadableOne) {
    test::ScopedWorkDir dir;
    // Filled beforehand to show that a failed read clears the output, so that a caller cannot take
    // old bytes for the file's.
    std::string bytes = "left over";
    EXPECT_EQ(readFileBytes("missing.txt", bytes), FileRead::missing);
    EXPECT_EQ(bytes, "");
    // This name is a directory that ScopedWorkDir made. It exists but has no bytes to read, so the
    // answer must differ from that for a missing file.
    EXPECT_EQ(readFileBytes("dll_config_files", bytes), FileRead::unreadable);
}

TEST(ReadTextModeFile, DropsOnlyCarriageReturnsBeforeLineFeeds) {
    test::ScopedWorkDir dir;
    // The text holds four carriage returns. The two before line feeds go; the one between x and y
    // and the one that ends the file stay, since no line feed follows them.
    test::writeFile("a.json", "{\r\n\"a\": \"x\ry\"\r\n}\r");
    std::string text;
    ASSERT_EQ(readTextModeFile("a.json", text), FileRead::ok);
    EXPECT_EQ(text, "{\n\"a\": \"x\ry\"\n}\r");
}

}  // namespace
}  // namespace veldra
