/*
 * Turns scale summaries, product pages and fault settings into single-line JSON, and checks a
 * request's parameters before the page data is asked for. The scale list and the full view of one
 * scale start from the same short entry, so a field added there appears in both. Stored texts go
 * through displayText on their way out, because the JSON writer passes non-ASCII characters on
 * unescaped. The parameter readers return an ApiError to refuse and nullopt to accept; their
 * output arguments count only after nullopt. Nothing is kept between calls.
 */
#include "http_api.h"

#include <json/json.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <set>
#include <string_view>
#include <utility>

#include "platform/gbk_text.h"

namespace veldra::sim {
namespace {

const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// Length of the UTF-8 sequence at text[i], or 0 when it is not one.
std::size_t utf8SequenceAt(const std::string& text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    std::uint32_t least = 0;
    // 0xC0 and 0xC1 are left out because they could only begin an overlong form of an ASCII
    // character. They end in the last branch, as do stray continuation bytes (0x80 to 0xBF).
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        least = 0x10000;
    } else {
        return 0;
    }
    // Must come before the loop, which reads the continuation bytes without a check of its own.
    if (i + length > text.size()) return 0;
    // The shift leaves the lead byte's payload bits: 0x1F for length 2, 0x0F for 3, 0x07 for 4.
    // For E2 82 AC the code goes 0x2, 0x82, 0x20AC.
    std::uint32_t code = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    // Refuses what has the right shape but is not UTF-8: overlong forms (E0 80 80 gives 0, below
    // 0x800), surrogates, and codes past the end of Unicode (F4 90 80 80 gives 0x110000).
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

bool isUtf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = utf8SequenceAt(text, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::string withReplacements(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = utf8SequenceAt(text, i);
        if (length == 0) {
            out += kReplacement;
            // Only one byte is skipped, so a character starting right after a bad byte is still
            // found. A cut-off E2 82 at the end of the text gives two replacement characters.
            ++i;
        } else {
            out.append(text, i, length);
            i += length;
        }
    }
    return out;
}

std::string written(const Json::Value& value) {
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    writer["emitUTF8"] = true;
    return Json::writeString(writer, value);
}

Json::Value textList(const std::vector<std::string>& texts) {
    Json::Value list(Json::arrayValue);
    for (const auto& text : texts) list.append(displayText(text));
    return list;
}

bool isDecimal(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// A decimal number's digits without its leading zeros ("0" for zero).
std::string_view significantDigits(const std::string& number) {
    // For "007" the first index is 2, giving "7"; for "000" the search finds nothing and size() -
    // 1 keeps the last "0". The number must not be empty, or size() - 1 wraps around; isDecimal
    // rules that out for the caller. The view points into the argument, which has to outlive it.
    const std::size_t first = std::min(number.find_first_not_of('0'), number.size() - 1);
    return std::string_view(number).substr(first);
}

// Preset keys as a keyboard numbers them: 1, 2, ..., 10, 11 (not the text
// order 1, 10, 11, 2); keys that are not numbers after them, in text order.
bool inKeyOrder(const std::string& a, const std::string& b) {
    const bool aNumber = isDecimal(a);
    const bool bNumber = isDecimal(b);
    if (aNumber != bNumber) return aNumber;
    if (aNumber) {
        const std::string_view aDigits = significantDigits(a);
        const std::string_view bDigits = significantDigits(b);
        // Without leading zeros the number with fewer digits is the smaller, so 9 comes before 10.
        // Comparing digits instead of converted values lets keys of any length be ordered without
        // overflow.
        if (aDigits.size() != bDigits.size()) return aDigits.size() < bDigits.size();
        if (aDigits != bDigits) return aDigits < bDigits;
    }
    // Reached by equal numbers too: "07" and "7" have the same digits and are ordered as text.
    // Only identical keys tie, so the sorted order does not depend on the input order.
    return a < b;
}

Json::Value shortScale(const ScaleSummary& summary) {
    Json::Value item(Json::objectValue);
    item["address"] = summary.address;
    item["connections"] = summary.connections;
    // The casts choose one integer constructor of Json::Value; a plain size_t can be ambiguous
    // between them on some platforms.
    item["products"] = static_cast<Json::UInt64>(summary.products);
    item["productChanges"] = static_cast<Json::UInt64>(summary.productChanges);
    item["presetKeys"] = static_cast<Json::UInt64>(summary.presetKeys.size());
    item["labelFormats"] = static_cast<Json::UInt64>(summary.labelFormats.size());
    item["deletions"] = static_cast<Json::UInt64>(summary.deletions);
    item["errors"] = static_cast<Json::UInt64>(summary.errors);
    item["framesReceived"] = static_cast<Json::UInt64>(summary.framesReceived);
    item["framesSent"] = static_cast<Json::UInt64>(summary.framesSent);
    item["faults"] = textList(faultTexts(summary.faults));
    return item;
}

std::string hexOf(const FrameNote& note) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // Stops at the smaller of the two bounds: a long frame shows only its first kFrameNoteHead
    // bytes, while scaleJson reports note.length beside them. Bytes 0x02 0x4F become "02 4F".
    for (std::size_t i = 0; i < note.length && i < kFrameNoteHead; ++i) {
        if (i > 0) out += ' ';
        out += digits[note.head[i] >> 4];
        out += digits[note.head[i] & 15];
    }
    return out;
}

// A label format's lines: the elements of its body array, texts as they
// are, anything else as its JSON; a body that is no JSON array is one line.
Json::Value formatLines(const std::string& body) {
    Json::Value lines(Json::arrayValue);
    Json::Value array;
    Json::CharReaderBuilder builder;
    std::string errors;
    // The body holds the elements without their brackets, so they are added before parsing: "A",5
    // with its quotes becomes ["A",5] and gives the lines A and 5. An empty body parses as an
    // empty array and gives no lines.
    const std::string text = "[" + body + "]";
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (!reader->parse(text.data(), text.data() + text.size(), &array, &errors) ||
        !array.isArray()) {
        lines.append(displayText(body));
        return lines;
    }
    for (const auto& element : array) {
        lines.append(displayText(element.isString() ? element.asString() : written(element)));
    }
    return lines;
}

std::optional<ApiError> unexpectedParameters(const std::multimap<std::string, std::string>& params,
                                             const std::set<std::string>& known) {
    for (const auto& [name, value] : params) {
        if (known.count(name) == 0) return ApiError{400, "unknown parameter: " + name};
        // The readers look a name up with find and would use just one of the values, so a repeated
        // name is refused rather than half ignored.
        if (params.count(name) > 1) return ApiError{400, "parameter given twice: " + name};
    }
    return std::nullopt;
}

std::optional<ApiError> scaleNamed(const std::multimap<std::string, std::string>& params,
                                   const PageSource& source, std::string& address) {
    const auto found = params.find("address");
    if (found == params.end()) return ApiError{400, "missing parameter: address"};
    for (const auto& served : source.addresses()) {
        // The text must match exactly; another spelling of the same address is answered with 404.
        // The output is set only on a match.
        if (served == found->second) {
            address = served;
            return std::nullopt;
        }
    }
    return ApiError{404, "no such scale"};
}

// Decimal digits only, at most 9 of them: no sign, no overflow.
bool readCount(const std::string& text, std::size_t& out) {
    // Nine digits give at most 999999999, which fits even a 32-bit size_t, so the sum below cannot
    // overflow. On failure the output keeps its old value.
    if (text.empty() || text.size() > 9) return false;
    std::size_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<std::size_t>(c - '0');
    }
    out = value;
    return true;
}

}  // namespace

