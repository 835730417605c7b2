// The number a product is stored under, read from its JSON body. The body of
// every product message is read, so the usual form ("PLU" a plain integer)
// is found by one pass over the text without building a document; anything
// else is read by JsonCpp, which decides what counts as valid.
#pragma once

#include <json/json.h>

#include <cstddef>
#include <optional>
#include <string>

namespace veldra::sim {

// The decimal integer at the start of text (after blanks, with an optional
// sign); nothing when there is none or it does not fit 64 bits.
std::optional<long long> leadingInteger(const std::string& text);
std::optional<long long> leadingInteger(const char* text, std::size_t length);

// Strict JSON: no comments, nothing after the document.
bool parseJson(const std::string& text, Json::Value& out);

// An integral or finite number (truncated), or a text's leading integer.
std::optional<long long> numberOf(const Json::Value& value);

// The body's "PLU" member, else its first member as written; nothing when
// the body is not a valid JSON object or that member is no number.
std::optional<long long> productNumber(const std::string& bodyText);

// The quick pass alone: a value only when the body is certainly valid JSON
// and has one top-level "PLU" member that is a plain integer; nothing means
// "ask JsonCpp", not "no number".
std::optional<long long> quickProductNumber(const std::string& bodyText);

}  // namespace veldra::sim
