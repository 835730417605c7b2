/*
 * Turns the simulator's options into a checked CommandLine and then into a ScalePlan. The order is
 * addCommandLineOptions, the CLI11 parse, then planScales on the filled structure. During the
 * parse, validators look at single values and checkWhole then looks at combinations; bad usage
 * surfaces as a CLI11 error, which exitStatusFor maps to one status. Files are opened later, in
 * planScales, so an unreadable one is a std::runtime_error instead. Fault lists are parsed again
 * at each stage, because CommandLine keeps them as text.
 */
#include "command_line.h"

#include <json/json.h>

#include <CLI/CLI.hpp>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "VELDRADLL1_version.h"

namespace veldra::sim {
namespace {

// The most scales on free addresses one command serves; each is one
// listening socket, and a typo should not take a thousand of them.
constexpr int kMaxFreeScales = 1000;
// A day: the scales always stop by themselves.
constexpr int kMaxDurationSeconds = 86400;

// Binary mode keeps CR LF as it stands in the file. An empty file gives an empty string; only a
// failed open throws.
std::string readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// CLI11 validators return an empty string to accept a value and a message to refuse it.
std::string checkAddress(const std::string& text) {
    if (isLoopbackAddress(text)) return {};
    return "\"" + text + "\" is not a loopback address (127.x.y.z)";
}

// The parsed list is dropped: the call is made for its exception, whose text becomes the
// validator's message.
std::string checkFaultList(const std::string& text) {
    try {
        parseFaultList(text);
        return {};
    } catch (const std::invalid_argument& error) {
        return error.what();
    }
}

// Checks that need more than one option: something to serve, and faults only
// for addresses that are served.
void checkWhole(const CommandLine& line) {
    // An unset count is -1 and passes, since planScales then picks a number. Only an explicit
    // --count 0 with no ADDRESS leaves nothing to serve.
    if (line.count == 0 && line.addresses.empty()) {
        throw CLI::ValidationError("--count", "no ADDRESS and --count 0: no scale to serve");
    }
    for (const std::string& text : line.faults) {
        const std::string address = parseFaultList(text).address;
        if (address.empty()) continue;
        bool served = false;
        // Comparing text is enough: isLoopbackAddress refuses leading zeros, so an address has a
        // single accepted spelling.
        for (const std::string& given : line.addresses) served = served || given == address;
        if (!served) {
            throw CLI::ValidationError("--faults", "faults for " + address +
                                                       ", which is not one of the ADDRESS "
                                                       "arguments");
        }
    }
}

// Chooses the file format from the first character that is not white space: "\n [1]" is taken as
// an array, {"a":1} as lines. Empty or blank text counts as lines and so cannot fail as bad JSON.
bool startsWithBracket(const std::string& text) {
    for (char c : text) {
        if (c == '[') return true;
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
    }
    return false;
}

}  // namespace

// The options and the final callback hold references into `line`, so it must outlive the parse. An
// option that is not given leaves its default there.
void addCommandLineOptions(CLI::App& app, CommandLine& line, const std::string& program) {
    app.add_option("addresses", line.addresses,
                   "loopback addresses to serve (127.x.y.z), each at port 2000")
        ->type_name("ADDRESS")
        ->check(CLI::Validator(checkAddress, "", "loopback address"));
    // The range starts at 0, so the default -1 cannot be typed and reliably means "not given". The
    // empty description keeps CLI11 from printing the range a second time.
    app.add_option("--count", line.count,
                   "more scales on free loopback addresses, 0 to " +
                       std::to_string(kMaxFreeScales) + " (default 1 without ADDRESS, else 0)")
        ->type_name("N")
        ->check(CLI::Range(0, kMaxFreeScales).description(""));
    app.add_option("--duration", line.durationSeconds,
                   "seconds until the scales stop by themselves, 1 to " +
                       std::to_string(kMaxDurationSeconds) + " (default 600)")
        ->type_name("S")
        ->check(CLI::Range(1, kMaxDurationSeconds).description(""));
    // One value per use, so that an ADDRESS after it is not taken for a list.
    app.add_option("--faults", line.faults,
                   "faults to inject, [ADDRESS:]NAME[=VALUE][,...] (see below); one list per "
                   "use, repeatable")
        ->type_name("FAULTS")
        ->allow_extra_args(false)
        ->check(CLI::Validator(checkFaultList, "", "fault list"));
    app.add_option("--report-reply", line.reportReplyFile,
                   "file whose text answers \"report\" requests (default: generated records)")
        ->type_name("FILE");
    app.add_option("--transactions", line.transactionFile,
                   "file of the JSON records streamed in answer to other requests: a JSON "
                   "array, or one record per line (default: generated records)")
        ->type_name("FILE");
    app.add_flag("--quiet", line.quiet, "print no line per frame received");
    app.add_flag("--json", line.json, "print each scale's final state as a JSON document");
    app.add_option("--http", line.httpPort,
                   "serve a live page of the scales on http://127.0.0.1:PORT/ (0: a free port)")
        ->type_name("PORT")
        ->check(CLI::Range(0, 65535).description(""));
    app.set_version_flag("--version", program + " " + VELDRA_VERSION_STRING,
                         "print the version and exit");
    // Runs once the option values are stored, so checkWhole sees the full line whatever the order
    // of the arguments. Its ValidationError leaves the parse like one from a single option.
    app.parse_complete_callback([&line] { checkWhole(line); });
    app.footer(
        "\nFaults, in lists without an address for every scale, with ADDRESS: for one (on "
        "top of those for every scale); frames count per connection from 1:\n" +
        faultHelp());
}

// CLI11 has a different nonzero code for each kind of error; they are folded into one here.
// app.exit also does the printing, so it has to be called even though its value is only compared
// with 0.
int exitStatusFor(const CLI::App& app, const CLI::ParseError& error) {
    return app.exit(error) == 0 ? 0 : kExitUsage;
}

// Replaces the fault set instead of merging: what forAddress returns for a listed address already
// includes the faults for every scale.
ScaleOptions ScalePlan::optionsFor(const std::string& address) const {
    ScaleOptions options = common;
    options.faults = faults.forAddress(address);
    return options;
}

ScalePlan planScales(const CommandLine& line) {
    ScalePlan plan;
    plan.faults = planFaults(line.faults);
    // `common` is also used as it stands, without optionsFor, so it needs the faults for every
    // scale itself.
    plan.common.faults = plan.faults.common;
    // People's scales print frames as they come and keep only the recent
    // ones; keeping every frame would grow without end.
    plan.common.recordFrames = false;
    if (!line.reportReplyFile.empty()) {
        plan.common.reportReply = readWholeFile(line.reportReplyFile);
    }
    if (!line.transactionFile.empty()) {
        plan.common.transactionRecords =
            transactionRecords(readWholeFile(line.transactionFile), line.transactionFile);
    }
    plan.addresses = line.addresses;
    // With count unset, no address gives 1 free scale and two addresses give 0. With --count 3 and
    // two addresses it is 3, in addition to those two.
    plan.freeCount = line.count >= 0 ? line.count : (line.addresses.empty() ? 1 : 0);
    return plan;
}

// `path` serves only the error message. Lines are not checked as JSON, whereas an array must parse
// as a whole; an empty array gives no records.
std::vector<std::string> transactionRecords(const std::string& text, const std::string& path) {
    std::vector<std::string> records;
    if (!startsWithBracket(text)) {
        std::istringstream in(text);
        for (std::string record; std::getline(in, record);) {
            // getline removes the LF, so a file with CR LF endings still has a CR here. Without
            // this, its blank lines would count as records.
            if (!record.empty() && record.back() == '\r') record.pop_back();
            if (!record.empty()) records.push_back(record);
        }
        return records;
    }
    // Each element's own text, so that member order and numbers stay as written.
    Json::Value root;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors) || !root.isArray()) {
        throw std::runtime_error(path + " is not a JSON array: " + errors);
    }
    for (const auto& element : root) {
        // Offsets count from the start of the parsed text, and the limit is one past the end. In
        // [{"a": 1.0}, 2] the first element spans 1 to 11 and gives {"a": 1.0}, with its space and
        // its 1.0 kept; the second spans 13 to 14.
        const auto start = static_cast<std::size_t>(element.getOffsetStart());
        const auto limit = static_cast<std::size_t>(element.getOffsetLimit());
        records.push_back(text.substr(start, limit - start));
    }
    return records;
}

}  // namespace veldra::sim
