/*
 * Writes small and very large CSV files into a scratch directory, loads them through CsvTable and
 * compares the cells read back with the expected text. The table must be loaded before cells can
 * be read; after that a lookup tells a missing row from a missing column by its result code. The
 * later tests run the import step loadPluTable, which wraps the load in a status check and
 * progress output, and readFixedLines, which reads plain lines without a table.
 */
#include "pluimport/csv_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "pluimport/plu_source.h"
#include "support/capture.h"
#include "support/workdir.h"
#include "text/text.h"

namespace veldra {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// Every row of a loaded table, read back through `cell`.
std::vector<std::vector<std::string>> rowsOf(const CsvTable& table) {
    std::vector<std::vector<std::string>> rows;
    for (std::size_t r = 0; r < table.rowCount(); ++r) {
        std::vector<std::string> row;
        char buffer[kCellBufferSize];
        // The first result other than kCellOk ends the row, so an empty line comes back as an
        // empty vector and not as one empty cell.
        for (std::size_t c = 0; table.cell(buffer, r, c) == kCellOk; ++c) row.push_back(buffer);
        rows.push_back(row);
    }
    return rows;
}

using Rows = std::vector<std::vector<std::string>>;

TEST(CsvTable, CutsLinesIntoCells) {
    struct Case {
        std::string file;
        Rows rows;
    };
    // A comma ends a cell and opens no new one at the end of a line: "c," is one cell and ",," is
    // two empty ones. In the same way a final line break opens no further row. Quotes and spaces
    // are plain text, so "b,c" in quotes is still cut at its comma.
    const Case cases[] = {
        {"1,Beef,12.50\n2,Ham,8\n", {{"1", "Beef", "12.50"}, {"2", "Ham", "8"}}},
        {"1,Beef,12.50\r\n2,Ham,8\r\n", {{"1", "Beef", "12.50"}, {"2", "Ham", "8"}}},
        {"1,Beef\n2,Ham", {{"1", "Beef"}, {"2", "Ham"}}},
        {"a,,b\n,,\n\nc,\n", {{"a", "", "b"}, {"", ""}, {}, {"c"}}},
        {" a , \"b,c\" \n", {{" a ", " \"b", "c\" "}}},
        {"\n\n", {{}, {}}},
        {"x\ry\n", {{"x\ry"}}},
        {"", {}},
        // Only a CR right before an LF is dropped, also after a comma.
        {"a,\r\n\r\nb\r\r\n,c\r", {{"a"}, {}, {"b\r"}, {"", "c\r"}}},
        {",\r\n,", {{""}, {""}}},
        {"\r", {{"\r"}}},
        // A zero byte ends a cell's text as the buffer holds it.
        {std::string("a\0b,c\n", 6), {{"a", "c"}}},
    };
    for (const Case& c : cases) {
        test::ScopedWorkDir dir;
        test::writeFile("plu.csv", c.file);
        CsvTable table;
        EXPECT_EQ(table.load("plu.csv"), 0);
        EXPECT_TRUE(table.loaded());
        EXPECT_EQ(table.path(), "plu.csv");
        EXPECT_EQ(rowsOf(table), c.rows) << c.file;
    }
}

TEST(CsvTable, CellResults) {
    test::ScopedWorkDir dir;
    char buffer[kCellBufferSize];
    CsvTable table;
    EXPECT_EQ(table.cell(buffer, 0, 0), kCellNotLoaded);
    test::writeFile("plu.csv", "a,b\n\nc\n");
    ASSERT_EQ(table.load("plu.csv"), 0);
    EXPECT_EQ(table.rowCount(), 3u);
    struct Case {
        std::size_t row, column;
        int result;
        const char* text;
    };
    // The largest size_t as a row must also answer kCellNoRow; a bounds check that adds one to the
    // row would wrap to 0 and let it through.
    const Case cases[] = {
        {0, 0, kCellOk, "a"},      {0, 1, kCellOk, "b"},
        {0, 2, kCellNoColumn, ""}, {1, 0, kCellNoColumn, ""},
        {2, 0, kCellOk, "c"},      {2, 1, kCellNoColumn, ""},
        {3, 0, kCellNoRow, ""},    {static_cast<std::size_t>(-1), 0, kCellNoRow, ""},
    };
    for (const Case& c : cases) {
        // Cleared so that text from the case before can't remain: a failed lookup is expected to
        // show an empty string.
        std::memset(buffer, 0, sizeof buffer);
        EXPECT_EQ(table.cell(buffer, c.row, c.column), c.result) << c.row << "," << c.column;
        EXPECT_STREQ(buffer, c.text);
        std::string_view text;
        EXPECT_EQ(table.cellText(c.row, c.column, text), c.result) << c.row << "," << c.column;
        EXPECT_EQ(text, c.text);
    }
}

// The buffer holds 127 bytes and the terminating zero; longer cells are cut.
TEST(CsvTable, LongCellsAreCutAtTheBuffer) {
    test::ScopedWorkDir dir;
    const std::string exact(127, 'x');
    const std::string longer(128, 'y');
    const std::string huge(5000, 'z');
    test::writeFile("plu.csv", exact + "," + longer + "," + huge + ",end\n");
    CsvTable table;
    ASSERT_EQ(table.load("plu.csv"), 0);
    // The guard lies directly behind the cell buffer, so a write of even one byte too many, such
    // as a terminating zero at index 128, changes a '#'.
    struct Guarded {
        char cell[kCellBufferSize];
        char guard[16];
    } guarded;
    for (std::size_t column = 0; column < 3; ++column) {
        std::memset(&guarded, '#', sizeof guarded);
        EXPECT_EQ(table.cell(guarded.cell, 0, column), kCellOk);
        EXPECT_EQ(std::strlen(guarded.cell), 127u);
        EXPECT_EQ(std::string(guarded.guard, sizeof guarded.guard), std::string(16, '#'));
    }
    EXPECT_EQ(table.cell(guarded.cell, 0, 0), kCellOk);
    EXPECT_EQ(std::string(guarded.cell), exact);
    EXPECT_EQ(table.cell(guarded.cell, 0, 1), kCellOk);
    EXPECT_EQ(std::string(guarded.cell), longer.substr(0, 127));
    // The cut shortens only the copy handed out: the cell after the 5000-byte one is still found
    // at column 3.
    EXPECT_EQ(table.cell(guarded.cell, 0, 3), kCellOk);
    EXPECT_STREQ(guarded.cell, "end");
}

// A missing file is no error: load creates it, returns 0 and leaves a loaded table without rows.
TEST(CsvTable, MissingFileIsCreatedEmpty) {
    test::ScopedWorkDir dir;
    CsvTable table;
    EXPECT_EQ(table.load("new.csv"), 0);
    EXPECT_TRUE(table.loaded());
    EXPECT_EQ(table.rowCount(), 0u);
    EXPECT_TRUE(test::fileExists("new.csv"));
    EXPECT_EQ(test::readFile("new.csv"), "");
}

TEST(CsvTable, UnreadableOrUncreatablePathsFail) {
    test::ScopedWorkDir dir;
    fs::create_directory("folder");
    // A directory, a file whose parent folders don't exist, and an empty path. None of them can be
    // opened or created, so the table stays not loaded.
    for (const char* path : {"folder", "missing/dir/plu.csv", ""}) {
        CsvTable table;
        EXPECT_EQ(table.load(path), -1) << path;
        EXPECT_FALSE(table.loaded()) << path;
        char buffer[kCellBufferSize];
        EXPECT_EQ(table.cell(buffer, 0, 0), kCellNotLoaded);
    }
    // Load may create the file itself but not the folders that lead to it.
    EXPECT_FALSE(fs::exists("missing"));
}

TEST(CsvTable, LoadsLargeFiles) {
    test::ScopedWorkDir dir;
    std::string text;
    for (int i = 0; i < 100000; ++i) {
        // Five cells with the fourth one empty, so in the checks below column 3 is "", column 4 is
        // "kg" and column 5 doesn't exist.
        text += std::to_string(i) + ",Product " + std::to_string(i) + ",1.99,,kg\n";
    }
    test::writeFile("plu.csv", text);
    CsvTable table;
    ASSERT_EQ(table.load("plu.csv"), 0);
    ASSERT_EQ(table.rowCount(), 100000u);
    char buffer[kCellBufferSize];
    ASSERT_EQ(table.cell(buffer, 99999, 1), kCellOk);
    EXPECT_STREQ(buffer, "Product 99999");
    ASSERT_EQ(table.cell(buffer, 54321, 4), kCellOk);
    EXPECT_STREQ(buffer, "kg");
    ASSERT_EQ(table.cell(buffer, 54321, 3), kCellOk);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(table.cell(buffer, 54321, 5), kCellNoColumn);
}

// A file of many MiB is read in pieces of whole lines: rows that lie across
// where a read stopped, CR LF split there, a line longer than a piece and a
// Ctrl-Z far into the file all come out as the whole file would give them.
TEST(CsvTable, FileReadInPiecesGivesTheRowsOfTheWholeFile) {
    test::ScopedWorkDir dir;
    std::string text;
    std::vector<std::string> lines;
    for (int i = 0; text.size() < 9 * 1024 * 1024; ++i) {
        // The run of x grows from 0 to 96 and starts again, so line lengths vary and line ends
        // don't fall at regular offsets.
        std::string line = std::to_string(i) + ",Product " + std::to_string(i) + "," +
                           std::string(static_cast<std::size_t>(i % 97), 'x');
        if (i == 50000) line += "," + std::string(5 * 1024 * 1024, 'L');
        lines.push_back(line);
        text += line + (i % 3 == 0 ? "\r\n" : "\n");
    }
    const std::size_t kept = lines.size();
    // The Ctrl-Z ends the data, so the line after it must not count as a row. The literal is split
    // because "\x1Aafter" would take the a and f as further hex digits.
    text += "\x1A" + std::string("after,the,end\n");
    test::writeFile("plu.csv", text);
    CsvTable table;
    ASSERT_EQ(table.load("plu.csv"), 0);
    ASSERT_EQ(table.rowCount(), kept);
    std::vector<std::string_view> cells;
    for (std::size_t r = 0; r < kept; ++r) {
        // The same vector serves for all rows, so rowCells has to replace what the row before left
        // in it.
        table.rowCells(r, cells);
        // When i % 97 is 0 the line ends in a comma, for which the table gives no extra cell;
        // split has to leave out that last empty field too.
        std::vector<std::string> expected = split(lines[r], ',');
        // Row 50000 holds a cell of 5 MiB, of which rowCells gives the first 127 bytes, as cell
        // does.
        for (std::string& cell : expected) cell = cell.substr(0, kCellBufferSize - 1);
        ASSERT_EQ(std::vector<std::string>(cells.begin(), cells.end()), expected) << "row " << r;
    }
}

// Rows given back answer as rows past the end; the later ones as before.
TEST(CsvTable, RowsGivenBackAreGoneAndTheOthersStay) {
    test::ScopedWorkDir dir;
    std::string text;
    for (int i = 0; i < 400000; ++i)
        text += std::to_string(i) + ",Product " + std::to_string(i) + "\n";
    test::writeFile("plu.csv", text);
    CsvTable table;
    ASSERT_EQ(table.load("plu.csv"), 0);
    table.releaseRowsBefore(300000);
    char buffer[kCellBufferSize];
    EXPECT_EQ(table.cell(buffer, 0, 0), kCellNoRow);
    ASSERT_EQ(table.cell(buffer, 300000, 1), kCellOk);
    EXPECT_STREQ(buffer, "Product 300000");
    ASSERT_EQ(table.cell(buffer, 399999, 0), kCellOk);
    EXPECT_STREQ(buffer, "399999");
    // Releasing rows shifts no index and doesn't lower the count: row 300000 keeps its number.
    EXPECT_EQ(table.rowCount(), 400000u);
    table.releaseRowsBefore(table.rowCount());
    EXPECT_EQ(table.cell(buffer, 399999, 0), kCellNoRow);
}

class LoadPluTable : public ::testing::Test {
protected:
    void load(const std::string& path, int& status) {
        output = test::captureStdout([&] { loadPluTable(table, path, status); });
    }

