/*
 * Keeps texts at fixed addresses and the records as views of them, so growing or reordering the
 * list leaves each view valid. Copied text is cut from the current chunk through next_ and left_
 * or gets a chunk apart, while adopted strings are held whole. Move assignment and takeStrings
 * both end the old content through clear.
 */
#include "pluimport/record_list.h"

#include <utility>

namespace veldra {

RecordList::RecordList(const std::vector<std::string>& records) {
    reserve(records.size());
    for (const std::string& record : records) append(record);
}

RecordList::RecordList(RecordList&& other) noexcept { *this = std::move(other); }

RecordList& RecordList::operator=(RecordList&& other) noexcept {
    if (this == &other) return *this;
    clear();
    // This list is empty by now, so the swaps hand exactly that state to the other one: no chunks,
    // a null next_ and no room left.
    chunks_.swap(other.chunks_);
    adopted_.swap(other.adopted_);
    views_.swap(other.views_);
    std::swap(next_, other.next_);
    std::swap(left_, other.left_);
    std::swap(nextChunkSize_, other.nextChunkSize_);
    std::swap(bytes_, other.bytes_);
    return *this;
}

std::string_view RecordList::appendText(std::string_view text) {
    const std::size_t length = text.size();
    char* to = nullptr;
    // With 100 bytes left, a 70,000-byte text gets its own chunk and the 100 stay usable; a
    // 60,000-byte one starts a new current chunk and abandons them.
    if (length > left_ && length >= kOwnChunkText) {
        to = ownChunk(length);
    } else {
        to = room(length);
        next_ += length;
        left_ -= length;
    }
    // An empty text on a fresh list leaves the target null, which memcpy must not be given even
    // for zero bytes.
    if (length > 0) std::memcpy(to, text.data(), length);
    bytes_ += length;
    return std::string_view(to, length);
}

std::string_view RecordList::adoptText(std::string text) {
    bytes_ += text.size();
    adopted_.push_back(std::make_unique<std::string>(std::move(text)));
    return *adopted_.back();
}

char* RecordList::ownChunk(std::size_t bytes) {
    // new char[] leaves the bytes uninitialised, unlike a string's resize.
    std::unique_ptr<char[]> chunk(new char[bytes]);
    char* const begin = chunk.get();
    chunks_.push_back(std::move(chunk));
    return begin;
}

void RecordList::startChunk(std::size_t capacity) {
    next_ = ownChunk(capacity);
    left_ = capacity;
    // Doubles its own previous value, not the capacity, so one oversized room does not inflate
    // later chunks.
    nextChunkSize_ = std::min(2 * nextChunkSize_, kLargestChunkSize);
}

void RecordList::reorder(const std::vector<std::size_t>& order) {
    std::vector<std::string_view> views;
    views.reserve(order.size());
    // Indexes are not checked: each must be below size().
    for (const std::size_t i : order) views.push_back(views_[i]);
    views_ = std::move(views);
}

std::vector<std::string> RecordList::takeStrings() {
    std::vector<std::string> strings;
    strings.reserve(size());
    for (const std::string_view record : views_) strings.emplace_back(record);
    clear();
    return strings;
}

void RecordList::clear() {
    // Swapping with a temporary frees the capacity, which vector's own clear would keep.
    std::vector<std::string_view>().swap(views_);
    std::vector<std::unique_ptr<char[]>>().swap(chunks_);
    std::vector<std::unique_ptr<std::string>>().swap(adopted_);
    next_ = nullptr;
    left_ = 0;
    nextChunkSize_ = kFirstChunkSize;
    bytes_ = 0;
}

std::shared_ptr<const std::vector<std::string_view>> shareRecords(RecordList list) {
    auto owner = std::make_shared<const RecordList>(std::move(list));
    // The views' pointer shares the list's ownership: nothing is copied.
    return std::shared_ptr<const std::vector<std::string_view>>(owner, &owner->views());
}

}  // namespace veldra