std::string displayText(const std::string& text) {
    // UTF-8 is tried first because its rules are strict and GBK text seldom meets them. GBK bytes
    // that happen to form valid UTF-8 are shown as that UTF-8.
    if (isUtf8(text)) return text;
    std::string converted;
    if (veldra::platform::gbkToUtf8(text, converted)) return converted;
    return withReplacements(text);
}

std::vector<std::string> faultTexts(const Faults& faults) {
    std::vector<std::string> out;
    const auto flag = [&](const char* name, bool on) {
        if (on) out.push_back(name);
    };
    const auto number = [&](const char* name, int value) {
        // Zero stands for a fault that is not set and is left out; nakAtFrame 3 gives
        // "nak-at-frame=3". A new member of Faults needs its own line below to appear in the
        // result.
        if (value != 0) out.push_back(std::string(name) + "=" + std::to_string(value));
    };
    flag("refuse-connections", faults.refuseConnections);
    flag("silent", faults.silent);
    number("nak-at-frame", faults.nakAtFrame);
    number("malformed-ack-at-frame", faults.malformedAckAtFrame);
    number("stray-bytes", faults.strayBytes);
    flag("split-ack", faults.splitAck);
    number("split-delay-ms", faults.splitDelayMs);
    number("ack-delay-ms", faults.ackDelayMs);
    number("drop-ack-at-frame", faults.dropAckAtFrame);
    number("reset-after-frame", faults.resetAfterFrame);
    number("close-after-frame", faults.closeAfterFrame);
    number("silent-after-frame", faults.silentAfterFrame);
    number("reply-delay-ms", faults.replyDelayMs);
    // Tested for presence, not for length, so an empty raw reply is still listed, with 0 bytes.
    // The bytes themselves are not shown.
    if (faults.rawReply)
        out.push_back("raw-reply (" + std::to_string(faults.rawReply->size()) + " bytes)");
    return out;
}

std::string scalesJson(const PageSource& source) {
    Json::Value list(Json::arrayValue);
    for (const auto& address : source.addresses()) {
        list.append(shortScale(source.summary(address)));
    }
    Json::Value root(Json::objectValue);
    root["scales"] = list;
    return written(root);
}

