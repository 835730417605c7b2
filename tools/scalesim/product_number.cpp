/*
 * Reads a product's number from its JSON body in two stages. QuickScan walks the text once without
 * building a document and succeeds only when it can vouch for the whole body. When it gives up,
 * productNumber has JsonCpp parse the text and picks the member itself. Giving up is therefore no
 * verdict on the body. Both stages turn digits into a number through leadingInteger.
 */
#include "product_number.h"

#include <cctype>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>

namespace veldra::sim {

std::optional<long long> leadingInteger(const std::string& text) {
    return leadingInteger(text.data(), text.size());
}

// Reads up to the first character that is no digit and ignores the rest: " 12ab" gives 12 and
// "-7.9" gives -7, while "ab" and "- 5" give nothing.
std::optional<long long> leadingInteger(const char* text, std::size_t length) {
    std::size_t i = 0;
    while (i < length && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    // Steps over either sign, but only a minus sets the flag.
    if (i < length && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    if (i >= length || !std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
    // Accumulated as a negative number so that the least value fits too.
    constexpr long long kLeast = std::numeric_limits<long long>::min();
    long long value = 0;
    for (; i < length && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        const int digit = text[i] - '0';
        // Checks for overflow before it happens. Division rounds toward zero, so this is the least
        // value that still has room for the digit. With value -922337203685477580, digit 8 passes
        // and gives exactly kLeast; for digit 9 the bound is -922337203685477579, and the result
        // is nothing.
        if (value < (kLeast + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        // The least value has no positive counterpart, so "9223372036854775808" gives nothing
        // while the same digits after a minus fit.
        if (value == kLeast) return std::nullopt;
        value = -value;
    }
    return value;
}

namespace {

// A validating pass over JSON text that is stricter than JsonCpp: whatever it
// accepts, JsonCpp accepts too, so a body it passes needs no second reading.
// Rarities (escapes \u, exponents, control bytes, deep nesting) make it give
// up rather than decide.
class QuickScan {
public:
    explicit QuickScan(const std::string& text) : text_(text) {}

    // The top-level "PLU" member's plain integer; false when the scan gave up.
    bool productNumber(long long& number) {
        skipBlanks();
        if (!objectWith(number)) return false;
        skipBlanks();
        // Blanks may follow the object, nothing else. A body with two "PLU" members, or with none,
        // is left to JsonCpp. number may have been written even when this is false.
        return pos_ == text_.size() && plus_ == 1;
    }

private:
    static constexpr int kDepthLimit = 64;
    static constexpr std::size_t kDigitLimit = 18;  // fits a long long

    bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
    bool take(char c) {
        if (!at(c)) return false;
        ++pos_;
        return true;
    }
    void skipBlanks() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                       text_[pos_] == '\n' || text_[pos_] == '\r')) {
            ++pos_;
        }
    }

    // The top level object, noting each "PLU" member's value.
    bool objectWith(long long& number) {
        if (!take('{')) return false;
        skipBlanks();
        // An empty object scans well, but productNumber still gives up because no "PLU" was
        // counted.
        if (take('}')) return true;
        for (;;) {
            skipBlanks();
            const std::size_t keyStart = pos_;
            if (!string()) return false;
            const bool plu = pos_ - keyStart == 5 && text_.compare(keyStart, 5, "\"PLU\"") == 0;
            skipBlanks();
            if (!take(':')) return false;
            skipBlanks();
            if (plu) {
                ++plus_;
                if (!integer(number)) return false;
            } else if (!value(1)) {
                return false;
            }
            skipBlanks();
            if (take('}')) return true;
            if (!take(',')) return false;
        }
    }

    bool value(int depth) {
        // The limit also bounds the recursion between value() and container(), so a body of many
        // brackets cannot exhaust the stack.
        if (depth > kDepthLimit || pos_ >= text_.size()) return false;
        const char c = text_[pos_];
        if (c == '"') return string();
        if (c == '{' || c == '[') return container(depth);
        if (c == '-' || std::isdigit(static_cast<unsigned char>(c))) return number();
        return word("true") || word("false") || word("null");
    }

    // Objects and arrays share one loop; only objects read a key and a colon first. After a comma
    // another element is required, so "[1,]" makes the scan give up.
    bool container(int depth) {
        const char close = text_[pos_] == '{' ? '}' : ']';
        ++pos_;
        skipBlanks();
        if (take(close)) return true;
        for (;;) {
            skipBlanks();
            if (close == '}') {
                if (!string()) return false;
                skipBlanks();
                if (!take(':')) return false;
                skipBlanks();
            }
            if (!value(depth + 1)) return false;
            skipBlanks();
            if (take(close)) return true;
            if (!take(',')) return false;
        }
    }

    bool string() {
        if (!take('"')) return false;
        while (pos_ < text_.size()) {
            // Unsigned, because UTF-8 bytes from 0x80 up would be negative in a signed char and
            // look like control bytes.
            const auto c = static_cast<unsigned char>(text_[pos_++]);
            if (c == '"') return true;
            if (c < 0x20) return false;
            if (c == '\\') {
                if (pos_ >= text_.size()) return false;
                const char escaped = text_[pos_++];
                // \u needs surrogate pairing rules: left to JsonCpp.
                if (std::string("\"\\/bfnrt").find(escaped) == std::string::npos) return false;
            }
        }
        return false;
    }

    // -?(0|[1-9][0-9]*)(.[0-9]+)? ; exponents are left to JsonCpp.
    bool number() {
        // The sign is optional, so the result is not used.
        take('-');
        if (take('0')) {
            // A zero may not be followed by a digit: "0", "-0" and "0.5" pass, "012" does not.
            if (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_])))
                return false;
        } else if (!digits()) {
            return false;
        }
        if (take('.') && !digits()) return false;
        return !at('e') && !at('E');
    }

    bool digits() {
        const std::size_t start = pos_;
        while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) ++pos_;
        return pos_ > start;
    }

