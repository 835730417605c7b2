#include "link/messages.h"

#include "text/text.h"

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
                 const std::string& value) {
    body += '"';
    body += name;
    body += "\":";
    if (type == "Integer" || type == "Double") {
        body += value.empty() ? std::string("0") : value;
    } else if (type == "Date") {
        body += '"';
        body += value.empty() ? std::string("2000-00-00") : value;
        body += '"';
    } else {
        body += '"';
        body += value;
        body += '"';
    }
    body += ',';
}

}  // namespace

std::string productMessage(const std::string& record, const std::vector<std::string>& names,
                           const std::vector<std::string>& types) {
    std::vector<std::string> values = split(record, ',');
    std::string body;
    for (std::size_t j = 0; j < values.size() && j < names.size() && j < types.size(); ++j) {
        if (names[j].empty()) {
            continue;
        }
        appendField(body, names[j], types[j], values[j]);
    }
    if (!body.empty() && body.back() == ',') {
        body.pop_back();
    }
    return "{\"url\":\"post\",\"type\":\"product\",\"no\":\"\",\"body\":{" + body + "}}";
}

}  // namespace veldra::link
