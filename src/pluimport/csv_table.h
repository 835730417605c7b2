// A comma-separated text file read whole into rows and cells: the delimited
// PLU source file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace veldra {

// Size of the buffer that `CsvTable::cell` fills.
constexpr std::size_t kCellBufferSize = 128;

// `CsvTable::load` results.
constexpr int kLoadOk = 0;
constexpr int kLoadFailed = -1;

// `CsvTable::cell` results.
constexpr int kCellOk = 0;
constexpr int kCellNotLoaded = -1;
constexpr int kCellNoRow = -2;
constexpr int kCellNoColumn = -3;
// (-4, an error raised while copying, cannot happen: the copy is bounded.)

class CsvTable {
public:
    // Reads the whole file: one row per line, cells between commas (a comma
    // at the end of a line adds no empty cell; an empty line is a row without
    // cells). A missing file is created empty and loads with no rows. 0, or
    // -1 when the file exists but cannot be read, or cannot be created.
    int load(const std::string& path);

    std::size_t rowCount() const { return cells_.rowFirstCell.size(); }

    // Copies the cell's text and a terminating zero into `destination`. A cell
    // of kCellBufferSize bytes or more is cut to its first 127 bytes.
    int cell(char (&destination)[kCellBufferSize], std::size_t row, std::size_t column) const;

    // The cell's text as `cell`'s buffer holds it, read as a C string (cut
    // at 127 bytes and at a zero byte), as a view into the table that stays
    // valid until the table is reloaded or destroyed. The same results.
    int cellText(std::size_t row, std::size_t column, std::string_view& text) const;

    bool loaded() const { return loaded_; }
    const std::string& path() const { return path_; }

private:
    // The file's bytes as read, with where its rows and cells lie: row r
    // starts at rowBegin[r] and its cells are cellEnd[rowFirstCell[r]] up
    // to the next row's first cell; each cell ends at its cellEnd (a ',' or
    // the line end) and a later cell starts one byte after the one before.
    struct Cells {
        std::string text;
        std::vector<std::size_t> cellEnd;
        std::vector<std::size_t> rowFirstCell;
        std::vector<std::size_t> rowBegin;
        bool zeroBytes = false;  // a cell may hold a zero byte, which ends its text

        void cutIntoRows();
    };

    bool loaded_ = false;
    std::string path_;
    Cells cells_;
};

}  // namespace veldra
