/*
 * Parses fault lists of the form [ADDRESS:]NAME[=VALUE],... and merges them into one fault set for
 * every scale and one for each address named. A single table, kFaultNames, drives both the parsing
 * in applyFault and the text of faultHelp. parseFaultList checks a list by applying its items to a
 * scratch object but returns them as text; planFaults applies that text again to the real sets.
 * Bad input is reported as std::invalid_argument with a message meant for the user.
 */
#include "fault_arguments.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>

namespace veldra::sim {
namespace {

// The form of value a fault takes; it decides which member pointer of FaultName applyFault
// follows.
enum class Kind { flag, number, bytes };

// A flag row must set `flag` and a number row `number`, because applyFault dereferences that
// pointer without a check. A bytes row uses neither.
struct FaultName {
    const char* name;
    Kind kind;
    bool Faults::*flag;
    int Faults::*number;
    const char* help;
};

// A new flag or number fault needs just a row here. Bytes rows write to rawReply whatever their
// name, so a second one would need code in applyFault. For a fault with a value, the help text
// must start with "=" and have two spaces after the placeholder, which faultHelp searches for.
constexpr FaultName kFaultNames[] = {
    {"refuse", Kind::flag, &Faults::refuseConnections, nullptr,
     "nothing listens: connections are refused"},
    {"silent", Kind::flag, &Faults::silent, nullptr, "accept and read, never answer"},
    {"nak-at-frame", Kind::number, nullptr, &Faults::nakAtFrame,
     "=K  answer frame K with a negative acknowledgement (15)"},
    {"malformed-ack-at-frame", Kind::number, nullptr, &Faults::malformedAckAtFrame,
     "=K  answer frame K with wrong closing bytes (00 00)"},
    {"stray-bytes", Kind::number, nullptr, &Faults::strayBytes,
     "=N  send N (1 or 2) stray bytes before every acknowledgement"},
    {"split-ack", Kind::flag, &Faults::splitAck, nullptr,
     "send acknowledgements in three pieces: FF FE | 00 00 | 06 FF EE"},
    {"split-delay-ms", Kind::number, nullptr, &Faults::splitDelayMs,
     "=MS  pause between the pieces of a split acknowledgement"},
    {"ack-delay-ms", Kind::number, nullptr, &Faults::ackDelayMs,
     "=MS  pause before every acknowledgement"},
    {"drop-ack-at-frame", Kind::number, nullptr, &Faults::dropAckAtFrame,
     "=K  do not acknowledge frame K (once per scale)"},
    {"reset-after-frame", Kind::number, nullptr, &Faults::resetAfterFrame,
     "=K  reset the connection after receiving frame K"},
    {"close-after-frame", Kind::number, nullptr, &Faults::closeAfterFrame,
     "=K  close the connection after receiving frame K, without answering it"},
    {"silent-after-frame", Kind::number, nullptr, &Faults::silentAfterFrame,
     "=K  answer frames up to K, then read on without answering"},
    {"reply-delay-ms", Kind::number, nullptr, &Faults::replyDelayMs,
     "=MS  pause before every reply to a request"},
    {"raw-reply", Kind::bytes, nullptr, nullptr,
     "=HEX  send these bytes (e.g. FFFE0300000061FFEE) instead of any reply, then stop "
     "sending"},
};

// Frame numbers, byte counts and delays are small non-negative numbers; the
// bound keeps a typo from stalling a scale for days.
constexpr long kMaxValue = 600000;

// The first character must be a digit because strtol would also take " 5", "+5" and "-5". Leading
// zeros pass: "007" is 7.
int valueOf(const std::string& name, const std::string& value) {
    char* end = nullptr;
    const bool digits = !value.empty() && std::isdigit(static_cast<unsigned char>(value[0]));
    const long number = digits ? std::strtol(value.c_str(), &end, 10) : -1;
    // `end` is still null when `digits` is false, so that test has to come first. "5x" stops at
    // the x and is refused. A number too large for long comes back as LONG_MAX and fails the
    // bound, which also makes the cast to int lossless.
    if (!digits || *end != '\0' || number > kMaxValue) {
        throw std::invalid_argument("fault " + name + " needs a number from 0 to " +
                                    std::to_string(kMaxValue) + ", got \"" + value + "\"");
    }
    return static_cast<int>(number);
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The even length, checked first, is what makes value[i + 1] valid. "fFfE" gives 15*16+15 = 255
// and 15*16+14 = 254. A bad digit still pushes a meaningless byte, but the loop ends there and the
// throw discards the result.
Bytes bytesOf(const std::string& name, const std::string& value) {
    Bytes bytes;
    bool good = !value.empty() && value.size() % 2 == 0;
    for (std::size_t i = 0; good && i < value.size(); i += 2) {
        const int high = hexDigit(value[i]);
        const int low = hexDigit(value[i + 1]);
        good = high >= 0 && low >= 0;
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    if (!good) {
        throw std::invalid_argument("fault " + name +
                                    " needs bytes as pairs of hex digits, got \"" + value + "\"");
    }
    return bytes;
}

// Whether text is a decimal number from 0 to 255 without a leading zero.
bool isAddressPart(const std::string& text) {
    // Three characters at most, so stoi below cannot overflow; "0" passes, "01" does not.
    if (text.empty() || text.size() > 3 || (text.size() > 1 && text[0] == '0')) return false;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    return std::stoi(text) <= 255;
}

}  // namespace

bool isLoopbackAddress(const std::string& text) {
    std::vector<std::string> parts(1);
    for (char c : text) {
        if (c == '.') {
            parts.emplace_back();
        } else {
            parts.back() += c;
        }
    }
    if (parts.size() != 4 || parts[0] != "127") return false;
    for (const std::string& part : parts) {
        if (!isAddressPart(part)) return false;
    }
    return true;
}

// Sets one fault and leaves the others alone, so calls add up. The same number given twice keeps
// the later value, and a flag once set cannot be cleared. When it throws, `faults` is unchanged.
void applyFault(Faults& faults, const std::string& item) {
    const std::size_t equals = item.find('=');
    // In "nak-at-frame=3" the sign is at 12 and the name is the 12 characters before it. Without a
    // sign, `equals` is npos and substr takes the whole item.
    const std::string name = item.substr(0, equals);
    const bool hasValue = equals != std::string::npos;
    const std::string value = hasValue ? item.substr(equals + 1) : std::string();
    for (const FaultName& known : kFaultNames) {
        if (name != known.name) continue;
        if (known.kind == Kind::flag) {
            // "silent=" is refused as well, since the sign counts and not the text after it. For a
            // number, "nak-at-frame=" gets past the next test and fails in valueOf.
            if (hasValue) throw std::invalid_argument("fault " + name + " takes no value");
            faults.*known.flag = true;
        } else if (!hasValue) {
            throw std::invalid_argument("fault " + name + " needs =VALUE");
        } else if (known.kind == Kind::number) {
            faults.*known.number = valueOf(name, value);
        } else {
            faults.rawReply = bytesOf(name, value);
        }
        return;
    }
    throw std::invalid_argument("unknown fault \"" + name + "\" (see --help)");
}

FaultList parseFaultList(const std::string& text) {
    FaultList parsed;
    std::string list = text;
    const std::size_t colon = text.find(':');
    if (colon != std::string::npos) {
        parsed.address = text.substr(0, colon);
        list = text.substr(colon + 1);
        // ":silent" fails here because its address is empty. An empty address in the result
        // therefore means that the list had no colon and is for every scale.
        if (!isLoopbackAddress(parsed.address)) {
            throw std::invalid_argument("\"" + parsed.address + "\" in \"" + text +
                                        "\" is not a loopback address (127.x.y.z)");
        }
    }
    if (list.empty()) throw std::invalid_argument("no fault named in \"" + text + "\"");
    std::size_t begin = 0;
    for (;;) {
        const std::size_t comma = list.find(',', begin);
        const std::size_t end = comma == std::string::npos ? list.size() : comma;
        std::string item = list.substr(begin, end - begin);
        // Also catches a trailing comma: after "silent," `begin` equals the list's size, where
        // substr is still valid and gives an empty item.
        if (item.empty()) throw std::invalid_argument("empty fault in \"" + text + "\"");
        // A fresh object per item, used only to provoke the exceptions. Items that pass here can
        // be applied again in planFaults without failing.
        Faults check;
        applyFault(check, item);
        parsed.items.push_back(std::move(item));
        if (comma == std::string::npos) break;
        begin = comma + 1;
    }
    return parsed;
}

// The reference points into this plan, so it must not outlive it.
const Faults& FaultPlan::forAddress(const std::string& address) const {
    const auto found = byAddress.find(address);
    return found == byAddress.end() ? common : found->second;
}

FaultPlan planFaults(const std::vector<std::string>& lists) {
    std::vector<FaultList> parsed;
    for (const std::string& text : lists) parsed.push_back(parseFaultList(text));
    FaultPlan plan;
    for (const FaultList& list : parsed) {
        if (!list.address.empty()) continue;
        for (const std::string& item : list.items) applyFault(plan.common, item);
    }
    for (const FaultList& list : parsed) {
        if (list.address.empty()) continue;
        // emplace leaves an existing entry alone, so a second list for the same address adds to
        // the first instead of starting again from the common faults. An item here overrides a
        // common one: nak-at-frame=2 for the address wins over nak-at-frame=5 for every scale.
        auto inserted = plan.byAddress.emplace(list.address, plan.common).first;
        for (const std::string& item : list.items) applyFault(inserted->second, item);
    }
    return plan;
}

std::string faultHelp() {
    // The help texts of faults with a value start with "=VALUE  ".
    constexpr std::size_t kLabelWidth = 26;
    std::string help;
    for (const FaultName& known : kFaultNames) {
        std::string label = known.name;
        std::string meaning = known.help;
        // Moves the placeholder to the label: "=K  answer ..." has its gap at 2, so "=K" joins the
        // name and the meaning starts at 4, after both spaces.
        if (meaning[0] == '=') {
            const std::size_t gap = meaning.find("  ");
            label += meaning.substr(0, gap);
            meaning = meaning.substr(gap + 2);
        }
        // Pads to the column, yet keeps at least one space after a label that reaches it.
        // "malformed-ack-at-frame=K" has 24 characters and gets two.
        label.resize(std::max(label.size() + 1, kLabelWidth), ' ');
        help += "  " + label + meaning + "\n";
    }
    return help;
}

}  // namespace veldra::sim
