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

// How a product message writes a field's value, by its type name: compared
// exactly and case-sensitively, once per transfer rather than per value.
enum class FieldKind { number, date, text };
FieldKind fieldKind(const std::string& type);
std::vector<FieldKind> fieldKinds(const std::vector<std::string>& types);

// The same message appended to `out`, which offers append(string_view),
// push_back(char), back() and pop_back(): the JSON transfer writes it
// straight into its frame, so the record's bytes are copied once, and counts its
// length with the same code. The values pair with `names` and `kinds` by
// position.
template <class Out>
void appendProductMessage(Out& out, std::string_view record, const std::vector<std::string>& names,
                          const std::vector<FieldKind>& kinds);

namespace detail {

template <class Out>
void appendField(Out& out, const std::string& name, FieldKind kind, std::string_view value) {
    out.push_back('"');
    out.append(std::string_view(name));
    out.append(std::string_view("\":"));
    switch (kind) {
        case FieldKind::number:
            out.append(value.empty() ? std::string_view("0") : value);
            break;
        case FieldKind::date:
            out.push_back('"');
            out.append(value.empty() ? std::string_view("2000-00-00") : value);
            out.push_back('"');
            break;
        case FieldKind::text:
            out.push_back('"');
            out.append(value);
            out.push_back('"');
            break;
    }
    out.push_back(',');
}

}  // namespace detail

template <class Out>
void appendProductMessage(Out& out, std::string_view record, const std::vector<std::string>& names,
                          const std::vector<FieldKind>& kinds) {
    out.append(std::string_view("{\"url\":\"post\",\"type\":\"product\",\"no\":\"\",\"body\":{"));
    // The values as split() cuts them (a comma at the end adds no empty
    // value), read in place: a JSON job builds one message per record.
    std::size_t begin = 0;
    for (std::size_t j = 0; begin < record.size() && j < names.size() && j < kinds.size(); ++j) {
        // A plain scan: values are a few bytes long, too short for memchr's
        // start-up to pay.
        std::size_t end = begin;
        while (end < record.size() && record[end] != ',') ++end;
        if (!names[j].empty()) {
            detail::appendField(out, names[j], kinds[j], record.substr(begin, end - begin));
        }
        begin = end + 1;
    }
    if (out.back() == ',') {
        out.pop_back();
    }
    out.append(std::string_view("}}"));
}

}  // namespace veldra::link
