// The PLU import against its floors: reading the product file whole and
// cutting it into cells, and a plain sorted merge of an update into the
// reference table. The driver times each in a process of its own.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench_case.h"
#include "job/scalejob.h"
#include "pluimport/csv_table.h"
#include "pluimport/delimited_conversion.h"
#include "pluimport/field_format.h"
#include "pluimport/record_order.h"
#include "pluimport/reference_table.h"
#include "text/text.h"

namespace veldra::bench {

namespace {

// The bench's product files have this many columns (see the driver).
constexpr int kFields = 24;

FieldFormatList identityFormat() {
    FieldFormatList format;
    for (int c = 0; c < kFields; ++c) {
        format.sourceIndexes.push_back(c);
        format.dataRules.push_back(c == 2 ? "1:0;2:1" : "");
        format.fieldTypes += "String,";
    }
    return format;
}

std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    in.seekg(0, std::ios::end);
    std::string text(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    return text;
}

std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string_view::npos) end = text.size();
        lines.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return lines;
}

int leadingNumber(std::string_view line) {
    int value = 0;
    parseLeadingInt(line.substr(0, line.find(',')), value);
    return value;
}

struct NumberedView {
    int number;
    std::string_view text;
};

std::vector<NumberedView> numbered(const std::vector<std::string_view>& lines) {
    std::vector<NumberedView> out;
    out.reserve(lines.size());
    for (std::string_view line : lines) {
        if (!line.empty()) out.push_back({leadingNumber(line), line});
    }
    return out;
}

}  // namespace

int importFloor(const Args& args) {
    Stopwatch watch;
    const std::string text = readWhole(args.at(0));
    std::vector<std::string_view> lines = splitLines(text);
    std::vector<std::string_view> cells;
    std::size_t cellCount = 0;
    for (std::string_view line : lines) {
        cells.clear();
        std::size_t begin = 0;
        while (begin < line.size()) {
            std::size_t end = line.find(',', begin);
            if (end == std::string_view::npos) end = line.size();
            cells.push_back(line.substr(begin, end - begin));
            begin = end + 1;
        }
        cellCount += cells.size();
    }
    report("seconds", watch.seconds());
    report("rows", static_cast<double>(lines.size()));
    report("cells", static_cast<double>(cellCount));
    return 0;
}

int importOurs(const Args& args) {
    const FieldFormatList format = identityFormat();
    Stopwatch watch;
    RecordList records;
    {
        CsvTable table;
        if (table.load(args.at(0)) != kLoadOk) throw std::runtime_error("cannot load the file");
        records = convertDelimitedRecords(table, 0, format);
    }
    // As the job does: the loaded file is gone before the records are sorted.
    const RecordList ordered = orderRecordsByNumber(std::move(records));
    report("seconds", watch.seconds());
    report("rows", static_cast<double>(ordered.size()));
    return 0;
}

// The update's records replace the table's records of the same numbers; the
// table (sorted, as the library keeps it) and the sorted update are merged in
// one pass and written beside the table, which the new file then replaces.
int mergeFloor(const Args& args) {
    const std::filesystem::path table = std::filesystem::path(args.at(0)) / kReferenceTablePath;
    Stopwatch watch;
    const std::string updateText = readWhole(args.at(1));
    std::vector<NumberedView> update = numbered(splitLines(updateText));
    std::stable_sort(
        update.begin(), update.end(),
        [](const NumberedView& a, const NumberedView& b) { return a.number < b.number; });
    const std::string tableText = readWhole(table.string());
    const std::vector<NumberedView> stored = numbered(splitLines(tableText));
    std::vector<std::string_view> merged;
    merged.reserve(stored.size() + update.size());
    std::size_t u = 0;
    for (const NumberedView& entry : stored) {
        while (u < update.size() && update[u].number < entry.number)
            merged.push_back(update[u++].text);
        if (u < update.size() && update[u].number == entry.number) continue;
        merged.push_back(entry.text);
    }
    while (u < update.size()) merged.push_back(update[u++].text);
    const std::filesystem::path fresh = table.string() + ".new";
    {
        std::ofstream out(fresh, std::ios::binary | std::ios::trunc);
        for (std::string_view line : merged) {
            out.write(line.data(), static_cast<std::streamsize>(line.size()));
            out.put('\n');
        }
    }
    std::filesystem::rename(fresh, table);
    report("seconds", watch.seconds());
    report("rows", static_cast<double>(merged.size()));
    return 0;
}

int mergeOurs(const Args& args) {
    const std::string update = std::filesystem::absolute(args.at(1)).string();
    std::filesystem::current_path(args.at(0));
    Stopwatch watch;
    const RecordList changed(readLines(update.c_str()));
    int status = 0;
    const RecordList merged = mergeIntoReferenceTable(changed, status);
    if (status != 0) throw std::runtime_error("the merge failed");
    report("seconds", watch.seconds());
    report("rows", static_cast<double>(merged.size()));
    return 0;
}

}  // namespace veldra::bench
