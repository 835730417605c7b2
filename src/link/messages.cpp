/*
 * Builds the JSON texts by plain joining; the product message goes through the
 * appendProductMessage template, which the JSON transfer also uses, so both give the same bytes.
 */
#include "link/messages.h"

#include <string_view>

namespace veldra::link {

std::string deleteMessage(int pluNo) {
    return "{\"url\":\"delete\",\"type\":\"product\",\"no\":\"" + std::to_string(pluNo) +
           "\",\"body\":\"null\"}";
}

std::string labelFormatMessage(const std::string& body, int formatNo) {
    // `body` lands between the brackets as given, so it must already be comma-separated JSON
    // elements; an empty one gives [].
    return "{\"url\":\"post\",\"type\":\"labelformat\",\"no\":\"" + std::to_string(formatNo) +
           "\",\"body\":[" + body + "]}";
}

std::string presetKeyMessage(const KeyAssignment& key) {
    return "{\"url\":\"post\",\"type\":\"presetkey\",\"no\":\"\",\"body\":{\"PresetKey\":\"" +
           key.presetKey + "\",\"PresetPLU\":\"" + key.pluNumber + "\"}}";
}

std::string productMessage(std::string_view record, const std::vector<std::string>& names,
                           const std::vector<std::string>& types) {
    std::string message;
    // Only a first guess at the size: long field names just make the string grow.
    message.reserve(64 + record.size() * 2);
    appendProductMessage(message, record, names, fieldKinds(types));
    return message;
}

FieldKind fieldKind(const std::string& type) {
    if (type == "Integer" || type == "Double") return FieldKind::number;
    if (type == "Date") return FieldKind::date;
    // Any other name, "integer" included, is quoted as text, and its empty value stays "" instead
    // of becoming 0.
    return FieldKind::text;
}

// Keeps one kind per type, in order: a list shorter than the names ends the message early.
std::vector<FieldKind> fieldKinds(const std::vector<std::string>& types) {
    std::vector<FieldKind> kinds;
    kinds.reserve(types.size());
    for (const std::string& type : types) kinds.push_back(fieldKind(type));
    return kinds;
}

}  // namespace veldra::link
