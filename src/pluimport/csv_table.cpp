#include "pluimport/csv_table.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "text/text.h"

namespace veldra {

namespace {

constexpr int kLoadOk = 0;
constexpr int kLoadFailed = -1;
constexpr std::streamoff kReserveLimit = std::streamoff(1) << 28;

// True only when the C runtime says no file exists at `path`: an unreadable
// or locked file, or a directory, is not to be replaced by a new one.
bool nothingAt(const std::string& path) {
    errno = 0;
    std::FILE* probe = std::fopen(path.c_str(), "rb");
    if (probe != nullptr) {
        std::fclose(probe);
        return false;
    }
    return errno == ENOENT;
}

}  // namespace

int CsvTable::load(const std::string& path) {
    Cells cells;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (!nothingAt(path)) return kLoadFailed;
        // Append mode creates the file without ever truncating one that
        // appeared in the meantime.
        std::ofstream created(path, std::ios::out | std::ios::app);
        if (!created) return kLoadFailed;
    } else {
        // The cell bytes are the file less its separators: one allocation
        // for them spares the copies of a growing buffer. Only a hint, so
        // capped for files that report sizes they do not have.
        in.seekg(0, std::ios::end);
        const std::streamoff size = in.tellg();
        in.clear();
        in.seekg(0, std::ios::beg);
        in.clear();
        if (size > 0) cells.text.reserve(static_cast<std::size_t>(std::min(size, kReserveLimit)));
        std::string line;
        while (readTextLine(in, line)) cells.appendRow(line);
        // A read error (a directory opened on POSIX, a failing disk) is an
        // unreadable file, not a short one.
        if (in.bad()) return kLoadFailed;
    }
    cells_ = std::move(cells);
    path_ = path;
    loaded_ = true;
    return kLoadOk;
}

void CsvTable::Cells::appendRow(const std::string& line) {
    rowFirstCell.push_back(cellEnd.size());
    // Cells as a stream read up to each ',': consecutive commas give empty
    // cells, a trailing comma gives none after it.
    std::size_t start = 0;
    while (start < line.size()) {
        std::size_t comma = line.find(',', start);
        std::size_t end = comma == std::string::npos ? line.size() : comma;
        text.append(line, start, end - start);
        cellEnd.push_back(text.size());
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
}

int CsvTable::cell(char (&destination)[kCellBufferSize], std::size_t row,
                   std::size_t column) const {
    if (!loaded_) return kCellNotLoaded;
    if (row >= rowCount()) return kCellNoRow;
    const std::size_t first = cells_.rowFirstCell[row];
    const std::size_t afterLast =
        row + 1 < rowCount() ? cells_.rowFirstCell[row + 1] : cells_.cellEnd.size();
    if (column >= afterLast - first) return kCellNoColumn;
    const std::size_t index = first + column;
    const std::size_t begin = index == 0 ? 0 : cells_.cellEnd[index - 1];
    std::size_t length = cells_.cellEnd[index] - begin;
    // Longer cells are cut rather than dropped: a long product name keeps
    // its first 127 bytes.
    if (length > kCellBufferSize - 1) length = kCellBufferSize - 1;
    std::memcpy(destination, cells_.text.data() + begin, length);
    destination[length] = '\0';
    return kCellOk;
}

void loadPluTable(CsvTable& table, const std::string& dataFilePath, int& status) {
    if (status != 0) return;
    std::printf("%s\n", "4.read plu file");
    status = kStatusPluFileFailed;
    if (table.load(dataFilePath) != kLoadOk) return;
    std::printf("%s\n", "5..");
    if (table.rowCount() == 0) return;
    std::printf("%s\n", "5..1..nums ok");
}

std::vector<std::string> readFixedLines(const std::string& fixedSourcePath) {
    std::vector<std::string> lines;
    std::ifstream in(fixedSourcePath, std::ios::binary);
    if (!in) {
        std::printf("%s\n", ("Error opening file: " + fixedSourcePath).c_str());
        return lines;
    }
    std::string line;
    while (readTextLine(in, line)) {
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

}  // namespace veldra