    bool integer(long long& out) {
        const std::size_t start = pos_;
        if (!number()) return false;
        const std::string literal = text_.substr(start, pos_ - start);
        // The sign does not count as a digit. A number of 19 digits goes to JsonCpp even when it
        // would fit.
        const std::size_t length = literal.size() - (literal[0] == '-' ? 1 : 0);
        if (literal.find('.') != std::string::npos || length > kDigitLimit) return false;
        const std::optional<long long> value = leadingInteger(literal);
        if (!value) return false;
        out = *value;
        return true;
    }

    bool word(const char* literal) {
        const std::string w(literal);
        // compare() stops at the end of the text, so a body cut off after "tru" is simply unequal.
        if (text_.compare(pos_, w.size(), w) != 0) return false;
        pos_ += w.size();
        return true;
    }

    const std::string& text_;
    std::size_t pos_ = 0;
    int plus_ = 0;  // top-level "PLU" members seen
};

}  // namespace

// The parser's messages are dropped; the caller learns only whether the text was valid.
bool parseJson(const std::string& text, Json::Value& out) {
    Json::CharReaderBuilder builder;
    builder["allowComments"] = false;
    builder["failIfExtra"] = true;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    return reader->parse(text.data(), text.data() + text.size(), &out, &errors);
}

std::optional<long long> numberOf(const Json::Value& value) {
    if (value.isIntegral()) return value.asLargestInt();
    // Doubles beyond the range of long long have no number (the cast would
    // be undefined).
    constexpr double kLimit = 9223372036854775808.0;  // 2^63
    // The cast drops the fraction: 12.7 gives 12 and -12.7 gives -12.
    if (value.isDouble() && std::isfinite(value.asDouble()) && value.asDouble() > -kLimit &&
        value.asDouble() < kLimit) {
        return static_cast<long long>(value.asDouble());
    }
    // A text such as "12 kg" counts as 12.
    if (value.isString()) return leadingInteger(value.asString());
    return std::nullopt;
}

std::optional<long long> quickProductNumber(const std::string& bodyText) {
    long long number = 0;
    if (QuickScan(bodyText).productNumber(number)) return number;
    return std::nullopt;
}

std::optional<long long> productNumber(const std::string& bodyText) {
    if (const auto quick = quickProductNumber(bodyText)) return quick;
    Json::Value body;
    // The test for an empty object matters: below it, first would stay null.
    if (!parseJson(bodyText, body) || !body.isObject() || body.empty()) return std::nullopt;
    // A "PLU" member decides alone: {"PLU":null,"a":5} gives nothing and does not fall back to a.
    if (body.isMember("PLU")) return numberOf(body["PLU"]);
    const Json::Value* first = nullptr;
    // getMemberNames returns the names sorted, not as written, so the first member is found by its
    // offset in the text: {"b":7,"a":9} gives 7, whose value starts at 5, before the 9 at 11.
    for (const auto& name : body.getMemberNames()) {
        const Json::Value& member = body[name];
        if (first == nullptr || member.getOffsetStart() < first->getOffsetStart()) first = &member;
    }
    return numberOf(*first);
}

}  // namespace veldra::sim
