// The one command line of veldra-scalesim and `veldra sim`: the fault
// grammar, how lists combine, and the options' checks, without a subprocess.
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "scalesim/command_line.h"
#include "scalesim/fault_arguments.h"

namespace veldra::sim {
namespace {

// Puts the fields into a tuple so that two Faults can be compared with ==. A field added to Faults
// must be added here as well, or the tests below will not notice when it differs.
auto fieldsOf(const Faults& f) {
    return std::make_tuple(f.refuseConnections, f.silent, f.nakAtFrame, f.malformedAckAtFrame,
                           f.strayBytes, f.splitAck, f.splitDelayMs, f.ackDelayMs, f.dropAckAtFrame,
                           f.resetAfterFrame, f.closeAfterFrame, f.silentAfterFrame, f.replyDelayMs,
                           f.rawReply);
}

struct FaultCase {
    const char* item;
    Faults expected;
};

// Takes a plain function pointer, so the lambdas in the table cannot capture anything.
Faults with(void (*set)(Faults&)) {
    Faults faults;
    set(faults);
    return faults;
}

TEST(FaultGrammar, EveryFaultHasAName) {
    const std::vector<FaultCase> cases = {
        {"refuse", with([](Faults& f) { f.refuseConnections = true; })},
        {"silent", with([](Faults& f) { f.silent = true; })},
        {"nak-at-frame=3", with([](Faults& f) { f.nakAtFrame = 3; })},
        {"malformed-ack-at-frame=2", with([](Faults& f) { f.malformedAckAtFrame = 2; })},
        {"stray-bytes=1", with([](Faults& f) { f.strayBytes = 1; })},
        {"split-ack", with([](Faults& f) { f.splitAck = true; })},
        {"split-delay-ms=20", with([](Faults& f) { f.splitDelayMs = 20; })},
        {"ack-delay-ms=600000", with([](Faults& f) { f.ackDelayMs = 600000; })},
        {"drop-ack-at-frame=4", with([](Faults& f) { f.dropAckAtFrame = 4; })},
        {"reset-after-frame=5", with([](Faults& f) { f.resetAfterFrame = 5; })},
        {"close-after-frame=6", with([](Faults& f) { f.closeAfterFrame = 6; })},
        {"silent-after-frame=1", with([](Faults& f) { f.silentAfterFrame = 1; })},
        {"reply-delay-ms=0", with([](Faults& f) { f.replyDelayMs = 0; })},
        {"raw-reply=FFfe0300000061ff00", with([](Faults& f) {
             // Two hex digits make one byte, in either case, so 18 digits give 9 bytes. Zero bytes
             // are kept, including the one at the end.
             f.rawReply = Bytes{0xFF, 0xFE, 0x03, 0x00, 0x00, 0x00, 0x61, 0xFF, 0x00};
         })},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.item);
        Faults parsed;
        applyFault(parsed, c.item);
        // Parsing starts from default faults and all fields are compared, so an item that also
        // changed some other field would fail here.
        EXPECT_EQ(fieldsOf(parsed), fieldsOf(c.expected));
        // The help names it, so that a user can find it.
        const std::string item = c.item;
        // Items without "=" work too: find then returns npos, and substr keeps the whole name. The
        // two spaces in front tie the match to the start of a name in the help, so "nak-at-frame"
        // is not found inside a longer word.
        EXPECT_NE(faultHelp().find("  " + item.substr(0, item.find('='))), std::string::npos);
    }
}

TEST(FaultGrammar, ListsWithAndWithoutAnAddress) {
    const FaultList forOne = parseFaultList("127.0.0.3:nak-at-frame=2,split-ack,ack-delay-ms=50");
    EXPECT_EQ(forOne.address, "127.0.0.3");
    // The items stay as written and in their order. They are not turned into a Faults value at
    // this point.
    EXPECT_EQ(forOne.items,
              (std::vector<std::string>{"nak-at-frame=2", "split-ack", "ack-delay-ms=50"}));
    const FaultList forAll = parseFaultList("silent");
    EXPECT_EQ(forAll.address, "");
    EXPECT_EQ(forAll.items, std::vector<std::string>{"silent"});
}

TEST(FaultGrammar, RefusesBadLists) {
    // The list covers unknown names, values missing or given where none belongs, signs, spaces,
    // trailing characters, empty items, and addresses that are malformed or outside loopback.
    // 600001 is one above the largest delay accepted in the table above, and FFF has an odd number
    // of hex digits.
    for (const char* bad : {"",
                            "wobble",
                            "silent=1",
                            "nak-at-frame",
                            "nak-at-frame=",
                            "nak-at-frame=-1",
                            "nak-at-frame=+1",
                            "nak-at-frame=2x",
                            "nak-at-frame= 2",
                            ":silent",
                            "127.0.0.3:",
                            "silent,,refuse",
                            "silent,",
                            "ack-delay-ms=99999999",
                            "ack-delay-ms=600001",
                            "nak=1",
                            "127.0.0.3@silent",
                            "10.0.0.1:silent",
                            "127.0.0.256:silent",
                            "127.0.0:silent",
                            "127.0.0.3.4:silent",
                            "127.00.0.3:silent",
                            "localhost:silent",
                            "raw-reply",
                            "raw-reply=",
                            "raw-reply=FFF",
                            "raw-reply=GG"}) {
        // Although the result holds only text, every item is checked while the list is parsed, so
        // a bad value is refused before it reaches a scale.
        EXPECT_THROW(parseFaultList(bad), std::invalid_argument) << bad;
    }
}

TEST(FaultGrammar, AddressListsGoOnTopOfTheCommonOnesInOrder) {
    const FaultPlan plan =
        planFaults({"127.0.0.3:nak-at-frame=5,stray-bytes=2", "nak-at-frame=1", "ack-delay-ms=7",
                    "127.0.0.3:nak-at-frame=9", "ack-delay-ms=8"});
    EXPECT_EQ(plan.common.nakAtFrame, 1);
    EXPECT_EQ(plan.common.ackDelayMs, 8);
    // Faults given for one address do not leak into the common ones.
    EXPECT_EQ(plan.common.strayBytes, 0);
    const Faults& three = plan.forAddress("127.0.0.3");
    EXPECT_EQ(three.nakAtFrame, 9);
    EXPECT_EQ(three.strayBytes, 2);
    // The common delay reaches this address too, although its first list stands before the common
    // ones on the command line.
    EXPECT_EQ(three.ackDelayMs, 8);
    // An address without a list of its own gets exactly the common faults.
    EXPECT_EQ(fieldsOf(plan.forAddress("127.0.0.4")), fieldsOf(plan.common));
}

// Parses as a front end does; the status is what the program would exit with.
struct Parsed {
    int status = -1;  // -1: parsed, the program goes on
    CommandLine line;
};

Parsed parse(std::vector<std::string> args) {
    CLI::App app{"test", "veldra-scalesim"};
    Parsed parsed;
    // The options write into parsed.line, so it has to stay in place until app.parse has returned.
    addCommandLineOptions(app, parsed.line, "veldra-scalesim");
    // CLI11 takes a vector of arguments in reverse order, last one first.
    std::reverse(args.begin(), args.end());
    try {
        app.parse(args);
    } catch (const CLI::ParseError& error) {
        // Help and version requests also leave the parser as a ParseError, which is why they end
        // up here with status 0 and not with -1.
        parsed.status = exitStatusFor(app, error);
    }
    return parsed;
}

TEST(SimCommandLine, TakesOneFaultListPerUseAndTheAddressesAround) {
    const Parsed parsed =
        parse({"127.0.0.2", "--faults", "127.0.0.2:silent", "127.0.0.3", "--faults",
               "nak-at-frame=1", "--count", "2", "--duration", "5", "--quiet", "--json",
               "--report-reply", "r.txt", "--transactions", "t.json"});
    ASSERT_EQ(parsed.status, -1);
    EXPECT_EQ(parsed.line.addresses, (std::vector<std::string>{"127.0.0.2", "127.0.0.3"}));
    EXPECT_EQ(parsed.line.faults, (std::vector<std::string>{"127.0.0.2:silent", "nak-at-frame=1"}));
    EXPECT_EQ(parsed.line.count, 2);
    EXPECT_EQ(parsed.line.durationSeconds, 5);
    EXPECT_TRUE(parsed.line.quiet);
    EXPECT_TRUE(parsed.line.json);
    EXPECT_EQ(parsed.line.reportReplyFile, "r.txt");
    EXPECT_EQ(parsed.line.transactionFile, "t.json");
}

TEST(SimCommandLine, DefaultsServeOneScaleForTenMinutes) {
    const Parsed parsed = parse({});
    ASSERT_EQ(parsed.status, -1);
    const ScalePlan plan = planScales(parsed.line);
    // With no address named, one scale is planned on an address still to be chosen.
    EXPECT_EQ(plan.freeCount, 1);
    EXPECT_TRUE(plan.addresses.empty());
    EXPECT_EQ(parsed.line.durationSeconds, 600);

    const Parsed withAddress = parse({"127.0.0.2"});
    // Naming an address replaces that default scale instead of adding to it.
    EXPECT_EQ(planScales(withAddress.line).freeCount, 0);
}

TEST(SimCommandLine, BadUsageIsSixtyFourHelpAndVersionZero) {
    // Besides bad syntax this holds checks across options, such as faults for an address that is
    // not served, and values just outside a range: 1001 scales, or 86401 seconds, one more than a
    // day. All of them are reported by the parse itself, before any scale is planned.
    const std::vector<std::vector<std::string>> bad = {
        {"--faults", "wobble=3"},
        {"--faults"},
        {"--faults", "127.0.0.9:silent"},  // faults for an address not served
        {"127.0.0.2", "--faults", "127.0.0.9:silent"},
        {"0.0.0.0"},
        {"127.0.0.2", "10.1.1.1"},
        {"--count", "0"},
        {"--count", "1001"},
        {"--count", "two"},
        {"--duration", "0"},
        {"--duration", "-1"},
        {"--duration", "1e300"},
        {"--duration", "86401"},
        {"--dump-state"},
        {"--frobnicate"},
    };
    for (const auto& args : bad) {
        std::string joined;
        for (const std::string& arg : args) joined += arg + " ";
        EXPECT_EQ(parse(args).status, kExitUsage) << joined;
    }
    EXPECT_EQ(parse({"--help"}).status, 0);
    EXPECT_EQ(parse({"--version"}).status, 0);
}

TEST(SimCommandLine, TransactionRecordsAsAnArrayOrOnePerLine) {
    // Records are returned as they stand in the source: 1.50 keeps its last zero and the space
    // after the colon stays. Parsing and writing them again would lose both.
    EXPECT_EQ(transactionRecords(" [{\"a\": 1.50},\n {\"b\":\"x\"}]", "t.json"),
              (std::vector<std::string>{"{\"a\": 1.50}", "{\"b\":\"x\"}"}));
    // Carriage returns are stripped and blank lines skipped, so neither turns into a record.
    EXPECT_EQ(transactionRecords("{\"a\":1}\r\n\n{\"b\":2}\n", "t.txt"),
              (std::vector<std::string>{"{\"a\":1}", "{\"b\":2}"}));
    // An array that is not closed is refused as a whole; the record that was complete is not
    // returned.
    EXPECT_THROW(transactionRecords("[{\"a\":1},", "t.json"), std::runtime_error);
}

}  // namespace
}  // namespace veldra::sim
