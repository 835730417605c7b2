// Runs a product file through both PLU source readers: the delimited table
// with a fixed field format, and the fixed-width lines with fixed rules. The
// loaders only take paths, so the input is written to one file per process.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "pluimport/csv_table.h"
#include "pluimport/delimited_conversion.h"
#include "pluimport/field_format.h"
#include "pluimport/fixed_width_conversion.h"
#include "pluimport/mapping_config.h"
#include "pluimport/plu_source.h"
#include "text/text.h"

namespace {

using namespace veldra;

void check(bool holds) {
    if (!holds) std::abort();
}

// The product file, removed when the process ends.
class SourceFile {
public:
    SourceFile() {
        char pattern[] = "/tmp/veldra-fuzz-plu-XXXXXX";
        const int fd = mkstemp(pattern);
        if (fd < 0) std::abort();
        close(fd);
        path_ = pattern;
    }
    ~SourceFile() { unlink(path_.c_str()); }
    SourceFile(const SourceFile&) = delete;
    SourceFile& operator=(const SourceFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

const std::string& sourcePath() {
    static const SourceFile file;
    return file.path();
}

void writeSource(const std::uint8_t* data, std::size_t size) {
    std::ofstream out(sourcePath(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) std::abort();
}

// Eight fields; the sources include a column past the field count (never
// read) and none at all. The rules' texts hold no ',', so every record has
// exactly one ',' fewer than there are fields.
const FieldFormatList& fieldFormat() {
    static const FieldFormatList format = [] {
        FieldFormatList f;
        f.sourceIndexes = {0, 1, 2, 3, 4, -1, 9, 1};
        f.dataRules = {"", "", "1:0;2:1;1:9", "kg:4;pcs:10", "ab", "x:y", "1:2", ":empty;a:b:c"};
        f.fieldTypes = "int,string,int,int,string,int,int,string,";
        return f;
    }();
    return format;
}

// What each field's data rules turn a cell into; the first pair for a value
// wins, pairs without exactly two parts are not rules.
std::string expectedField(std::size_t field, const std::string& cell) {
    switch (field) {
        case 2:
            if (cell == "1") return "0";
            if (cell == "2") return "1";
            return cell;
        case 3:
            if (cell == "kg") return "4";
            if (cell == "pcs") return "10";
            return cell;
        case 5:
            return cell == "x" ? "y" : cell;
        case 6:
            return cell == "1" ? "2" : cell;
        case 7:
            return cell.empty() ? "empty" : cell;
        default:
            return cell;
    }
}

// The table as the line and split helpers read the same file: the cell's
// first 127 bytes, up to a zero byte.
std::vector<std::vector<std::string>> referenceCells() {
    std::vector<std::vector<std::string>> rows;
    for (const std::string& line : readLines(sourcePath().c_str())) {
        std::vector<std::string> cells = split(line, ',');
        for (std::string& cell : cells) {
            cell = cell.substr(0, kCellBufferSize - 1);
            cell = cell.substr(0, cell.find('\0'));
        }
        rows.push_back(std::move(cells));
    }
    return rows;
}

void checkDelimited() {
    CsvTable table;
    check(table.load(sourcePath()) == 0);
    const std::vector<std::vector<std::string>> reference = referenceCells();
    check(table.rowCount() == reference.size());
    for (std::size_t r = 0; r < reference.size(); ++r) {
        const std::vector<std::string>& cells = reference[r];
        for (std::size_t c = 0; c <= cells.size(); ++c) {
            char buffer[kCellBufferSize];
            std::string_view view;
            const int viewed = table.cellText(r, c, view);
            const int copied = table.cell(buffer, r, c);
            check(viewed == copied);
            if (c == cells.size()) {
                check(viewed == kCellNoColumn);
                continue;
            }
            check(viewed == kCellOk);
            check(view == cells[c]);
            check(std::string_view(buffer) == cells[c]);
        }
    }
    std::string_view unused;
    check(table.cellText(reference.size(), 0, unused) == kCellNoRow);

    const FieldFormatList& format = fieldFormat();
    const std::size_t fieldCount = format.sourceIndexes.size();
    for (std::size_t firstRow : {std::size_t{0}, std::size_t{1}}) {
        const RecordList records = convertDelimitedRecords(table, firstRow, format);
        check(records.size() == (firstRow < reference.size() ? reference.size() - firstRow : 0));
        for (std::size_t i = 0; i < records.size(); ++i) {
            const std::vector<std::string>& cells = reference[firstRow + i];
            std::string expected;
            for (std::size_t c = 0; c < fieldCount; ++c) {
                const int source = format.sourceIndexes[c];
                std::string cell;
                if (source >= 0 && static_cast<std::size_t>(source) < fieldCount &&
                    static_cast<std::size_t>(source) < cells.size()) {
                    cell = cells[static_cast<std::size_t>(source)];
                }
                if (c > 0) expected += ',';
                expected += expectedField(c, cell);
            }
            check(records[i] == expected);
        }
    }
}

const std::vector<FixedFieldRule>& fixedRules() {
    static const std::vector<FixedFieldRule> rules = {
        {"PLUNumber", "0:6", "", ""},
        {"Name", "6:20", "", ""},
        {"UnitPrice", "26:8", "", "100"},
        {"TareNumber", "34:5", "", "1000"},
        {"PluType", "39:2", "1:0;2:1;3", ""},
        {"PriceUnit", "41:2", "none", ""},
        {"PrintFormat", "43:2", "7:1;8:2;7:3", ""},
        {"PriceUnit", "45:3", "kg:4;g:5", ""},
        {"UnitPrice", "48:4", "", "-10"},
        {"Barcode", "6:-1", "", ""},
        {"ItemCode", "-5:3", "", ""},
        {"Origin", "52:", "", ""},
        {"Extra", "x:1", "a:b", ""},
    };
    return rules;
}

enum class Outcome { record, invalidArgument, outOfRange };

// The converter kept across lines and the one-line call carrying the PluType
// map by hand must agree line by line, including where they throw.
void checkFixed(int tareNumberType, const std::vector<std::string>& lines) {
    FixedLineConverter converter(fixedRules(), tareNumberType);
    ConversionMap carried;
    for (const std::string& line : lines) {
        Outcome kept = Outcome::record;
        Outcome single = Outcome::record;
        std::string keptRecord;
        std::string singleRecord;
        try {
            keptRecord = converter.convert(line);
        } catch (const std::invalid_argument&) {
            kept = Outcome::invalidArgument;
        } catch (const std::out_of_range&) {
            kept = Outcome::outOfRange;
        }
        try {
            singleRecord = convertFixedLine(line, fixedRules(), tareNumberType, carried);
        } catch (const std::invalid_argument&) {
            single = Outcome::invalidArgument;
        } catch (const std::out_of_range&) {
            single = Outcome::outOfRange;
        }
        check(kept == single);
        if (kept != Outcome::record) return;  // the job ends at the first error
        check(keptRecord == singleRecord);
        check(converter.pluTypeMap() == carried);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    writeSource(data, size);
    checkDelimited();
    const std::vector<std::string> lines = readFixedLines(sourcePath());
    for (const std::string& line : lines) check(!line.empty());
    checkFixed(0, lines);
    checkFixed(1, lines);
    return 0;
}
