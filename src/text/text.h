// Small text helpers shared by every job.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace veldra {

// Every line of a text file as text mode reads it, in order: up to the first
// Ctrl-Z byte (text_file.h), a CR before LF not part of a line, a final LF
// adding no empty line. Empty when the file cannot be opened or read.
std::vector<std::string> readLines(const char* path);

// std::getline that lets an allocation failure through as std::bad_alloc:
// the standard one catches whatever the string throws and only sets badbit,
// so running out of memory would read like the end of the text. A read
// error still just ends the reading.
bool getLine(std::istream& in, std::string& line, char delimiter = '\n');

// Calls `take(line)` with every line of `text` (a std::string_view into it),
// cut as text mode reads lines on Windows: at each LF, a CR right before the
// LF dropped (a lone CR kept), a final LF adding no empty line.
template <typename TakeLine>
void forEachTextLine(std::string_view text, TakeLine&& take) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t lineFeed = text.find('\n', begin);
        if (lineFeed == std::string_view::npos) {
            take(text.substr(begin));
            return;
        }
        std::size_t end = lineFeed;
        if (end > begin && text[end - 1] == '\r') --end;
        take(text.substr(begin, end - begin));
        begin = lineFeed + 1;
    }
}

// The fields of `text` between `delimiter`s: consecutive delimiters give
// empty fields, a trailing delimiter gives no empty last field.
std::vector<std::string> split(std::string text, char delimiter);

// At most `length` characters from `start`; empty when start is past the end.
std::string substring(const std::string& text, std::size_t start, std::size_t length);

// `text` without leading and trailing C-locale white space.
std::string trim(const std::string& text);

}  // namespace veldra
