#include "pluimport/csv_table.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "job/job_context.h"
#include "text/text_file.h"

namespace veldra {

int CsvTable::load(const std::string& path) {
    Cells cells;
    // The file is read whole, as text mode reads it (up to a Ctrl-Z byte),
    // and its cells are located in place: one buffer, no copy per line or
    // per cell.
    // Opened in the job's work directory; known by the name it was given.
    const std::string opened = job::jobPath(path);
    switch (readTextModeBytes(opened, cells.text)) {
        case FileRead::unreadable:
            return kLoadFailed;
        case FileRead::missing: {
            // Append mode creates the file without ever truncating one that
            // appeared in the meantime.
            std::ofstream created(opened, std::ios::out | std::ios::app);
            if (!created) return kLoadFailed;
            break;
        }
        case FileRead::ok:
            cells.cutIntoRows();
            break;
    }
    cells_ = std::move(cells);
    path_ = path;
    loaded_ = true;
    return kLoadOk;
}

void CsvTable::Cells::cutIntoRows() {
    const char* const data = text.data();
    const std::size_t size = text.size();
    zeroBytes = std::memchr(data, '\0', size) != nullptr;
    // Lines as forEachTextLine gives them: a final LF adds no empty line.
    for (std::size_t begin = 0; begin < size;) {
        rowBegin.push_back(begin);
        const void* lineFeed = std::memchr(data + begin, '\n', size - begin);
        if (lineFeed == nullptr) break;
        begin = static_cast<std::size_t>(static_cast<const char*>(lineFeed) - data) + 1;
    }
    rowBegin.shrink_to_fit();
}

std::string_view CsvTable::Cells::line(std::size_t row) const {
    const std::size_t begin = rowBegin[row];
    // Every row but a last one without LF ends at an LF.
    std::size_t end = row + 1 < rowBegin.size() ? rowBegin[row + 1] - 1 : text.size();
    if (end == text.size() && !text.empty() && text.back() == '\n') --end;
    const bool endsAtLineFeed = end < text.size();
    // A CR is dropped only before an LF, as text mode does.
    if (endsAtLineFeed && end > begin && text[end - 1] == '\r') --end;
    return std::string_view(text.data() + begin, end - begin);
}

namespace {

// A cell as the 128-byte buffer holds it: longer cells are cut rather than
// dropped (a long product name keeps its first 127 bytes), and the buffer is
// read as a C string, so a zero byte ends the text.
std::string_view asBufferText(std::string_view cell, bool zeroBytes) {
    if (cell.size() > kCellBufferSize - 1) cell = cell.substr(0, kCellBufferSize - 1);
    if (zeroBytes) cell = cell.substr(0, cell.find('\0'));
    return cell;
}

// Calls `take(cell)` for each cell of a line as a stream read up to each
// ',': consecutive commas give empty cells, a trailing comma gives none after
// it, an empty line gives none. Stops early when `take` returns false.
template <typename TakeCell>
void forEachCell(std::string_view line, TakeCell&& take) {
    // A plain scan: cells are a few bytes long, too short for memchr's
    // start-up to pay.
    const char* const data = line.data();
    const std::size_t size = line.size();
    std::size_t begin = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] != ',') continue;
        if (!take(std::string_view(data + begin, i - begin))) return;
        begin = i + 1;
    }
    if (begin < size) take(std::string_view(data + begin, size - begin));
}

}  // namespace

int CsvTable::cellText(std::size_t row, std::size_t column, std::string_view& text) const {
    if (!loaded_) return kCellNotLoaded;
    if (row >= rowCount()) return kCellNoRow;
    std::size_t index = 0;
    bool found = false;
    forEachCell(cells_.line(row), [&](std::string_view cell) {
        if (index++ != column) return true;
        text = asBufferText(cell, cells_.zeroBytes);
        found = true;
        return false;
    });
    return found ? kCellOk : kCellNoColumn;
}

void CsvTable::rowCells(std::size_t row, std::vector<std::string_view>& cells) const {
    cells.clear();
    if (!loaded_ || row >= rowCount()) return;
    // The same cells as forEachCell, scanned inline: this runs once per cell
    // of the whole file.
    const std::string_view line = cells_.line(row);
    const char* const data = line.data();
    const std::size_t size = line.size();
    std::size_t begin = 0;
    for (std::size_t i = 0; i <= size; ++i) {
        if (i < size && data[i] != ',') continue;
        if (i == size && begin == size) break;
        std::size_t length = i - begin;
        if (length > kCellBufferSize - 1) length = kCellBufferSize - 1;
        cells.emplace_back(data + begin, length);
        if (cells_.zeroBytes) cells.back() = asBufferText(cells.back(), true);
        begin = i + 1;
    }
}

int CsvTable::cell(char (&destination)[kCellBufferSize], std::size_t row,
                   std::size_t column) const {
    std::string_view text;
    const int result = cellText(row, column, text);
    if (result != kCellOk) return result;
    std::memcpy(destination, text.data(), text.size());
    destination[text.size()] = '\0';
    return kCellOk;
}

}  // namespace veldra