std::string scaleJson(const ScaleSummary& summary) {
    Json::Value root = shortScale(summary);
    root["closedConnections"] = summary.closedConnections;
    root["messagesReceived"] = static_cast<Json::UInt64>(summary.messagesReceived);
    root["recordsReceived"] = static_cast<Json::UInt64>(summary.recordsReceived);
    root["recordFrames"] = summary.recordFrames;
    // Copied into a vector because the summary is const and its own order is not the one
    // inKeyOrder defines.
    std::vector<std::pair<std::string, std::string>> ordered(summary.presetKeys.begin(),
                                                             summary.presetKeys.end());
    std::sort(ordered.begin(), ordered.end(),
              [](const auto& a, const auto& b) { return inKeyOrder(a.first, b.first); });
    Json::Value keys(Json::arrayValue);
    for (const auto& [key, plu] : ordered) {
        Json::Value item(Json::objectValue);
        item["key"] = displayText(key);
        item["plu"] = displayText(plu);
        keys.append(item);
    }
    root["presetKeyList"] = keys;
    Json::Value formats(Json::arrayValue);
    for (const auto& [no, body] : summary.labelFormats) {
        Json::Value item(Json::objectValue);
        item["no"] = displayText(no);
        item["lines"] = formatLines(body);
        formats.append(item);
    }
    root["labelFormatList"] = formats;
    root["lastDeletions"] = textList(summary.lastDeletions);
    root["lastErrors"] = textList(summary.lastErrors);
    Json::Value frames(Json::arrayValue);
    // Newest first, as the page lists them.
    for (auto it = summary.recentFrames.rbegin(); it != summary.recentFrames.rend(); ++it) {
        Json::Value item(Json::objectValue);
        item["sequence"] = static_cast<Json::UInt64>(it->sequence);
        item["direction"] = it->received ? "received" : "sent";
        item["kind"] = it->kind;
        item["length"] = static_cast<Json::UInt64>(it->length);
        item["hex"] = hexOf(*it);
        item["timeMs"] = static_cast<Json::Int64>(it->unixTimeMs);
        // The member is missing, not empty, for a frame without text, so a reader of the JSON has
        // to test for it.
        if (!it->text.empty()) item["text"] = displayText(it->text);
        frames.append(item);
    }
    root["recentFrames"] = frames;
    return written(root);
}

std::string productsJson(const ProductPage& page) {
    Json::Value root(Json::objectValue);
    root["total"] = static_cast<Json::UInt64>(page.total);
    root["matches"] = static_cast<Json::UInt64>(page.matches);
    root["productChanges"] = static_cast<Json::UInt64>(page.productChanges);
    Json::Value items(Json::arrayValue);
    for (const auto& [plu, product] : page.items) {
        Json::Value item(Json::objectValue);
        item["plu"] = static_cast<Json::Int64>(plu);
        // The member's name carries the format: "body" when the product is JSON, "record"
        // otherwise. Each item has exactly one of the two.
        item[product.json ? "body" : "record"] = displayText(product.text);
        items.append(item);
    }
    root["items"] = items;
    return written(root);
}

std::optional<ApiError> readAddress(const std::multimap<std::string, std::string>& params,
                                    const PageSource& source, std::string& address) {
    // Checked before the address is looked up, so a misspelt name is reported as unknown instead
    // of as a missing address.
    if (auto error = unexpectedParameters(params, {"address"})) return error;
    return scaleNamed(params, source, address);
}

std::optional<ApiError> readProductQuery(const std::multimap<std::string, std::string>& params,
                                         const PageSource& source, std::string& address,
                                         ProductQuery& query) {
    if (auto error = unexpectedParameters(params, {"address", "q", "offset", "limit"})) {
        return error;
    }
    if (auto error = scaleNamed(params, source, address)) return error;
    // Clears whatever the caller passed in, so that a parameter left out gets its default.
    query = ProductQuery();
    // The search matches what the page shows: a GBK name read as the
    // characters typed, not as its bytes.
    query.searchedText = displayText;
    if (auto q = params.find("q"); q != params.end()) {
        // The length is counted in bytes: 200 allow 66 Chinese characters of three bytes each.
        if (q->second.size() > kMaxSearchLength) return ApiError{400, "search text too long"};
        query.search = q->second;
    }
    if (auto offset = params.find("offset"); offset != params.end()) {
        if (!readCount(offset->second, query.offset)) return ApiError{400, "bad offset"};
    }
    if (auto limit = params.find("limit"); limit != params.end()) {
        // Zero passes readCount and has to be refused here; 1000 is accepted and 1001 is not. The
        // message spells the bound out, so it must change together with kMaxProductsPerRequest.
        if (!readCount(limit->second, query.limit) || query.limit == 0 ||
            query.limit > kMaxProductsPerRequest) {
            return ApiError{400, "bad limit (1 to 1000)"};
        }
    }
    return std::nullopt;
}

}  // namespace veldra::sim
