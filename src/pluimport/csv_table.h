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

    std::size_t rowCount() const { return cells_.rowBegin.size(); }

    // Copies the cell's text and a terminating zero into `destination`. A cell
    // of kCellBufferSize bytes or more is cut to its first 127 bytes.
    int cell(char (&destination)[kCellBufferSize], std::size_t row, std::size_t column) const;

    // The cell's text as `cell`'s buffer holds it, read as a C string (cut
    // at 127 bytes and at a zero byte), as a view into the table that stays
    // valid until the table is reloaded or destroyed. The same results.
    int cellText(std::size_t row, std::size_t column, std::string_view& text) const;

    // Every cell of a row at once, each as cellText gives it: one pass over
    // the row instead of one per cell. `cells` is replaced; its capacity is
    // kept, so a caller that reuses it sets nothing aside per row.
    void rowCells(std::size_t row, std::vector<std::string_view>& cells) const;

    bool loaded() const { return loaded_; }
    const std::string& path() const { return path_; }

private:
    // The file's bytes as read, with where its rows start: cells are found
    // by scanning a row when it is asked for, so the table costs one offset
    // per row on top of the file (cell offsets would cost more than the
    // file itself for a table of short cells).
    struct Cells {
        std::string text;
        std::vector<std::size_t> rowBegin;
        bool zeroBytes = false;  // a cell may hold a zero byte, which ends its text

        void cutIntoRows();
        // The row's text without its line end (the LF, and a CR before it).
        std::string_view line(std::size_t row) const;
    };

    bool loaded_ = false;
    std::string path_;
    Cells cells_;
};

}  // namespace veldra
