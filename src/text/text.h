// Small text helpers shared by every job.
#pragma once

#include <cstddef>
#include <istream>
#include <string>
#include <vector>

namespace veldra {

// Every line of a text file, in order. A CR before LF is not part of a line,
// a final LF adds no empty line. Empty when the file cannot be opened.
std::vector<std::string> readLines(const char* path);

// std::getline that lets an allocation failure through as std::bad_alloc:
// the standard one catches whatever the string throws and only sets badbit,
// so running out of memory would read like the end of the text. A read
// error still just ends the reading.
bool getLine(std::istream& in, std::string& line, char delimiter = '\n');

// Extracts the next line of a text stream into `line`, dropping the LF and a
// CR right before it. False at the end of the stream when nothing was read.
bool readTextLine(std::istream& in, std::string& line);

// The fields of `text` between `delimiter`s: consecutive delimiters give
// empty fields, a trailing delimiter gives no empty last field.
std::vector<std::string> split(std::string text, char delimiter);

// At most `length` characters from `start`; empty when start is past the end.
std::string substring(const std::string& text, std::size_t start, std::size_t length);

// `text` without leading and trailing C-locale white space.
std::string trim(const std::string& text);

}  // namespace veldra
