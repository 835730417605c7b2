#include "pluimport/csv_table.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

#include "job/job_context.h"
#include "text/text_file.h"

namespace veldra {

namespace {

// The size of the pieces the file is read in (each cut back to its last
// whole line), and of each read call within a piece: the first keeps the
// blocks small beside the file, the second within the cache of one core.
constexpr std::size_t kPieceSize = 4 * 1024 * 1024;
constexpr std::size_t kReadSize = 256 * 1024;

// Reads the file in pieces of whole lines as text mode reads it (up to a
// Ctrl-Z byte), handing each to `take`. Each byte is written once, into the
// piece that keeps it; nothing is zeroed first.
template <class TakePiece>
FileRead readLinePieces(const std::string& path, TakePiece take) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return nothingAt(path) ? FileRead::missing : FileRead::unreadable;
    const std::unique_ptr<char[]> chunk(new char[kReadSize]);
    std::string carry;
    for (bool ended = false; !ended;) {
        // Every piece reads on by a piece's size, past what it carries over.
        const std::size_t target = carry.size() + kPieceSize;
        std::string piece;
        piece.reserve(target);
        piece.append(carry);
        std::string().swap(carry);
        while (piece.size() < target &&
               (in.read(chunk.get(), static_cast<std::streamsize>(kReadSize)), in.gcount() > 0)) {
            piece.append(chunk.get(), static_cast<std::size_t>(in.gcount()));
        }
        // A read error (a directory opened on POSIX, a failing disk) is a
        // file that cannot be read, not a short one.
        if (in.bad()) return FileRead::unreadable;
        ended = !in;
        const std::size_t textEnd = textModeLength(piece);
        if (textEnd < piece.size()) {
            piece.resize(textEnd);
            ended = true;
        }
        if (!ended) {
            // The partial last line goes on into the next piece; a line longer
            // than a piece makes the piece longer.
            const std::size_t lastLineFeed = piece.rfind('\n');
            if (lastLineFeed == std::string::npos) {
                // Row starts are kept in 32 bits within a piece.
                if (piece.size() > UINT32_MAX) return FileRead::unreadable;
                carry = std::move(piece);
                continue;
            }
            carry.assign(piece, lastLineFeed + 1, std::string::npos);
            piece.resize(lastLineFeed + 1);
        }
        if (!piece.empty()) take(std::move(piece));
    }
    return FileRead::ok;
}

}  // namespace

int CsvTable::load(const std::string& path) {
    Cells cells;
    // The cells are located in place: no copy per line or per cell.
    // Opened in the job's work directory; known by the name it was given.
    const std::string opened = job::jobPath(path);
    const FileRead read =
        readLinePieces(opened, [&cells](std::string piece) { cells.addPiece(std::move(piece)); });
    switch (read) {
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
            break;
    }
    cells.rowBegin.shrink_to_fit();
    cells_ = std::move(cells);
    path_ = path;
    loaded_ = true;
    return kLoadOk;
}

void CsvTable::Cells::addPiece(std::string text) {
    const char* const data = text.data();
    const std::size_t size = text.size();
    zeroBytes = zeroBytes || std::memchr(data, '\0', size) != nullptr;
    pieces.push_back({std::move(text), rowBegin.size()});
    // Lines as forEachTextLine gives them: a final LF adds no empty line.
    for (std::size_t begin = 0; begin < size;) {
        rowBegin.push_back(static_cast<std::uint32_t>(begin));
        const void* lineFeed = std::memchr(data + begin, '\n', size - begin);
        if (lineFeed == nullptr) break;
        begin = static_cast<std::size_t>(static_cast<const char*>(lineFeed) - data) + 1;
    }
}

std::string_view CsvTable::Cells::line(std::size_t row) const {
    // The piece that holds the row: the last that starts at or before it.
    auto after =
        std::upper_bound(pieces.begin() + static_cast<std::ptrdiff_t>(firstHeldPiece), pieces.end(),
                         row, [](std::size_t r, const Piece& piece) { return r < piece.firstRow; });
    const Piece& piece = *(after - 1);
    const std::string& text = piece.text;
    const std::size_t nextPieceRow = after == pieces.end() ? rowBegin.size() : after->firstRow;
    const std::size_t begin = rowBegin[row];
    // Every row but a last one without LF ends at an LF.
    std::size_t end = row + 1 < nextPieceRow ? rowBegin[row + 1] - 1 : text.size();
    if (end == text.size() && !text.empty() && text.back() == '\n') --end;
    const bool endsAtLineFeed = end < text.size();
    // A CR is dropped only before an LF, as text mode does.
    if (endsAtLineFeed && end > begin && text[end - 1] == '\r') --end;
    return std::string_view(text.data() + begin, end - begin);
}

void CsvTable::releaseRowsBefore(std::size_t row) {
    std::vector<Piece>& pieces = cells_.pieces;
    std::size_t& held = cells_.firstHeldPiece;
    // A piece goes once the next one starts at or before `row`.
    while (held + 1 < pieces.size() && pieces[held + 1].firstRow <= row) {
        std::string().swap(pieces[held].text);
        ++held;
    }
    // All rows past the end of the last piece: it goes too.
    if (held + 1 == pieces.size() && row >= rowCount()) {
        std::string().swap(pieces[held].text);
        ++held;
    }
    cells_.firstHeldRow = held < pieces.size() ? pieces[held].firstRow : rowCount();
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
    if (row >= rowCount() || row < cells_.firstHeldRow) return kCellNoRow;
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
    if (!loaded_ || row >= rowCount() || row < cells_.firstHeldRow) return;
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
