#include "pluimport/record_order.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <stdexcept>

namespace veldra {

namespace {

// Sorts keys by their bits from `fromBit` up to `toBit`, keeping the order
// of keys equal there: a least-significant-digit radix sort, one pass per
// byte, linear in the count.
template <class Key>
void radixSort(std::vector<Key>& keys, unsigned fromBit, unsigned toBit) {
    std::vector<Key> spare(keys.size());
    for (unsigned shift = fromBit; shift < toBit; shift += 8) {
        std::size_t starts[257] = {};
        for (const Key key : keys) ++starts[((key >> shift) & 0xFF) + 1];
        for (std::size_t digit = 1; digit < 257; ++digit) starts[digit] += starts[digit - 1];
        for (const Key key : keys) spare[starts[(key >> shift) & 0xFF]++] = key;
        keys.swap(spare);
    }
}

// Sorts keys by their high half, keeping the order of keys with equal high
// halves (the keys come in index order, so the result is what sorting the
// whole keys gives).
void sortKeysByNumber(std::vector<std::uint64_t>& keys) { radixSort(keys, 32, 64); }

// A number as a key whose unsigned order is the numbers' signed order.
std::uint32_t keyOf(int number) { return static_cast<std::uint32_t>(number) ^ 0x80000000u; }

// The runs of equal numbers longer than one in `count` numbers in ascending
// order, `numberAt(i)` the i-th.
template <class NumberAt>
void collectRepeated(std::size_t count, NumberAt numberAt, std::vector<RepeatedNumber>& repeated) {
    repeated.clear();
    for (std::size_t at = 0; at < count;) {
        const int number = numberAt(at);
        std::size_t end = at + 1;
        while (end < count && numberAt(end) == number) ++end;
        if (end - at > 1) repeated.push_back({number, end - at});
        at = end;
    }
}

}  // namespace

std::vector<std::size_t> orderByNumber(const std::vector<int>& numbers,
                                       std::vector<RepeatedNumber>* repeated) {
    const std::size_t count = numbers.size();
    std::vector<std::size_t> order;
    order.reserve(count);
    if (count > UINT32_MAX) {
        for (std::size_t i = 0; i < count; ++i) order.push_back(i);
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return numbers[a] < numbers[b]; });
        if (repeated != nullptr) {
            collectRepeated(
                count, [&](std::size_t i) { return numbers[order[i]]; }, *repeated);
        }
        return order;
    }
    // 8-byte keys, sorted in linear time: the number in the high half (its
    // sign bit flipped, so unsigned order is signed order), the index in the
    // low half.
    std::vector<std::uint64_t> keys;
    keys.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t number = keyOf(numbers[i]);
        keys.push_back(static_cast<std::uint64_t>(number) << 32 | i);
    }
    sortKeysByNumber(keys);
    if (repeated != nullptr) {
        collectRepeated(
            count,
            [&](std::size_t i) {
                return static_cast<int>(static_cast<std::uint32_t>(keys[i] >> 32) ^ 0x80000000u);
            },
            *repeated);
    }
    for (const std::uint64_t key : keys)
        order.push_back(static_cast<std::size_t>(key & 0xFFFFFFFFu));
    return order;
}

void sortNumbers(std::vector<int>& numbers) {
    std::vector<std::uint32_t> keys;
    keys.reserve(numbers.size());
    for (const int number : numbers) keys.push_back(keyOf(number));
    radixSort(keys, 0, 32);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        numbers[i] = static_cast<int>(keys[i] ^ 0x80000000u);
    }
}

std::vector<RepeatedNumber> repeatedAmong(std::vector<int> numbers) {
    sortNumbers(numbers);
    std::vector<RepeatedNumber> repeated;
    collectRepeated(
        numbers.size(), [&](std::size_t i) { return numbers[i]; }, repeated);
    return repeated;
}

RecordList orderRecordsByNumber(RecordList records, std::vector<RepeatedNumber>* repeated) {
    // The numbered records (empty ones have no number and are dropped).
    std::vector<std::size_t> present;
    std::vector<int> numbers;
    present.reserve(records.size());
    numbers.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        const std::string_view record = records[i];
        if (record.empty()) continue;
        present.push_back(i);
        numbers.push_back(parseIntOrThrow(record.substr(0, record.find(','))));
    }
    std::vector<std::size_t> order = orderByNumber(numbers, repeated);
    std::vector<int>().swap(numbers);
    for (std::size_t& i : order) i = present[i];
    std::vector<std::size_t>().swap(present);
    records.reorder(order);
    return records;
}

std::vector<NumberedRecord> numberedRecords(const RecordList& records) {
    std::vector<NumberedRecord> numbered;
    numbered.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        const std::string_view record = records[i];
        numbered.push_back(
            {parseIntOrThrow(record.substr(0, record.find(','))), std::string(record)});
    }
    return numbered;
}

std::vector<NumberedRecord> sortRecordsByNumber(std::vector<std::string> records) {
    RecordList list(records);
    std::vector<std::string>().swap(records);
    return numberedRecords(orderRecordsByNumber(std::move(list)));
}

}  // namespace veldra
