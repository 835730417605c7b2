#include "fault_arguments.h"

#include <sstream>
#include <stdexcept>

namespace veldra::sim {

const char* const kFaultHelp =
    R"(Faults, comma-separated, for all scales or, with ADDRESS@, for one (added to those for all):
  refuse            nothing listens (connect is refused)
  silent            accept and read, never answer
  nak=K             acknowledge frame K with 15 (negative)
  malformed=K       acknowledge frame K with closing bytes 00 00
  stray=N           send N (1 or 2) stray bytes before every acknowledgement
  split-ack[=MS]    acknowledgement in three pieces, MS ms apart
  delay=MS          pause before every acknowledgement
  drop=K            do not acknowledge frame K (once per scale)
  reset=K           reset the connection after frame K
  close=K           close the connection after frame K
  reply-delay=MS    pause before every reply
Frames count per connection from 1.
Example: --faults nak=3 --faults 127.5.6.7@stray=1,split-ack=20)";

namespace {

int numberOf(const std::string& name, const std::string& value) {
    try {
        std::size_t used = 0;
        const int number = std::stoi(value, &used);
        if (used == value.size() && number >= 0) return number;
    } catch (const std::exception&) {
    }
    throw std::invalid_argument("fault " + name + " needs a number, not '" + value + "'");
}

}  // namespace

void applyFault(Faults& faults, const std::string& item) {
    const std::size_t equals = item.find('=');
    const std::string name = item.substr(0, equals);
    const std::string value = equals == std::string::npos ? std::string() : item.substr(equals + 1);
    const bool hasValue = equals != std::string::npos;
    auto need = [&] {
        if (!hasValue) throw std::invalid_argument("fault " + name + " needs =N");
        return numberOf(name, value);
    };
    if (name == "refuse") {
        faults.refuseConnections = true;
    } else if (name == "silent") {
        faults.silent = true;
    } else if (name == "nak") {
        faults.nakAtFrame = need();
    } else if (name == "malformed") {
        faults.malformedAckAtFrame = need();
    } else if (name == "stray") {
        faults.strayBytes = need();
    } else if (name == "split-ack") {
        faults.splitAck = true;
        faults.splitDelayMs = hasValue ? numberOf(name, value) : 0;
    } else if (name == "delay") {
        faults.ackDelayMs = need();
    } else if (name == "drop") {
        faults.dropAckAtFrame = need();
    } else if (name == "reset") {
        faults.resetAfterFrame = need();
    } else if (name == "close") {
        faults.closeAfterFrame = need();
    } else if (name == "reply-delay") {
        faults.replyDelayMs = need();
    } else {
        throw std::invalid_argument("unknown fault '" + name + "'");
    }
}

FaultArguments parseFaultArguments(const std::vector<std::string>& lists) {
    FaultArguments parsed;
    for (const auto& list : lists) {
        const std::size_t at = list.find('@');
        std::stringstream items(at == std::string::npos ? list : list.substr(at + 1));
        std::string item;
        while (std::getline(items, item, ',')) {
            if (item.empty()) continue;
            if (at == std::string::npos) {
                applyFault(parsed.common, item);
            } else {
                parsed.itemsByAddress[list.substr(0, at)].push_back(item);
            }
        }
    }
    return parsed;
}

}  // namespace veldra::sim
