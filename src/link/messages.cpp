#include "link/messages.h"

#include <string_view>

namespace veldra::link {

std::string deleteMessage(int pluNo) {
    return "{\"url\":\"delete\",\"type\":\"product\",\"no\":\"" + std::to_string(pluNo) +
           "\",\"body\":\"null\"}";
}

std::string labelFormatMessage(const std::string& body, int formatNo) {
    return "{\"url\":\"post\",\"type\":\"labelformat\",\"no\":\"" + std::to_string(formatNo) +
           "\",\"body\":[" + body + "]}";
}

std::string presetKeyMessage(const KeyAssignment& key) {
    return "{\"url\":\"post\",\"type\":\"presetkey\",\"no\":\"\",\"body\":{\"PresetKey\":\"" +
           key.presetKey + "\",\"PresetPLU\":\"" + key.pluNumber + "\"}}";
}

namespace {

void appendField(std::string& body, const std::string& name, const std::string& type,
                 std::string_view value) {
    body += '"';
    body += name;
    body += "\":";
    if (type == "Integer" || type == "Double") {
        body += value.empty() ? std::string_view("0") : value;
    } else if (type == "Date") {
        body += '"';
        body += value.empty() ? std::string_view("2000-00-00") : value;
        body += '"';
    } else {
        body += '"';
        body += value;
        body += '"';
    }
    body += ',';
}

}  // namespace

std::string productMessage(std::string_view record, const std::vector<std::string>& names,
                           const std::vector<std::string>& types) {
    static constexpr std::string_view kHead =
        "{\"url\":\"post\",\"type\":\"product\",\"no\":\"\",\"body\":{";
    std::string message(kHead);
    message.reserve(kHead.size() + record.size() * 2 + 2);
    // The values as split() cuts them (a comma at the end adds no empty
    // value), read in place: a JSON job builds one message per record.
    std::size_t begin = 0;
    for (std::size_t j = 0; begin < record.size() && j < names.size() && j < types.size(); ++j) {
        std::size_t end = record.find(',', begin);
        if (end == std::string_view::npos) end = record.size();
        if (!names[j].empty()) {
            appendField(message, names[j], types[j], record.substr(begin, end - begin));
        }
        begin = end + 1;
    }
    if (message.back() == ',') {
        message.pop_back();
    }
    message += "}}";
    return message;
}

}  // namespace veldra::link
