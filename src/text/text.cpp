/*
 * Reads and cuts up text. getLine wraps std::getline so that exceptions such as a failed
 * allocation reach the caller, and split loops on it; readLines takes a whole file through the
 * text-mode reader instead.
 */
#include "text/text.h"

#include <cctype>
#include <sstream>

#include "text/text_file.h"

namespace veldra {

bool getLine(std::istream& in, std::string& line, char delimiter) {
    if (!in) return false;
    const std::ios::iostate reported = in.exceptions();
    // With badbit reported, the stream raises again what the string threw.
    in.exceptions(reported | std::ios::badbit);
    try {
        std::getline(in, line, delimiter);
    } catch (const std::ios_base::failure&) {
        // A read error: the stream is bad and the reading ends.
    } catch (...) {
        // Badbit goes first, because restoring a mask that reports a bit still set would throw at
        // once and replace the exception in flight.
        in.clear(in.rdstate() & ~std::ios::badbit);
        in.exceptions(reported);
        throw;
    }
    const std::ios::iostate state = in.rdstate();
    in.clear(state & ~std::ios::badbit);
    in.exceptions(reported);
    // Puts the real state back under the caller's own mask, so this throws if the caller asked for
    // a bit that is set.
    in.clear(state);
    // A last line without a delimiter sets only eofbit and still counts as read.
    return !in.fail();
}

std::vector<std::string> readLines(const char* path) {
    std::vector<std::string> lines;
    std::string text;
    if (readTextModeBytes(path, text) != FileRead::ok) return lines;
    forEachTextLine(text, [&lines](std::string_view line) { lines.emplace_back(line); });
    return lines;
}

// Inner empty fields are kept, a trailing one is not: "a,,b," gives "a", "", "b". Empty text gives
// no fields.
std::vector<std::string> split(std::string text, char delimiter) {
    std::vector<std::string> fields;
    std::istringstream in(std::move(text));
    std::string field;
    while (getLine(in, field, delimiter)) fields.push_back(field);
    return fields;
}

std::string substring(const std::string& text, std::size_t start, std::size_t length) {
    // std::string::substr throws when start is past the end; here that gives an empty text.
    if (start >= text.size()) return {};
    return text.substr(start, length);
}

namespace {
bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
}  // namespace

std::string trim(const std::string& text) {
    std::size_t first = 0;
    while (first < text.size() && isSpace(text[first])) ++first;
    if (first == text.size()) return {};
    std::size_t last = text.size();
    while (last > first && isSpace(text[last - 1])) --last;
    return text.substr(first, last - first);
}

}  // namespace veldra
