// The JSON message texts sent to the scales. They are joined from fixed
// texts and the values as given: the scales expect exactly these bytes, and
// no value is escaped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "link/tcpclient.h"

namespace veldra::link {

std::string deleteMessage(int pluNo);
std::string labelFormatMessage(const std::string& body, int formatNo);
std::string presetKeyMessage(const KeyAssignment& key);

// One product message: the record's values paired with the names and types
// by position; a value with an empty name is left out.
std::string productMessage(std::string_view record, const std::vector<std::string>& names,
                           const std::vector<std::string>& types);

}  // namespace veldra::link
