// The PLU import against its floors, both up to the first connect: ours
// runs the file job's own steps (read, convert, sort or merge, rewrite the
// table, plan the frames, which are sent by gather from the records); the
// floors do the work no implementation can
// skip (read, split, sort or merge, write the table, put each byte into a
// frame once). The driver times each in a process of its own.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench_case.h"
#include "link/frames.h"
#include "link/product_transfer.h"
#include "log/job_status.h"
#include "pluimport/plu_records.h"
#include "pluimport/record_order.h"
#include "pluimport/reference_table.h"

namespace veldra::bench {

namespace {

// The file whole, set aside without being zeroed first.
struct FileText {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
    std::string_view view() const { return std::string_view(bytes.get(), size); }
};

FileText readWhole(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) throw std::runtime_error("cannot read " + path);
    std::fseek(file, 0, SEEK_END);
    FileText text;
    text.size = static_cast<std::size_t>(std::ftell(file));
    std::fseek(file, 0, SEEK_SET);
    text.bytes.reset(new char[text.size]);
    const std::size_t got = std::fread(text.bytes.get(), 1, text.size, file);
    std::fclose(file);
    if (got != text.size) throw std::runtime_error("short read of " + path);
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

// Every cell of every line located, as a reader of the table must.
std::size_t splitCells(const std::vector<std::string_view>& lines) {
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
    return cellCount;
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

void sortByNumber(std::vector<NumberedView>& lines) {
    std::sort(lines.begin(), lines.end(),
              [](const NumberedView& a, const NumberedView& b) { return a.number < b.number; });
}

// Each line's bytes put once into the data frame that carries it, frames
// filled as the scales take them, each set aside at its own size.
std::vector<link::Frame> framesOf(const std::vector<std::string_view>& lines) {
    std::vector<link::Frame> frames;
    for (std::size_t first = 0; first < lines.size();) {
        std::size_t end = first;
        std::size_t length = 0;
        while (end < lines.size() && length <= link::kRawFrameFill)
            length += lines[end++].size() + 1;
        link::Frame frame;
        frame.reserve(length + 6);
        frame.insert(frame.end(), {0xFF, 0xF0, static_cast<std::uint8_t>(length & 0xFF),
                                   static_cast<std::uint8_t>(length >> 8)});
        for (std::size_t i = first; i < end; ++i) {
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(lines[i].data());
            frame.insert(frame.end(), bytes, bytes + lines[i].size());
            frame.push_back(0x02);
        }
        frame.push_back(0xFF);
        frame.push_back(0xEE);
        frames.push_back(std::move(frame));
        first = end;
    }
    return frames;
}

std::vector<std::string_view> textsOf(const std::vector<NumberedView>& lines) {
    std::vector<std::string_view> texts;
    texts.reserve(lines.size());
    for (const NumberedView& line : lines) texts.push_back(line.text);
    return texts;
}

// The file job's own steps up to its first connect, as scalejob::sendPlu
// runs them, in WORK_DIR (its configuration files) on the product file;
// with `framesOut`, every frame one scale is sent, in order, lands there.
std::size_t fileJobUpToTheScales(const std::string& productFile, std::size_t& records,
                                 std::vector<link::Frame>* framesOut = nullptr) {
    int status = kStatusReady;
    std::string dataFilePath = productFile;
    PluImport import;
    if (!importPluRecords(status, dataFilePath, MissingSource::create, import)) {
        throw std::runtime_error("the mapping ended the job");
    }
    int tableStatus = kStatusReady;
    RecordList toSend = fileJobRecords(std::move(import.records), import.config.importFileMerge,
                                       TableWrite::rewrite, tableStatus);
    if (tableStatus != kStatusReady || toSend.empty()) throw std::runtime_error("nothing to send");
    records = toSend.size();
    const auto transfer = link::buildProductTransfer(shareRecords(std::move(toSend)), "", "");
    const std::size_t frames = link::frameCount(*transfer);
    if (framesOut != nullptr) {
        framesOut->push_back(link::headerFrame(transfer->recordCount, link::kKindProduct));
        for (std::size_t i = 0; i < frames; ++i) {
            framesOut->push_back(link::frameBytes(*transfer, i));
        }
        framesOut->push_back(link::endFrame());
    }
    return frames;
}

}  // namespace

int importFloor(const Args& args) {
    Stopwatch watch;
    std::vector<NumberedView> lines;
    std::size_t cells = 0;
    {
        const FileText text = readWhole(args.at(0));
        const std::vector<std::string_view> split = splitLines(text.view());
        cells = splitCells(split);
        lines = numbered(split);
        sortByNumber(lines);
        const std::vector<link::Frame> frames = framesOf(textsOf(lines));
        report("frames", static_cast<double>(frames.size()));
    }
    report("seconds", watch.seconds());
    report("rows", static_cast<double>(lines.size()));
    report("cells", static_cast<double>(cells));
    return 0;
}

int importOurs(const Args& args) {
    const std::string productFile = std::filesystem::absolute(args.at(1)).string();
    std::filesystem::current_path(args.at(0));
    Stopwatch watch;
    std::size_t records = 0;
    const std::size_t frames = fileJobUpToTheScales(productFile, records);
    report("seconds", watch.seconds());
    report("rows", static_cast<double>(records));
    report("frames", static_cast<double>(frames));
    return 0;
}

// The update's records replace the table's records of the same numbers; the
// table (sorted, as the library keeps it) and the sorted update are merged in
// one pass and written beside the table, which the new file then replaces;
// the merged table is then put into frames.
int mergeFloor(const Args& args) {
    const std::filesystem::path table = std::filesystem::path(args.at(0)) / kReferenceTablePath;
    Stopwatch watch;
    std::size_t frameCount = 0;
    std::size_t rows = 0;
    {
        const FileText updateText = readWhole(args.at(1));
        const std::vector<std::string_view> updateLines = splitLines(updateText.view());
        splitCells(updateLines);
        std::vector<NumberedView> update = numbered(updateLines);
        std::stable_sort(
            update.begin(), update.end(),
            [](const NumberedView& a, const NumberedView& b) { return a.number < b.number; });
        const FileText tableText = readWhole(table.string());
        const std::vector<NumberedView> stored = numbered(splitLines(tableText.view()));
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
        frameCount = framesOf(merged).size();
        rows = merged.size();
    }
    report("seconds", watch.seconds());
    report("rows", static_cast<double>(rows));
    report("frames", static_cast<double>(frameCount));
    return 0;
}

int mergeOurs(const Args& args) {
    const std::string update = std::filesystem::absolute(args.at(1)).string();
    std::filesystem::current_path(args.at(0));
    Stopwatch watch;
    std::size_t records = 0;
    const std::size_t frames = fileJobUpToTheScales(update, records);
    report("seconds", watch.seconds());
    report("rows", static_cast<double>(records));
    report("frames", static_cast<double>(frames));
    return 0;
}

// The frames the file job sends each scale, from WORK_DIR's configuration
// and PRODUCT_FILE, written to OUT_FILE as they go on the wire, each after
// its length (4 bytes, little-endian): the floors of other builds send them.
int jobFrames(const Args& args) {
    const std::string productFile = std::filesystem::absolute(args.at(1)).string();
    const std::string outFile = std::filesystem::absolute(args.at(2)).string();
    std::filesystem::current_path(args.at(0));
    std::size_t records = 0;
    std::vector<link::Frame> frames;
    fileJobUpToTheScales(productFile, records, &frames);
    std::ofstream out(outFile, std::ios::binary | std::ios::trunc);
    std::size_t bytes = 0;
    for (const link::Frame& frame : frames) {
        const auto size = static_cast<std::uint32_t>(frame.size());
        const char length[4] = {static_cast<char>(size & 0xFF), static_cast<char>(size >> 8 & 0xFF),
                                static_cast<char>(size >> 16 & 0xFF),
                                static_cast<char>(size >> 24 & 0xFF)};
        out.write(length, 4);
        out.write(reinterpret_cast<const char*>(frame.data()),
                  static_cast<std::streamsize>(frame.size()));
        bytes += frame.size();
    }
    if (!out.flush()) throw std::runtime_error("cannot write " + outFile);
    report("frames", static_cast<double>(frames.size()));
    report("bytes", static_cast<double>(bytes));
    report("rows", static_cast<double>(records));
    return 0;
}

}  // namespace veldra::bench
