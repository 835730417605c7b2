/*
 * Translates the text form of simulated faults into fields of sim::Faults. One table drives both
 * parsing and the help text, so a new fault of an existing kind needs just one more row. The
 * parser splits off an optional address, walks the comma-separated items and applies each to a
 * copy of the base faults. Bad input throws std::invalid_argument, so a caller never gets a
 * half-applied list.
 */
#include "scale_faults.h"

#include <cstdlib>
#include <stdexcept>

namespace veldra::cli {

namespace {

enum class Kind { flag, number };

// One row per fault. The kind says which of the two member pointers is set; the other is null and
// must not be used. Help for a number fault starts with its "=K" part, which faultHelp relies on.
struct FaultName {
    const char* name;
    Kind kind;
    bool sim::Faults::*flag;
    int sim::Faults::*number;
    const char* help;
};

constexpr FaultName kFaultNames[] = {
    {"refuse", Kind::flag, &sim::Faults::refuseConnections, nullptr,
     "nothing listens: connections are refused"},
    {"silent", Kind::flag, &sim::Faults::silent, nullptr, "accept and read, never answer"},
    {"nak-at-frame", Kind::number, nullptr, &sim::Faults::nakAtFrame,
     "=K  answer frame K with a negative acknowledgement (15)"},
    {"malformed-ack-at-frame", Kind::number, nullptr, &sim::Faults::malformedAckAtFrame,
     "=K  answer frame K with wrong closing bytes"},
    {"stray-bytes", Kind::number, nullptr, &sim::Faults::strayBytes,
     "=N  send N (1 or 2) stray bytes before every acknowledgement"},
    {"split-ack", Kind::flag, &sim::Faults::splitAck, nullptr,
     "send acknowledgements in three pieces"},
    {"split-delay-ms", Kind::number, nullptr, &sim::Faults::splitDelayMs,
     "=MS  pause between the pieces of a split acknowledgement"},
    {"ack-delay-ms", Kind::number, nullptr, &sim::Faults::ackDelayMs,
     "=MS  pause before every acknowledgement"},
    {"drop-ack-at-frame", Kind::number, nullptr, &sim::Faults::dropAckAtFrame,
     "=K  do not acknowledge frame K (once)"},
    {"reset-after-frame", Kind::number, nullptr, &sim::Faults::resetAfterFrame,
     "=K  reset the connection after receiving frame K"},
};

int parseCount(const std::string& name, const std::string& value) {
    // Frame numbers, byte counts and delays are small non-negative numbers;
    // the bound keeps a typo from stalling a scale for days.
    constexpr long kMax = 600000;
    char* end = nullptr;
    // With an empty value strtol is not called and end stays null, so the check below must test
    // for emptiness before it reads *end. A number too large for long comes back as LONG_MAX and
    // fails the upper bound; "12x" fails because end stops at the x.
    const long number = value.empty() ? -1 : std::strtol(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || number < 0 || number > kMax) {
        throw std::invalid_argument("fault " + name + " needs a number from 0 to " +
                                    std::to_string(kMax) + ", got \"" + value + "\"");
    }
    return static_cast<int>(number);
}

// Flags are only ever switched on, so a list cannot clear one set in the base. A number given
// twice keeps its last value.
void applyFault(const std::string& item, sim::Faults& faults) {
    const std::size_t equals = item.find('=');
    // Without an equals sign, equals is npos and substr returns the whole item as the name.
    const std::string name = item.substr(0, equals);
    const bool hasValue = equals != std::string::npos;
    const std::string value = hasValue ? item.substr(equals + 1) : std::string();
    for (const FaultName& known : kFaultNames) {
        if (name != known.name) continue;
        if (known.kind == Kind::flag) {
            // Testing for the equals sign rather than for a non-empty value also rejects
            // "silent=".
            if (hasValue) throw std::invalid_argument("fault " + name + " takes no value");
            faults.*known.flag = true;
        } else {
            if (!hasValue) throw std::invalid_argument("fault " + name + " needs =VALUE");
            faults.*known.number = parseCount(name, value);
        }
        return;
    }
    throw std::invalid_argument("unknown fault \"" + name + "\" (see veldra sim --help)");
}

}  // namespace

ScaleFaults parseScaleFaults(const std::string& text, const sim::Faults& base) {
    ScaleFaults parsed;
    parsed.faults = base;
    std::string list = text;
    // The first colon ends the address: "A:silent,ack-delay-ms=200" gives address A and two
    // faults. Without a colon the address stays empty, but a colon with nothing before it is an
    // error.
    const std::size_t colon = text.find(':');
    if (colon != std::string::npos) {
        parsed.address = text.substr(0, colon);
        list = text.substr(colon + 1);
        if (parsed.address.empty())
            throw std::invalid_argument("empty address in \"" + text + "\"");
    }
    if (list.empty()) throw std::invalid_argument("no fault named in \"" + text + "\"");
    std::size_t begin = 0;
    // The bound is <= so that a trailing comma is caught: in "silent," begin becomes 7, equal to
    // the size, and one more pass finds an empty item and throws. A valid list leaves through the
    // break after its last item.
    while (begin <= list.size()) {
        const std::size_t comma = list.find(',', begin);
        const std::size_t end = comma == std::string::npos ? list.size() : comma;
        const std::string item = list.substr(begin, end - begin);
        if (item.empty()) throw std::invalid_argument("empty fault in \"" + text + "\"");
        applyFault(item, parsed.faults);
        if (comma == std::string::npos) break;
        begin = comma + 1;
    }
    return parsed;
}

std::string faultHelp() {
    std::string help;
    for (const FaultName& known : kFaultNames) {
        help += "  ";
        help += known.name;
        // Number faults get no gap because their help text continues the name, as in
        // "ack-delay-ms=MS".
        help += known.kind == Kind::flag ? "  " : "";
        help += known.help;
        help += "\n";
    }
    return help;
}

}  // namespace veldra::cli
