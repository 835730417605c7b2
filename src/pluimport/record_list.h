// Product records held in one growing arena: the texts back to back, each
// record an offset into it. A million records cost their bytes and one offset
// each, instead of a heap block and a string header each.
#pragma once

#include <cstddef>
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
        ends_.reserve(records);
        bytes_.reserve(bytes);
    }

    // A record is built in place: appended to the arena, then closed.
    std::string& arena() { return bytes_; }
    void closeRecord() { ends_.push_back(bytes_.size()); }
    void append(std::string_view record) {
        bytes_ += record;
        closeRecord();
    }

    std::size_t size() const { return ends_.size(); }
    bool empty() const { return ends_.empty(); }
    std::size_t bytes() const { return bytes_.size(); }

    std::string_view operator[](std::size_t i) const {
        const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
        return std::string_view(bytes_.data() + begin, ends_[i] - begin);
    }

    // One string per record, for the hand-off to the link (which takes a
    // list of strings and releases each once its frame holds it); the arena
    // is released once they are built.
    std::vector<std::string> takeStrings();

    // Gives the memory back.
    void clear();

private:
    std::string bytes_;
    std::vector<std::size_t> ends_;
};

}  // namespace veldra
