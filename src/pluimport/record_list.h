// Product records held in chunks of text that never move, each record a view
// of one chunk. A million records cost their bytes and one view each, instead
// of a heap block and a string header each; reordering them moves views,
// never the texts. No block of the file's size is ever needed: a 32-bit host
// may have no piece of its address space that large left once the file's own
// text is loaded.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace veldra {

class RecordList {
public:
    // Chunks start small, so that a short list costs little, and double up
    // to the largest: a file of hundreds of MiB takes a few dozen, each a
    // piece that a fragmented 32-bit address space still has.
    static constexpr std::size_t kFirstChunkSize = 64 * 1024;
    static constexpr std::size_t kLargestChunkSize = 16 * 1024 * 1024;
    // A text this long that does not fit gets a chunk of its own, exactly
    // its size (a whole stored table is not rounded up to a chunk), so the
    // end of a chunk left unused by a text stays below it.
    static constexpr std::size_t kOwnChunkText = kFirstChunkSize;

    RecordList() = default;
    // The texts of `records`, in order (the fixed-width conversion's list).
    explicit RecordList(const std::vector<std::string>& records);

    // The views point into chunks the list owns: a moved-from list is left
    // empty, never sharing a chunk with the list it was moved to.
    RecordList(RecordList&& other) noexcept;
    RecordList& operator=(RecordList&& other) noexcept;
    RecordList(const RecordList&) = delete;
    RecordList& operator=(const RecordList&) = delete;

    void reserve(std::size_t records) { views_.reserve(records); }

    // A record is built in place: room for at most `bytes` more is asked
    // for, written from the pointer returned, and the record closed with the
    // number of bytes written. The room is contiguous, in one chunk, and not
    // initialised: pages of it that are never written are never touched. A
    // new chunk holds at least two rooms of the size asked for, so that a
    // bound far above the records' sizes still fills half of every chunk.
    char* room(std::size_t bytes) {
        if (bytes > left_) startChunk(std::max(nextChunkSize_, 2 * bytes));
        return next_;
    }
    void closeRecord(std::size_t written) {
        views_.emplace_back(next_, written);
        next_ += written;
        left_ -= written;
        bytes_ += written;
    }
    void append(std::string_view record) { views_.push_back(appendText(record)); }

    // Bytes that records are taken from afterwards (addRecord), such as a
    // whole file's text: where they are now, until the list is cleared.
    std::string_view appendText(std::string_view text);
    // The same without a copy: the list keeps `text` itself (a stored
    // table read whole) until it is cleared.
    std::string_view adoptText(std::string text);
    // A record of bytes the list already holds (a part of what appendText
    // or adoptText gave).
    void addRecord(std::string_view record) { views_.push_back(record); }

    std::size_t size() const { return views_.size(); }
    bool empty() const { return views_.empty(); }
    // The bytes of the texts held, records that were left out by `reorder`
    // included.
    std::size_t bytes() const { return bytes_; }

    std::string_view operator[](std::size_t i) const { return views_[i]; }
    // Every record, in order; valid until the list is changed or cleared.
    const std::vector<std::string_view>& views() const { return views_; }

    // Keeps the records at `order` (indexes into this list), in that order;
    // the texts stay where they are.
    void reorder(const std::vector<std::size_t>& order);

    // One string per record; the chunks are released once they are built.
    std::vector<std::string> takeStrings();

    // Gives the memory back.
    void clear();

private:
    // Makes a chunk of `capacity` bytes the one that rooms are cut from.
    void startChunk(std::size_t capacity);
    // A chunk of `bytes`, kept apart from the one rooms are cut from.
    char* ownChunk(std::size_t bytes);

    std::vector<std::unique_ptr<char[]>> chunks_;
    // Each on the heap: a short text lies inside its string, which must not
    // move when the vector grows.
    std::vector<std::unique_ptr<std::string>> adopted_;
    std::vector<std::string_view> views_;
    // The unused end of the chunk that rooms are cut from.
    char* next_ = nullptr;
    std::size_t left_ = 0;
    std::size_t nextChunkSize_ = kFirstChunkSize;
    std::size_t bytes_ = 0;
};

// The list's views, in a pointer that owns the list: the records stay for as
// long as any copy of it (a product transfer's, link::SharedRecords) does.
std::shared_ptr<const std::vector<std::string_view>> shareRecords(RecordList list);

}  // namespace veldra
