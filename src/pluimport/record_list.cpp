#include "pluimport/record_list.h"

#include <algorithm>

namespace veldra {

RecordList::RecordList(const std::vector<std::string>& records) {
    std::size_t total = 0;
    for (const std::string& record : records) total += record.size();
    reserve(records.size(), total);
    for (const std::string& record : records) append(record);
}

void RecordList::growTo(std::size_t capacity) {
    // new char[] leaves the bytes uninitialised, unlike a string's resize.
    std::unique_ptr<char[]> grown(new char[capacity]);
    if (size_ > 0) std::memcpy(grown.get(), data_.get(), size_);
    data_ = std::move(grown);
    capacity_ = capacity;
}

void RecordList::reorder(const std::vector<std::size_t>& order) {
    std::vector<Span> spans;
    spans.reserve(order.size());
    for (const std::size_t i : order) spans.push_back(spans_[i]);
    spans_ = std::move(spans);
}

std::vector<std::string> RecordList::takeStrings() {
    std::vector<std::string> strings;
    strings.reserve(size());
    for (std::size_t i = 0; i < size(); ++i) strings.emplace_back((*this)[i]);
    clear();
    return strings;
}

void RecordList::clear() {
    data_.reset();
    size_ = 0;
    capacity_ = 0;
    std::vector<Span>().swap(spans_);
}

}  // namespace veldra
