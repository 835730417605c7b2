#pragma once

#include <string>

namespace veldra {

// A product record with the number of its first comma-separated field.
struct NumberedRecord {
    int number = 0;
    std::string record;
};

}  // namespace veldra
