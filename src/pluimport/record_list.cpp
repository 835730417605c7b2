#include "pluimport/record_list.h"

namespace veldra {

RecordList::RecordList(const std::vector<std::string>& records) {
    std::size_t total = 0;
    for (const std::string& record : records) total += record.size();
    reserve(records.size(), total);
    for (const std::string& record : records) append(record);
}

std::vector<std::string> RecordList::takeStrings() {
    std::vector<std::string> strings;
    strings.reserve(size());
    for (std::size_t i = 0; i < size(); ++i) strings.emplace_back((*this)[i]);
    clear();
    return strings;
}

void RecordList::clear() {
    std::string().swap(bytes_);
    std::vector<std::size_t>().swap(ends_);
}

}  // namespace veldra
