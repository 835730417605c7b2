#include "pluimport/csv_table.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "text/text_file.h"

namespace veldra {

int CsvTable::load(const std::string& path) {
    Cells cells;
    // The file is read whole, as text mode reads it (up to a Ctrl-Z byte),
    // and its cells are located in place: one buffer, no copy per line or
    // per cell.
    switch (readTextModeBytes(path, cells.text)) {
        case FileRead::unreadable:
            return kLoadFailed;
        case FileRead::missing: {
            // Append mode creates the file without ever truncating one that
            // appeared in the meantime.
            std::ofstream created(path, std::ios::out | std::ios::app);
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
    // Every cell ends at a ',' or a line end, every row at a line end: the
    // counts bound the entries, so the lists never grow by copying.
    const std::size_t lineEnds = static_cast<std::size_t>(std::count(data, data + size, '\n')) + 1;
    rowBegin.reserve(lineEnds);
    rowFirstCell.reserve(lineEnds);
    cellEnd.reserve(static_cast<std::size_t>(std::count(data, data + size, ',')) + lineEnds);
    zeroBytes = std::memchr(data, '\0', size) != nullptr;

    // Lines as forEachTextLine gives them: a final LF adds no empty line, a CR
    // is dropped only before an LF. Cells as a stream read up to each ',':
    // consecutive commas give empty cells, a trailing comma gives none after
    // it, an empty line is a row without cells.
    std::size_t lineBegin = 0;
    while (lineBegin < size) {
        rowBegin.push_back(lineBegin);
        rowFirstCell.push_back(cellEnd.size());
        std::size_t cellBegin = lineBegin;
        std::size_t i = lineBegin;
        for (; i < size && data[i] != '\n'; ++i) {
            if (data[i] == ',') {
                cellEnd.push_back(i);
                cellBegin = i + 1;
            }
        }
        std::size_t lineEnd = i;
        if (i < size && lineEnd > cellBegin && data[lineEnd - 1] == '\r') --lineEnd;
        if (cellBegin < lineEnd) cellEnd.push_back(lineEnd);
        lineBegin = i + 1;
    }
}

int CsvTable::cellText(std::size_t row, std::size_t column, std::string_view& text) const {
    if (!loaded_) return kCellNotLoaded;
    if (row >= rowCount()) return kCellNoRow;
    const std::size_t first = cells_.rowFirstCell[row];
    const std::size_t afterLast =
        row + 1 < rowCount() ? cells_.rowFirstCell[row + 1] : cells_.cellEnd.size();
    if (column >= afterLast - first) return kCellNoColumn;
    const std::size_t index = first + column;
    // A row's later cells start right after the ',' that ended the one before.
    const std::size_t begin = column == 0 ? cells_.rowBegin[row] : cells_.cellEnd[index - 1] + 1;
    std::size_t length = cells_.cellEnd[index] - begin;
    // Longer cells are cut rather than dropped: a long product name keeps
    // its first 127 bytes.
    if (length > kCellBufferSize - 1) length = kCellBufferSize - 1;
    text = std::string_view(cells_.text.data() + begin, length);
    // The buffer is read as a C string: a zero byte ends the text.
    if (cells_.zeroBytes) text = text.substr(0, text.find('\0'));
    return kCellOk;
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
