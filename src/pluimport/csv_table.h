// A comma-separated text file read whole into rows and cells: the delimited
// PLU source file.
#pragma once

#include <cstddef>
#include <cstdint>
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

    // Gives back the text of rows before `row` that is no longer needed, in
    // whole pieces: the job converts the rows in order and drops each piece
    // of the file once its rows are records, so that the whole file never
    // lies beside all its records. The rows given back then answer like rows
    // past the end (kCellNoRow, no cells); rowCount stays.
    void releaseRowsBefore(std::size_t row);

private:
    // The file's bytes as read, in pieces of whole lines, with where its rows
    // start: cells are found by scanning a row when it is asked for, so the
    // table costs four bytes per row on top of the file (cell offsets would
    // cost more than the file itself for a table of short cells). Pieces
    // keep every block far below the file's size, which a 32-bit host's
    // address space may not have in one piece.
    struct Piece {
        std::string text;
        std::size_t firstRow = 0;
    };
    struct Cells {
        std::vector<Piece> pieces;
        // Each row's start within its piece.
        std::vector<std::uint32_t> rowBegin;
        bool zeroBytes = false;  // a cell may hold a zero byte, which ends its text
        // Rows before this one were given back.
        std::size_t firstHeldRow = 0;
        std::size_t firstHeldPiece = 0;

        // Appends a piece of whole lines (the last piece of a file may end
        // without LF) and its rows.
        void addPiece(std::string text);
        // The row's text without its line end (the LF, and a CR before it).
        std::string_view line(std::size_t row) const;
    };

    bool loaded_ = false;
    std::string path_;
    Cells cells_;
};

}  // namespace veldra