    // Declared first and so destroyed last, after the table that was loaded from a file in it.
    test::ScopedWorkDir dir;
    CsvTable table;
    std::string output;
};

TEST_F(LoadPluTable, ReportsEachStage) {
    struct Case {
        const char* file;  // nullptr: no file
        const char* output;
    };
    // The line with "nums ok" appears only when the file has at least one row. A heading with no
    // numbers counts as a row too.
    const Case cases[] = {
        {"1,a\n", "4.read plu file\n5..\n5..1..nums ok\n"},
        {"PLU,Name\n", "4.read plu file\n5..\n5..1..nums ok\n"},
        {"", "4.read plu file\n5..\n"},
        {nullptr, "4.read plu file\n5..\n"},
    };
    for (const Case& c : cases) {
        std::remove("plu.csv");
        if (c.file != nullptr) test::writeFile("plu.csv", c.file);
        int status = 0;
        // A new table for each case, so that rows from the file before can't stand in for those of
        // an empty or missing one.
        table = CsvTable();
        load("plu.csv", status);
        // The status goes from 0 to -104 in all four cases, so only the output tells them apart.
        EXPECT_EQ(status, -104);
        EXPECT_EQ(output, c.output);
        EXPECT_TRUE(test::fileExists("plu.csv"));
    }
}

TEST_F(LoadPluTable, UnloadableFileStopsAfterTheFirstLine) {
    int status = 0;
    load("no/such/dir.csv", status);
    EXPECT_EQ(status, -104);
    EXPECT_EQ(output, "4.read plu file\n");
}

// A status other than 0 passes through unchanged. That no plu.csv appears proves that load wasn't
// reached, since it would have created the file.
TEST_F(LoadPluTable, RunsOnlyOnStatusZero) {
    int status = -103;
    load("plu.csv", status);
    EXPECT_EQ(status, -103);
    EXPECT_EQ(output, "");
    EXPECT_FALSE(table.loaded());
    EXPECT_FALSE(test::fileExists("plu.csv"));
}

TEST(ReadFixedLines, SkipsEmptyLinesAndReportsMissingFiles) {
    test::ScopedWorkDir dir;
    // The line end is removed before the test for emptiness: "\r\n" alone is skipped, while a line
    // of two spaces is kept. The last line needs no line end.
    test::writeFile("fixed.txt", "00042 Beef\r\n\n\r\n  \nlast");
    std::vector<std::string> lines;
    std::string output = test::captureStdout([&] { lines = readFixedLines("fixed.txt"); });
    EXPECT_EQ(output, "");
    EXPECT_THAT(lines, ElementsAre("00042 Beef", "  ", "last"));

    output = test::captureStdout([&] { lines = readFixedLines("gone.txt"); });
    EXPECT_EQ(output, "Error opening file: gone.txt\n");
    EXPECT_TRUE(lines.empty());
    // Unlike CsvTable::load, reading fixed lines doesn't create a missing file.
    EXPECT_FALSE(test::fileExists("gone.txt"));
}

}  // namespace
}  // namespace veldra
