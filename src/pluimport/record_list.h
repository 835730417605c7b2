// Product records held in one growing arena: the texts back to back, each
// record a span of it. A million records cost their bytes and one span each,
// instead of a heap block and a string header each; reordering them moves
// spans, never the texts.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace veldra {

class RecordList {
public:
    RecordList() = default;
    // The texts of `records`, in order (the fixed-width conversion's list).
    explicit RecordList(const std::vector<std::string>& records);

    void reserve(std::size_t records, std::size_t bytes) {
        spans_.reserve(records);
        if (bytes > capacity_) growTo(bytes);
    }

    // A record is built in place: room for at most `bytes` more is asked
    // for, written from the pointer returned, and the record closed with the
    // number of bytes written. The room is not initialised: pages of it that
    // are never written are never touched.
    char* room(std::size_t bytes) {
        if (bytes > capacity_ - size_) growTo(std::max(size_ + bytes, 2 * capacity_));
        return data_.get() + size_;
    }
    void closeRecord(std::size_t written) {
        spans_.push_back({size_, written});
        size_ += written;
    }
    void append(std::string_view record) {
        char* to = room(record.size());
        if (!record.empty()) std::memcpy(to, record.data(), record.size());
        closeRecord(record.size());
    }

    // Bytes that records are taken from afterwards (addRecord), such as a
    // whole file's text; the offset at which they start in the arena.
    std::size_t appendText(std::string_view text) {
        char* to = room(text.size());
        if (!text.empty()) std::memcpy(to, text.data(), text.size());
        const std::size_t begin = size_;
        size_ += text.size();
        return begin;
    }
    // A record of `length` bytes at `begin`, bytes already in the arena.
    void addRecord(std::size_t begin, std::size_t length) { spans_.push_back({begin, length}); }

    std::size_t size() const { return spans_.size(); }
    bool empty() const { return spans_.empty(); }
    // The arena's bytes in use, records that were left out by `reorder`
    // included.
    std::size_t bytes() const { return size_; }

    std::string_view operator[](std::size_t i) const {
        return std::string_view(data_.get() + spans_[i].begin, spans_[i].length);
    }

    // Keeps the records at `order` (indexes into this list), in that order;
    // the texts stay where they are.
    void reorder(const std::vector<std::size_t>& order);

    // One string per record, for the hand-off to the link (which takes a
    // list of strings and releases each once its frame holds it); the arena
    // is released once they are built.
    std::vector<std::string> takeStrings();

    // Gives the memory back.
    void clear();

private:
    void growTo(std::size_t capacity);

    struct Span {
        std::size_t begin;
        std::size_t length;
    };

    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    std::vector<Span> spans_;
};

}  // namespace veldra
