// The command-line tool, run as a subprocess against simulated scales: exit
// statuses, the summary, the work directory and the `sim` subcommand.
#include <fcntl.h>
#include <gmock/gmock.h>
#ifdef VELDRA_SIM_HTTP
#include <httplib.h>
#endif
#include <gtest/gtest.h>
#include <json/json.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "job/current_directory.h"
#include "job_log_reader.h"
#include "scalesim/scalesim.h"
#include "support/job_run.h"
#include "support/simulated_scales.h"
#include "support/workdir.h"
#include "tools/json_schema.h"

// Runs the tool as child processes in a scratch work directory against scales simulated inside the
// test process, then judges each run by exit status, captured text, the files it leaves and what
// the scales recorded. Plain runs send their output to files, which are read back once the child
// has ended; tests that need live output use a pipe, and tests of what a person sees use a
// pseudo-terminal. Children start in the test's current directory and see the files written there,
// so inputs and configuration must be in place before a run. Runs within one test share that
// directory and the scales' recorded state, so leftovers are cleared where a count matters. The
// last tests call the log reader directly, without a child.
extern char** environ;

namespace veldra {
namespace {

namespace fs = std::filesystem;
using test::fileExists;
using test::readFile;
using test::ScopedWorkDir;
using test::writeFile;
using ::testing::HasSubstr;
using ::testing::Not;

// What is left of one finished child. A child killed by a signal shows as 128 plus the signal's
// number, as waitStatus computes it.
struct ToolRun {
    // Stays -1 when the child could not be started. No process can exit with that value, so a
    // comparison with an expected status then fails.
    int status = -1;
    std::string out;
    std::string err;
};

// The result points into the strings of `args`, so `args` must outlive it and must not change
// until the spawn is done; the non-const reference keeps a temporary from being passed. The
// closing null ends the list, as posix_spawn requires. It serves for environments too, which have
// the same shape.
std::vector<char*> argvFor(std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    return argv;
}

// Blocks until the child ends and also reaps it, so it gives the status once per child: a second
// call for the same pid finds nothing to wait for and returns -1.
int waitStatus(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    // An exit with 3 gives 3; an end by SIGKILL (9) gives 128 + 9 = 137, the way a shell reports
    // it. Tests can thus tell a killed tool from one that failed by itself.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Starts args[0] with the rest as its arguments and its standard output on
// the write end of `pipeFds` (the child keeps neither end besides); 0 when
// it cannot start.
pid_t spawnWritingTo(const int (&pipeFds)[2], std::vector<std::string> args) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in this order in the child: the write end is first copied to standard
    // output, then both original descriptors go. Closing before the copy would leave nothing to
    // copy. A child that kept the read end would hold its own pipe open, and its writes would not
    // fail when the test closes its end.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
    std::vector<char*> argv = argvFor(args);
    pid_t pid = 0;
    // posix_spawn reports failure by its return value and does not search PATH, so args[0] has to
    // be a path. The pipe stays the caller's: it must close its own write end afterwards, or it
    // will never read an end of output.
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // 0 can mark "not started" because no child ever has that pid.
    return spawned == 0 ? pid : 0;
}

// Runs the tool from the current directory; its output goes through files so
// that a long output never blocks it. A launcher (a program and its
// arguments) may stand before the tool: it runs the tool, as `prlimit` does.
ToolRun runProgram(std::vector<std::string> args);

// The tool's path goes in first and the launcher in front of it, so {"delete-plu"} with
// {"/usr/bin/prlimit", "--fsize=1024"} becomes prlimit, --fsize=1024, the tool, delete-plu. The
// launcher's first element is then the program that is spawned and needs a path of its own.
ToolRun runTool(std::vector<std::string> args, const std::vector<std::string>& launcher = {}) {
    args.insert(args.begin(), VELDRA_TOOL_PATH);
    args.insert(args.begin(), launcher.begin(), launcher.end());
    return runProgram(std::move(args));
}

// Runs args[0] with the rest as its arguments, as runTool runs the tool.
ToolRun runProgram(std::vector<std::string> args) {
    // The names are fixed, so runs in one directory must follow each other; two at once would
    // write over each other's output. A launcher that changes directory does not move the files,
    // as they are opened before it starts.
    const std::string outPath = fs::absolute("tool_stdout.txt").string();
    const std::string errPath = fs::absolute("tool_stderr.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // O_TRUNC matters on the second run in a directory: without it, a shorter output would keep
    // the tail of the earlier one.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv = argvFor(args);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ToolRun run;
    // Nothing ran, so the files are not read: they could still hold the output of the run before.
    if (spawned != 0) return run;
    // Waiting comes before reading, because only then are both files complete.
    run.status = waitStatus(pid);
    run.out = readFile(outPath);
    run.err = readFile(errPath);
    return run;
}

// The tool's --json output: one strict document and nothing after it.
Json::Value parseJson(const std::string& text) {
    // A null value counts as unparsable. The expectation is not fatal, so the caller goes on with
    // the null; jsoncpp answers lookups in a const null value with null again, and the caller's
    // own checks then fail instead of crashing.
    Json::Value root = test::parseJson(text);
    EXPECT_FALSE(root.isNull()) << text;
    return root;
}

// The one description of what --json prints.
const test::JsonSchema& outputSchema() {
    // Read and parsed at the first use and then shared by the tests of this process. EXPECT is
    // used inside the lambda because an ASSERT would need a function that returns nothing; a bad
    // schema file is therefore reported in whichever test asks first.
    static const test::JsonSchema schema = [] {
        Json::Value root;
        const std::string path = std::string(VELDRA_SOURCE_DIR) + "/docs/veldra-json.schema.json";
        EXPECT_TRUE(test::parseJsonDocument(readFile(path), root)) << path;
        return test::JsonSchema(root);
    }();
    return schema;
}

// `text` is one JSON document that follows the schema's `definition`.
void expectFollowsSchema(const std::string& text, const std::string& definition) {
    // ASSERT leaves only this helper, so a text that does not parse fails the test but lets the
    // caller's loop go on with its next case. The definition is named without its path:
    // "jobReport" is looked up as "#/$defs/jobReport".
    Json::Value document;
    ASSERT_TRUE(test::parseJsonDocument(text, document)) << text;
    EXPECT_THAT(outputSchema().violations(document, "#/$defs/" + definition), testing::IsEmpty())
        << text;
}

// The last document of an output whose documents start on a line "{" (the
// job log on standard error, after the job's lines).
std::string lastDocument(const std::string& text) {
    // A document at the very start has no line break before it, so the search for "\n{\n" further
    // down cannot find it. This line handles that case, provided no later document follows.
    if (text.rfind("{\n", 0) == 0 && text.find("\n{\n") == std::string::npos) return text;
    const std::size_t start = text.rfind("\n{\n");
    // The match begins at the line break before the brace; the + 1 drops that break, so the result
    // starts with "{".
    if (start != std::string::npos) return text.substr(start + 1);
    // A document on one line (a job's report): that line.
    const std::size_t line = text.rfind("\n{");
    // In "2 x\n{\"a\":1}\n" the break is at 3, so the document starts at 4. Without a break before
    // a brace, the text is either a document from position 0 or holds none; then the start is the
    // text's end and the result is empty, which the caller's parse reports.
    const std::size_t from =
        line == std::string::npos ? (text.rfind('{', 0) == 0 ? 0 : text.size()) : line + 1;
    // When no line break follows, find gives npos and the difference is a very large count, which
    // substr cuts off at the end of the text.
    return text.substr(from, text.find('\n', from) - from);
}

// Gives 14 digits such as 20240131120000 in local time, the form the job logs carry in their
// names. It has to be local time: a test uses it to predict the names the tool is about to use,
// and a UTC stamp would miss them in other time zones.
std::string localTimestamp(std::time_t at) {
    std::tm local{};
    localtime_r(&at, &local);
    char text[64];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &local);
    return text;
}

// Two simulated scales and a work directory with the example configuration.
class ToolTest : public ::testing::Test {
protected:
    // Adds two faultless scales and lists them in scales.txt. Tests that rely on the product
    // configuration call copyExampleConfig themselves; those for delete, status or transactions do
    // without it.
    void SetUp() override {
        first_ = sim_.addScale();
        second_ = sim_.addScale();
        writeIps({first_, second_});
    }

    // Replaces scales.txt as a whole, one address per line with a line end after the last, so a
    // test can call it again for a different set of scales.
    void writeIps(const std::vector<std::string>& addresses) {
        std::string text;
        for (const std::string& address : addresses) text += address + "\n";
        writeFile("scales.txt", text);
    }

    static std::string examplePath(const std::string& name) {
        return std::string(VELDRA_SOURCE_DIR) + "/examples/" + name;
    }

    // Declared first, so that it exists before the simulator and is destroyed after it; the scales
    // are gone before the work directory is.
    ScopedWorkDir dir_;
    // Runs in the test process, so tests read a scale's state directly. The state adds up over the
    // runs of a test: clear a scale before counting what one later run sent.
    test::CheckedSimulator sim_;
    std::string first_;
    std::string second_;
};

// The main job with the example configuration, in three outcomes.
TEST_F(ToolTest, SendPluSummarisesEachOutcome) {
    test::copyExampleConfig();
    struct Case {
        const char* name;
        bool secondRefuses;
        bool ipListMissing;
        int status;
        const char* outcome;
    };
    // The three exit statuses of a job that did write its log: 0 when each scale was served, 1 for
    // status code -1001, 2 for -1002. MapsStatusCodesToExitStatuses at the end checks the same
    // mapping without a process.
    const Case cases[] = {
        {"all scales", false, false, 0, "outcome: OK (status_code 0)"},
        {"one scale down", true, false, 1,
         "outcome: Download was not 100% successful (status_code -1001)"},
        {"empty IP list", false, true, 2, "outcome: File Error (status_code -1002)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A loopback address without a listener, so connecting to it is refused at once and the
        // case does not have to wait for a timeout.
        const std::string down = sim::unusedLoopbackAddress();
        writeIps({first_, c.secondRefuses ? down : second_});
        writeFile("empty.txt", "");
        // The empty list is an existing file on purpose. A missing one would be turned away before
        // the job starts, with status 66, and the job's own File Error would not be reached.
        const ToolRun run =
            runTool({"send-plu", "--ips", c.ipListMissing ? "empty.txt" : "scales.txt",
                     examplePath("products.csv")});
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        EXPECT_THAT(run.out, HasSubstr("1.read ip file\n"));
        EXPECT_THAT(run.out, HasSubstr(c.outcome));
        EXPECT_THAT(run.out, HasSubstr("log file: " + dir_.path() + "/log_files/plu_log_"));
        if (c.ipListMissing) {
            EXPECT_THAT(run.out, HasSubstr("no scale contacted\n"));
        } else {
            EXPECT_THAT(run.out, HasSubstr("scale " + first_ + ": ok\n"));
            EXPECT_THAT(run.out, HasSubstr(c.secondRefuses ? "scale " + down + ": failed\n"
                                                           : "scale " + second_ + ": ok\n"));
        }
    }
    // The first scale was sent the file in two of the cases and the second in one. Equal product
    // counts show that sending the same products again replaces them instead of adding to them.
    const sim::ScaleState state = sim_.state(first_);
    EXPECT_FALSE(state.products.empty());
    EXPECT_EQ(sim_.state(second_).products.size(), state.products.size());
}

TEST_F(ToolTest, SendPluJsonSendsOneMessagePerProduct) {
    test::copyExampleConfig();
    const ToolRun run =
        runTool({"send-plu-json", "--ips", "scales.txt", examplePath("products.csv")});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_THAT(run.out, HasSubstr("scale " + second_ + ": ok\n"));
    for (const std::string& address : {first_, second_}) {
        const sim::ScaleState state = sim_.state(address);
        // Must be fatal: the lines below dereference begin(), which is not allowed on an empty
        // container.
        ASSERT_FALSE(state.products.empty());
        EXPECT_TRUE(state.products.begin()->second.json);
        EXPECT_FALSE(state.products.begin()->second.text.empty());
        EXPECT_THAT(state.messages.front(), HasSubstr("\"type\":\"product\""));
    }
}

TEST_F(ToolTest, SendPreKeyAssignsTheMappedKeys) {
    // The first line of this file is a `//` comment, which strict JSON forbids. The test thereby
    // holds the job to accepting comments in a mapping file.
    writeFile("prekey.json",
              "// keys of the front row\n"
              "{\"mapping\":[{\"presetkey\":\"1\",\"plu_num\":\"1001\"},"
              "{\"presetkey\":\"2\",\"plu_num\":\"1002\"}]}");
    const ToolRun run = runTool({"send-prekey", "--ips", "scales.txt", "prekey.json"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_THAT(run.out, HasSubstr("2.1 read prekey_mapping success\n"));
    for (const std::string& address : {first_, second_}) {
        const auto keys = sim_.state(address).presetKeys;
        // Compares the whole map, so a key assigned in addition would fail the test as much as a
        // missing one.
        EXPECT_EQ(keys, (std::map<std::string, std::string>{{"1", "1001"}, {"2", "1002"}}));
    }
}

TEST_F(ToolTest, SendPrintFormatLoadsTheFormatUnderItsNumber) {
    writeFile("label.txt", "TEXT 10 10 Name\nBARCODE 10 40 PLU\nPRICE 10 80 UnitPrice\n");
    const ToolRun run =
        runTool({"send-print-format", "--ips", "scales.txt", "--format-no", "3", "label.txt"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_THAT(run.out, HasSubstr("3.1  send format file success\n"));
    const auto formats = sim_.state(first_).labelFormats;
    // Guards the at() below, which would throw and hide what the scale really holds.
    ASSERT_EQ(formats.count("3"), 1u);
    EXPECT_THAT(formats.at("3"), HasSubstr("BARCODE 10 40 PLU"));
}

TEST_F(ToolTest, DeletePluReachesEveryScale) {
    const ToolRun run = runTool({"delete-plu", "--ips", "scales.txt", "1001"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_THAT(run.out, HasSubstr("2 Start deleting data\n"));
    // Comparing the whole list also shows that the deletion was sent once and not repeated.
    EXPECT_EQ(sim_.state(first_).deletedPlus, std::vector<std::string>{"1001"});
    EXPECT_EQ(sim_.state(second_).deletedPlus, std::vector<std::string>{"1001"});
}

TEST_F(ToolTest, RecycleReportWritesTheCsvInTheWorkDirectory) {
    // The reply leaves out fields that the CSV has columns for, Time among them. The row expected
    // below keeps those columns empty, so PLUNumber still lands under its own heading.
    sim::ScaleOptions options;
    options.reportReply =
        "[{\"SerialNumber\":7,\"Date\":\"2024-01-02\",\"PLUNumber\":1001,\"TotalPrice\":2.5}]";
    const std::string reporting = sim_.addScale(options);
    fs::create_directory("shop");
    // The reporting scale has to stand first, since the report is fetched from the first address
    // alone. first_ follows only to show that it is left out.
    writeFile("shop/scales.txt", reporting + "\n" + first_ + "\n");
    // scales.txt means shop/scales.txt here. The scales.txt from SetUp in the outer directory
    // names other scales, so resolving the list in the wrong place would ask a scale without this
    // report.
    const ToolRun run = runTool({"--workdir", "shop", "recycle-report", "--ips", "scales.txt",
                                 "--from", "2024-01-01", "--to", "2024-01-31"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_THAT(run.out, HasSubstr("scale " + reporting + ": ok\n"));
    EXPECT_THAT(run.out, Not(HasSubstr("scale " + first_)));  // only the first is asked
    const std::string csv =
        readFile("shop/report_data/" + reporting + "-2024-01-01-2024-01-31.csv");
    EXPECT_THAT(csv, HasSubstr("SerialNumber,Date,Time,"));
    EXPECT_THAT(csv, HasSubstr("7,2024-01-02,,,,,,1001,"));
}

// The answer text alone goes to standard output, so it can be redirected.
TEST_F(ToolTest, TransactionsPrintsTheAnswerOnStandardOutput) {
    sim::ScaleOptions options;
    // Two records, so that the test sees a whole answer arrive and not just its first record.
    options.transactionRecords = {"{\"SerialNumber\":1}", "{\"SerialNumber\":2}"};
    writeIps({sim_.addScale(options)});
    const ToolRun run =
        runTool({"transactions", "--ips", "scales.txt", "--name", "day", "--from", "2024-01-01",
                 "--to", "2024-01-01", "--from-time", "08:00:00", "--to-time", "18:00:00"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_THAT(run.out, HasSubstr("{\"SerialNumber\":1}"));
    EXPECT_THAT(run.out, HasSubstr("{\"SerialNumber\":2}"));
    EXPECT_THAT(run.out, Not(HasSubstr("read ip file")));
    EXPECT_THAT(run.err, HasSubstr("2.begin to get transaction information,please wait...\n"));
    EXPECT_THAT(run.err, HasSubstr("outcome: OK (status_code 0)"));
}

TEST_F(ToolTest, TransactionsWithAScaleDownPrintsNothingAndFails) {
    // With no answer to print, standard output must stay empty: a script that redirects it would
    // otherwise store an error text as data. The failure is told on standard error and by the
    // status.
    writeIps({sim::unusedLoopbackAddress()});
    const ToolRun run =
        runTool({"transactions", "--ips", "scales.txt", "--from", "a", "--to", "b"});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err, HasSubstr(": failed\n"));
}

TEST_F(ToolTest, JsonPrintsOnlyTheJobReport) {
    const ToolRun run = runTool({"--json", "delete-plu", "--ips", "scales.txt", "5"});
    EXPECT_EQ(run.status, 0) << run.err;
    const Json::Value report = parseJson(run.out);
    EXPECT_EQ(report["job"].asString(), "DeletePlu");
    EXPECT_EQ(report["status_code"].asInt(), 0);
    EXPECT_EQ(report["scales"][1]["address"].asString(), second_);
    // A scale that was served has a null reason; one that was not carries a text there, such as
    // "cancelled" after an interrupt.
    EXPECT_TRUE(report["scales"][1]["reason"].isNull());
    EXPECT_THAT(run.err, HasSubstr("1.read ip file\n"));  // progress moved out of the way
}

// Every subcommand's --json output, in each of its shapes, follows the
// schema in docs/ (which docs/cli.md describes in words).
TEST_F(ToolTest, JsonOutputOfEverySubcommandFollowsTheSchema) {
    test::copyExampleConfig();
    writeFile("products.csv", readFile(examplePath("products.csv")));
    writeFile("prekey.json", "{\"mapping\":[{\"presetkey\":\"1\",\"plu_num\":\"1001\"}]}");
    writeFile("label.txt", "TEXT 10 10 Name\nBARCODE 10 40 PLU\nPRICE 10 80 UnitPrice\n");
    sim::ScaleOptions answering;
    // Both answers go on one scale, so the same list serves recycle-report and transactions.
    answering.reportReply = "[{\"SerialNumber\":7,\"PLUNumber\":1001}]";
    answering.transactionRecords = {"{\"SerialNumber\":1}"};
    writeFile("answering.txt", sim_.addScale(answering) + "\n");
    writeFile("empty.txt", "");
    sim::ScaleOptions refusing;
    refusing.faults.refuseConnections = true;
    // Four entries, for four shapes of result: a scale that works, one that refuses, a word that
    // is no address, and an empty line. The empty line counts as an entry of its own and is not
    // skipped.
    writeFile("mixed.txt", first_ + "\n" + sim_.addScale(refusing) + "\nscale-3\n\n");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* definition;
        // Set for transactions only: its standard output belongs to the scale's answer, so the
        // report has to go elsewhere, behind the progress lines.
        bool onStderr;  // the document ends standard error
    };
    // An input that does not exist is handled differently by `check`: absent.txt becomes an entry
    // in its report, with status 1, where a sending job would stop with 66 and print no report.
    const Case cases[] = {
        {"send-plu", {"send-plu", "--ips", "scales.txt", "products.csv"}, 0, "jobReport", false},
        {"send-plu-json",
         {"send-plu-json", "--ips", "scales.txt", "products.csv"},
         0,
         "jobReport",
         false},
        {"send-prekey",
         {"send-prekey", "--ips", "scales.txt", "prekey.json"},
         0,
         "jobReport",
         false},
        {"send-print-format",
         {"send-print-format", "--ips", "scales.txt", "--format-no", "3", "label.txt"},
         0,
         "jobReport",
         false},
        {"delete-plu, a scale down",
         {"delete-plu", "--ips", "mixed.txt", "5"},
         1,
         "jobReport",
         false},
        {"File Error", {"send-plu", "--ips", "empty.txt", "products.csv"}, 2, "jobReport", false},
        {"recycle-report",
         {"recycle-report", "--ips", "answering.txt", "--from", "a", "--to", "b"},
         0,
         "jobReport",
         false},
        {"transactions",
         {"transactions", "--ips", "answering.txt", "--from", "a", "--to", "b"},
         0,
         "jobReport",
         true},
        {"check with products",
         {"check", "--ips", "mixed.txt", "products.csv", "--show", "2"},
         0,
         "checkReport",
         false},
        {"check without products",
         {"check", "--prekey", "prekey.json", "--print-format", "absent.txt"},
         1,
         "checkReport",
         false},
        {"status", {"status", "--ips", "mixed.txt"}, 1, "statusReport", false},
        {"sum", {"sum", "2", "3"}, 0, "sumResult", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "--json");
        const ToolRun run = runTool(args);
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        // Where the document is on standard output, the whole text is parsed, so a stray progress
        // line in front of it or behind it fails the case.
        expectFollowsSchema(c.onStderr ? lastDocument(run.err) : run.out, c.definition);
    }

    // resend: the job's log again, for the scale that failed.
    std::string logFile;
    // By now the directory holds logs of several jobs. Only one case deletes, so the prefix picks
    // out a single file.
    for (const auto& entry : fs::directory_iterator("log_files")) {
        if (entry.path().filename().string().rfind("delete_plu_log_", 0) == 0) {
            logFile = entry.path().string();
        }
    }
    // The faults are still in place, so the resend fails again with 1; what is checked is that its
    // report keeps the same form. The deleted number has to be given again, because the log does
    // not record it.
    const ToolRun resent = runTool({"--json", "resend", logFile, "--plu", "5"});
    EXPECT_EQ(resent.status, 1) << resent.out << resent.err;
    expectFollowsSchema(resent.out, "jobReport");
}

// The work directory is where log_files/ goes (created when missing), taken
// from where the tool was started; input paths mean what they mean there, as
// if the tool had been started in it, and reach the job log in full.
TEST_F(ToolTest, RelativeInputsResolveAgainstTheWorkDirectory) {
    fs::create_directories("shop/lists");
    writeFile("shop/lists/scales.txt", first_ + "\n");
    // Here the general options stand after the subcommand, while other tests put them before it;
    // both orders must work. shop/log_files does not exist yet, so the tool has to create it.
    const ToolRun run =
        runTool({"delete-plu", "--workdir", "shop", "--json", "--ips", "lists/scales.txt", "9"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(fs::is_directory("shop/log_files"));
    const Json::Value report = parseJson(run.out);
    // The report gives the log's bare file name, so the reader has to add the work directory's
    // log_files itself.
    const Json::Value log = parseJson(readFile("shop/log_files/" + report["log"].asString()));
    EXPECT_EQ(log["ip_file_path"].asString(), dir_.path() + "/shop/lists/scales.txt");
    EXPECT_EQ(sim_.state(first_).deletedPlus, std::vector<std::string>{"9"});
}

// A job of the same export in the same second appends to the same file; the
// tool reports what its own job appended, or that it appended nothing.
TEST_F(ToolTest, ReadsOnlyWhatItsOwnJobAppended) {
    // A complete and valid log with another outcome. A tool that read the file as a whole, or took
    // its first document, would report File Error for a job that succeeded.
    const std::string earlier =
        "{\n   \"status_code\" : -1002,\n   \"status_message\" : \"File Error\"\n}\n";
    const std::time_t now = std::time(nullptr);
    // The second in which the tool will start is not known beforehand, so a file is prepared for
    // each of the next ten. Whichever one the job picks then already has content in front of what
    // it appends.
    for (std::time_t t = now; t < now + 10; ++t) {
        writeFile("log_files/delete_plu_log_" + localTimestamp(t) + ".json", earlier);
        writeFile("log_files/prekey_log_" + localTimestamp(t) + ".json", earlier);
    }
    const ToolRun deleted = runTool({"delete-plu", "--ips", "scales.txt", "1"});
    EXPECT_EQ(deleted.status, 0) << deleted.out << deleted.err;
    EXPECT_THAT(deleted.out, HasSubstr("outcome: OK"));

    writeFile("prekey.json", "[1]");  // ends the job before its log
    const ToolRun ended = runTool({"send-prekey", "--ips", "scales.txt", "prekey.json"});
    // The prepared file does contain a document, but not this job's. Reporting it would give
    // status 2; the right answer is 3, the status for a job without a log.
    EXPECT_EQ(ended.status, 3) << ended.out << ended.err;
    EXPECT_THAT(ended.err, HasSubstr("the job wrote no log"));
    EXPECT_THAT(ended.out, Not(HasSubstr("outcome:")));
}

TEST_F(ToolTest, JobThatEndsEarlyExitsThree) {
    // Removing the directory first shows that the tool creates it before the job starts, even for
    // a job that then writes nothing into it.
    fs::remove_all("log_files");
    writeFile("prekey.json", "{\"mapping\":{\"a\":1}}");  // an object where an array belongs
    const ToolRun run = runTool({"send-prekey", "--ips", "scales.txt", "prekey.json"});
    EXPECT_EQ(run.status, 3) << run.out << run.err;
    EXPECT_TRUE(fs::is_directory("log_files"));
    EXPECT_THAT(run.err, HasSubstr("the job wrote no log"));
    // The mapping is read before any connection is made, so a mapping that ends the job leaves the
    // scales untouched.
    EXPECT_EQ(sim_.state(first_).connections, 0);
}

// `check` names each problem by file, key and position, and its exit status
// says whether a send would be attempted; it never connects.
TEST_F(ToolTest, CheckNamesEachProblemWithFileKeyAndPosition) {
    struct Case {
        const char* name;
        const char* file;
        // Null means that the file is removed instead of written.
        const char* content;
        const char* expected;
        // Errors give 1 and warnings alone give 0: a send would still go ahead with a duplicate
        // PLU or a line that is no address.
        int status;
    };
    const Case cases[] = {
        {"syntax error", "dll_config_files/product_mapping.json", "{\n  \"mapping\": [ {}\n",
         "dll_config_files/product_mapping.json:3:1: error: JSON syntax: ", 1},
        {"wrong type", "dll_config_files/product_mapping_select.json",
         "{\n  \"mapping_select_type\": \"one\"\n}\n",
         "dll_config_files/product_mapping_select.json:2:26: error: \"mapping_select_type\": "
         "must be a whole number, is a text",
         1},
        {"element of the wrong type", "dll_config_files/product_mapping.json",
         "{\"mapping\": [{\"target_field_name\": \"PLU\", \"source_index\": {\"a\": 1}}]}",
         "dll_config_files/product_mapping.json:1:59: error: \"mapping[0].source_index\": must be "
         "a text (or a number), is an object",
         1},
        {"too few fields", "dll_config_files/product_format_config.csv", "key,type\nPLU,Integer\n",
         "dll_config_files/product_format_config.csv: error: lists 1 fields, at least 20", 1},
        {"missing file", "dll_config_files/product_format_config.csv", nullptr,
         "dll_config_files/product_format_config.csv: error: cannot be opened (File Error)", 1},
        {"column past the source", "products.csv", "1,200001,Beef\n2,200002,Lamb\n",
         "dll_config_files/product_mapping.json: warning: \"mapping[3].source_index\": column 3 is "
         "past the product file's 3 columns",
         0},
        {"duplicate PLU", "products.csv", "PLU,Code\n7,1\n7,2\n8,3\n",
         "products.csv: warning: \"PLU\": PLU 7 appears 2 times", 0},
        {"not an address", "scales.txt", "127.0.0.2\nscale-two\n\n",
         "scales.txt:2: warning: \"scale-two\" is no address", 0},
        {"no product file", "products.csv", nullptr, "products.csv: error: cannot be opened", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case damages one file, so the configuration, the product file and the address list
        // are all put back first. Without that, the damage of one case would add problems to the
        // next.
        fs::remove_all("dll_config_files");
        fs::create_directory("dll_config_files");
        test::copyExampleConfig();
        writeFile("products.csv", readFile(examplePath("products.csv")));
        writeIps({first_});
        if (c.content == nullptr) {
            fs::remove(c.file);
        } else {
            writeFile(c.file, c.content);
        }
        const ToolRun run = runTool({"check", "--ips", "scales.txt", "products.csv"});
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        EXPECT_THAT(run.out, HasSubstr(c.expected));
        // Checking must leave no trace: a table file written here would change what a later
        // merging job sends.
        EXPECT_FALSE(fs::exists("dll_config_files/product_refer.csv"));
    }
    EXPECT_EQ(sim_.state(first_).connections, 0);
}

// A frame of raw records (FF F0, length, records each ending in 02, FF EE),
// as the simulator received it.
bool isDataFrame(const sim::Bytes& frame) {
    // Six bytes is the smallest frame: two to open, two for the length, two to close. The test
    // keeps out the other frames of a send, such as header and end frames, which begin
    // differently.
    return frame.size() >= 6 && frame[0] == 0xFF && frame[1] == 0xF0;
}

// The records of a send as the simulator received them, in order.
std::vector<std::string> receivedRecords(const sim::ScaleState& state) {
    std::vector<std::string> received;
    for (const sim::Bytes& frame : state.frames) {
        if (!isDataFrame(frame)) continue;
        // Starts empty for each frame, so a record is not joined across two frames; bytes without
        // an ending 02 are dropped.
        std::string record;
        // Skips the four leading bytes and stops before the two closing ones. FF F0, two length
        // bytes, A 02 B 02, FF EE has ten bytes, so positions 4 to 7 are read and give "A" and
        // "B". Adding 2 on the left avoids size() - 2, which would wrap around for a very short
        // frame.
        for (std::size_t i = 4; i + 2 < frame.size(); ++i) {
            if (frame[i] == 0x02) {
                received.push_back(record);
                record.clear();
            } else {
                record += static_cast<char>(frame[i]);
            }
        }
    }
    return received;
}

TEST_F(ToolTest, CheckShowsTheRecordsAndFramesOfASend) {
    test::copyExampleConfig();
    // --show limits the listed records but not the counts: the report still says 36 records and
    // lists two.
    const ToolRun run = runTool({"--json", "check", examplePath("products.csv"), "--show", "2"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    const Json::Value report = parseJson(run.out);
    EXPECT_TRUE(report["sendable"].asBool());
    EXPECT_EQ(report["record_count"].asInt(), 36);
    EXPECT_EQ(report["json_messages"].asInt(), 36);
    ASSERT_EQ(report["records"].size(), 2u);
    EXPECT_EQ(report["records"][0].asString().rfind("1,200001,Beef Rump Steak,", 0), 0u);

    // The frame count is what a send then puts on the wire.
    writeIps({first_});
    const ToolRun sent = runTool({"send-plu", "--ips", "scales.txt", examplePath("products.csv")});
    EXPECT_EQ(sent.status, 0) << sent.out << sent.err;
    const sim::ScaleState state = sim_.state(first_);
    // Counts data frames only, as the report's number does; the job's other frames would make the
    // comparison fail.
    EXPECT_EQ(report["raw_data_frames"].asInt(),
              std::count_if(state.frames.begin(), state.frames.end(), isDataFrame));
}

// `check` shows the order and the frame count of the job itself: records
// with equal numbers (more than a small sort keeps in place) stay in the
// order the job keeps them, which is what the scale receives.
TEST_F(ToolTest, CheckShowsTheJobsOwnOrderForEqualNumbers) {
    test::copyExampleConfig();
    std::istringstream example(readFile(examplePath("products.csv")));
    std::string line;
    // The first line is copied as it stands; only the lines after it get new numbers.
    std::getline(example, line);
    std::string products = line + "\n";
    for (int i = 0; std::getline(example, line); ++i) {
        // Replaces the text before the first comma by 1, 2, 3, 1, 2, 3 and so on. About a dozen
        // records then share each number while the rest of each line stays different, so a change
        // of order among equals shows up in the comparison.
        products += std::to_string(i % 3 + 1) + line.substr(line.find(',')) + "\n";
    }
    writeFile("products.csv", products);
    // 100 is more than the records there are, so the list is complete and can be compared with all
    // that the scale receives.
    const ToolRun run = runTool({"--json", "check", "products.csv", "--show", "100"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    const Json::Value report = parseJson(run.out);
    std::vector<std::string> shown;
    for (const Json::Value& record : report["records"]) shown.push_back(record.asString());
    // Makes sure that there really are enough equal numbers; with a handful of records, a sort
    // that does not keep the order of equals could pass by luck.
    ASSERT_GT(shown.size(), 30u);

    writeIps({first_});
    const ToolRun sent = runTool({"send-plu", "--ips", "scales.txt", "products.csv"});
    EXPECT_EQ(sent.status, 0) << sent.out << sent.err;
    const sim::ScaleState state = sim_.state(first_);
    EXPECT_EQ(shown, receivedRecords(state));
    EXPECT_EQ(report["raw_data_frames"].asInt(),
              std::count_if(state.frames.begin(), state.frames.end(), isDataFrame));
}

// The duplicates come from the job's own sort, or, for a merge, from the
// numbers sorted alone: the same warnings either way.
TEST_F(ToolTest, CheckFindsDuplicatesWhetherTheJobSortsOrMerges) {
    for (const bool merge : {false, true}) {
        SCOPED_TRACE(merge ? "merge" : "sort");
        test::copyExampleConfig();
        if (merge) {
            std::string mapping = readFile("dll_config_files/product_mapping.json");
            const std::string off = "\"import_file_merge\": false";
            // If the example no longer contained this text, find would give npos and replace would
            // throw, so the merge case cannot quietly run as a second sort case.
            mapping.replace(mapping.find(off), off.size(), "\"import_file_merge\": true");
            writeFile("dll_config_files/product_mapping.json", mapping);
        }
        // The numbers are out of order and the 9 comes first, so that the order of the warnings
        // can be told from the order of the file.
        writeFile("products.csv", "PLU,Code\n9,1\n7,1\n9,2\n8,3\n7,2\n9,3\n");
        const ToolRun run = runTool({"check", "products.csv"});
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        const std::size_t seven = run.out.find("PLU 7 appears 2 times");
        const std::size_t nine = run.out.find("PLU 9 appears 3 times");
        // Both must be fatal and come before the comparison: npos is the largest value, so a
        // missing warning for 9 would pass as "later than 7".
        ASSERT_NE(seven, std::string::npos) << run.out;
        ASSERT_NE(nine, std::string::npos) << run.out;
        // The warnings come in ascending order of the number, not in the order of first
        // appearance.
        EXPECT_LT(seven, nine);
        EXPECT_EQ(run.out.find("PLU 8 appears"), std::string::npos);
    }
}

// In merge mode `check` shows what the merging job sends (the merged table,
// or only the new records after a small update to a large table) and leaves
// the table as it was.
TEST_F(ToolTest, CheckShowsWhatAMergeSends) {
    // `stored` is the number of records already in the table. With 10 the whole merged table is
    // sent; with 800 the update is small against the table and only the new records go out.
    struct Case {
        const char* name;
        int stored;
        bool onlyNew;
    };
    const Case cases[] = {{"merged table sent", 10, false}, {"only the new records", 800, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::copyExampleConfig();
        std::string mapping = readFile("dll_config_files/product_mapping.json");
        const std::string off = "\"import_file_merge\": false";
        mapping.replace(mapping.find(off), off.size(), "\"import_file_merge\": true");
        writeFile("dll_config_files/product_mapping.json", mapping);
        // The table's records: the converted examples, under numbers of their own.
        fs::remove("dll_config_files/product_refer.csv");
        // Run while no table exists, so the list contains the converted examples and nothing
        // merged in.
        const ToolRun converted =
            runTool({"--json", "check", examplePath("products.csv"), "--show", "100"});
        const Json::Value examples = parseJson(converted.out)["records"];
        ASSERT_GT(examples.size(), 0u) << converted.out << converted.err;
        std::string table;
        for (int i = 0; i < c.stored; ++i) {
            // Goes round the examples as often as needed and gives each copy a number from 1000
            // upwards. The first becomes "1000,200001,Beef Rump Steak," and so on, already in the
            // form a converted record has, as the table expects.
            const std::string record = examples[i % examples.size()].asString();
            table += std::to_string(1000 + i) + record.substr(record.find(',')) + "\n";
        }
        writeFile("dll_config_files/product_refer.csv", table);

        // 2000 is above the most that can come, 800 stored and 36 new. The check runs before the
        // send, so both start from the table written above.
        const ToolRun run =
            runTool({"--json", "check", examplePath("products.csv"), "--show", "2000"});
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(readFile("dll_config_files/product_refer.csv"), table);
        const Json::Value report = parseJson(run.out);
        std::vector<std::string> shown;
        for (const Json::Value& record : report["records"]) shown.push_back(record.asString());
        // With 10 stored records that is 36 + 10 = 46; with 800 it is the 36 new ones alone.
        EXPECT_EQ(shown.size(), c.onlyNew ? examples.size() : examples.size() + c.stored);

        // Takes away what the scale received in the case before; otherwise its records would stand
        // in front of this send's.
        sim_.clear(first_);
        writeIps({first_});
        const ToolRun sent =
            runTool({"send-plu", "--ips", "scales.txt", examplePath("products.csv")});
        EXPECT_EQ(sent.status, 0) << sent.out << sent.err;
        EXPECT_EQ(shown, receivedRecords(sim_.state(first_)));
    }
}

TEST_F(ToolTest, StatusReportsEachScale) {
    sim::ScaleOptions refusing;
    refusing.faults.refuseConnections = true;
    const std::string refused = sim_.addScale(refusing);
    // The unusable lines stand in the middle, so the test also shows that the list goes on after
    // them and that each answer keeps its line's position.
    writeFile("scales.txt", first_ + "\n" + refused + "\nscale-3\n\n" + second_ + "\n");
    const ToolRun run = runTool({"--json", "status", "--ips", "scales.txt"});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    const Json::Value report = parseJson(run.out);
    // Five, because the empty line is reported as well. A fatal check, since the states below are
    // looked up by position.
    ASSERT_EQ(report.size(), 5u) << run.out;
    const char* const states[] = {"accepts connections", "refused", "not an address",
                                  "not an address", "accepts connections"};
    for (Json::ArrayIndex i = 0; i < report.size(); ++i) {
        EXPECT_EQ(report[i]["state"].asString(), states[i]) << i;
    }
    EXPECT_EQ(report[0]["ip_address"].asString(), first_);
    // A time is given only where a connection was made. A refused one has null, not 0, which would
    // read as very fast.
    EXPECT_TRUE(report[0]["connect_ms"].isIntegral());
    EXPECT_TRUE(report[1]["connect_ms"].isNull());

    // A single bad entry makes the status 1, so the list is cut down to the two working scales to
    // see the 0.
    writeIps({first_, second_});
    const ToolRun healthy = runTool({"status", "--ips", "scales.txt"});
    EXPECT_EQ(healthy.status, 0) << healthy.out << healthy.err;
    EXPECT_THAT(healthy.out, HasSubstr(second_));
    EXPECT_THAT(healthy.out, HasSubstr("accepts connections"));
    // Connected and closed, nothing sent.
    EXPECT_TRUE(sim_.state(first_).frames.empty());
    // status answers a list that does not exist with 2, unlike delete-plu, which gives 66 for the
    // same mistake.
    EXPECT_EQ(runTool({"status", "--ips", "absent.txt"}).status, 2);
}

// A scale that accepts and never answers passes the only test that sends
// nothing: the tool says what it measured and why it cannot say more.
TEST_F(ToolTest, StatusSaysWhatItMeasured) {
    sim::ScaleOptions mute;
    // The connection is accepted and no message is answered after that, so a status that claimed
    // more than "accepts connections" would be wrong for this scale.
    mute.faults.silent = true;
    writeIps({sim_.addScale(mute)});
    const ToolRun run = runTool({"status", "--ips", "scales.txt"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_THAT(run.out, HasSubstr("accepts connections"));
    EXPECT_THAT(run.out, HasSubstr("Whether the scale answers is not checked"));
    EXPECT_THAT(run.out, HasSubstr("nothing is sent"));
    EXPECT_THAT(run.out, Not(HasSubstr("reachable")));
}

TEST_F(ToolTest, ResendServesOnlyTheScalesThatFailed) {
    test::copyExampleConfig();
    writeFile("products.csv", readFile(examplePath("products.csv")));
    sim::Faults naks;
    // The second scale rejects a frame in the middle of the send, so it may already have part of
    // the products when the job gives up on it.
    naks.nakAtFrame = 2;
    sim_.setFaults(second_, naks);
    const ToolRun first = runTool({"--json", "send-plu", "--ips", "scales.txt", "products.csv"});
    ASSERT_EQ(first.status, 1) << first.out << first.err;
    const Json::Value log = parseJson(first.out);
    EXPECT_FALSE(log["download_status"][1]["ok"].asBool());
    std::string logFile;
    // Only one job has run so far, so the directory holds one file and the loop needs no choice.
    for (const auto& entry : fs::directory_iterator("log_files")) logFile = entry.path().string();

    // Taking away the fault lets the resend succeed. Clearing both scales makes the counts below
    // those of the resend alone.
    sim_.setFaults(second_, sim::Faults{});
    sim_.clear(first_);
    sim_.clear(second_);
    fs::create_directory("elsewhere");
    ToolRun resent;
    {
        // Changes the current directory for this block only. The log is given relative to the new
        // place, while the list and the product file must be found through the paths the log
        // recorded; names looked up in `elsewhere` would not exist.
        CurrentDirectory inElsewhere("elsewhere");
        resent = runTool({"resend", "../" + logFile});
    }
    EXPECT_EQ(resent.status, 0) << resent.out << resent.err;
    EXPECT_THAT(resent.out, HasSubstr("scale " + second_ + ": ok\n"));
    EXPECT_THAT(resent.out, Not(HasSubstr("scale " + first_)));
    // Not just missing from the summary: the scale that was served before is not even connected
    // to.
    EXPECT_EQ(sim_.state(first_).connections, 0);
    // The resend sends the complete file again and does not go on from the rejected frame.
    EXPECT_EQ(sim_.state(second_).products.size(), 36u);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator("log_files")) {
        left.push_back(entry.path().filename().string());
    }
    // The resend needs an address list of its own for the failed scales; nothing but job logs may
    // stay behind in the directory.
    for (const std::string& name : left) EXPECT_EQ(name.rfind("plu_log_", 0), 0u) << name;

    // Nothing failed: nothing to do.
    const ToolRun again = runTool({"resend", left.back() == fs::path(logFile).filename()
                                                 ? "log_files/" + left.front()
                                                 : "log_files/" + left.back()});
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_THAT(again.out, HasSubstr("nothing to resend"));
}

// The input a log records is checked before the resend, as a file named on
// the command line is.
TEST_F(ToolTest, ResendChecksTheInputItsLogRecords) {
    test::copyExampleConfig();
    // Written by hand with relative paths and with a product file that does not exist yet. No
    // scale is down here: the log's "ok" : false is all that makes the tool serve first_.
    writeFile("log_files/plu_log_20240131120000.json",
              "{\n   \"download_status\" : [ { \"ip_address\" : \"" + first_ +
                  "\", \"ok\" : false } ],\n   \"end_time\" : \"20240131120001\",\n"
                  "   \"ip_file_path\" : \"scales.txt\",\n   \"plu_file_path\" : \"gone.csv\",\n"
                  "   \"start_time\" : \"20240131120000\",\n   \"status_code\" : -1001,\n"
                  "   \"status_message\" : \"Download was not 100% successful\"\n}\n");
    const ToolRun run = runTool({"resend", "log_files/plu_log_20240131120000.json"});
    EXPECT_EQ(run.status, 66) << run.out << run.err;
    EXPECT_THAT(run.err, HasSubstr("veldra: gone.csv: no such file\n"));
    // The input must be checked before the list of failed scales is written, so a refused resend
    // leaves no helper file.
    EXPECT_FALSE(fs::exists("log_files/resend_ips_plu_log_20240131120000.txt"));
    EXPECT_EQ(sim_.state(first_).connections, 0);

    // With the file in place the same log works, which shows that the refusal came from the
    // missing file and left the log as usable as before.
    writeFile("gone.csv", readFile(examplePath("products.csv")));
    const ToolRun resent = runTool({"resend", "log_files/plu_log_20240131120000.json"});
    EXPECT_EQ(resent.status, 0) << resent.out << resent.err;
    EXPECT_EQ(sim_.state(first_).products.size(), 36u);
}

TEST_F(ToolTest, ResendSaysWhichOptionALogLacks) {
    sim::Faults naks;
    // The scale rejects the very first frame, but by the note below it still records the message
    // it refused.
    naks.nakAtFrame = 1;
    sim_.setFaults(second_, naks);
    const ToolRun deleted = runTool({"delete-plu", "--ips", "scales.txt", "31"});
    ASSERT_EQ(deleted.status, 1) << deleted.out << deleted.err;
    std::string logFile;
    for (const auto& entry : fs::directory_iterator("log_files")) logFile = entry.path().string();
    const ToolRun bare = runTool({"resend", logFile});
    // 64 is the status for wrong usage: the log does not tell which PLU was deleted, so the tool
    // asks for it and does not guess.
    EXPECT_EQ(bare.status, 64);
    EXPECT_THAT(bare.err, HasSubstr("give --plu N"));

    sim_.setFaults(second_, sim::Faults{});
    const ToolRun resent = runTool({"resend", logFile, "--plu", "31"});
    EXPECT_EQ(resent.status, 0) << resent.out << resent.err;
    // The refusing scale took the first message too; the other only the first.
    EXPECT_EQ(sim_.state(first_).deletedPlus, std::vector<std::string>{"31"});
    EXPECT_EQ(sim_.state(second_).deletedPlus, (std::vector<std::string>{"31", "31"}));
}

// The library's lines leave as they are printed even through a pipe: the
// first arrives while the job still waits on a slow scale.
TEST_F(ToolTest, LibraryLinesArriveThroughAPipeAsPrinted) {
    sim::Faults slow;
    // Keeps the job waiting a second and a half for its first acknowledgement, long enough to see
    // a line arrive while it still runs.
    slow.ackDelayMs = 1500;
    sim_.setFaults(first_, slow);
    writeIps({first_});
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid =
        spawnWritingTo(fds, {VELDRA_TOOL_PATH, "delete-plu", "--ips", "scales.txt", "4"});
    ASSERT_NE(pid, 0);
    // The child has its own copy. If this one stayed open, read would not return 0 after the
    // tool's end and the loop would run on to its deadline.
    close(fds[1]);
    std::string seen;
    bool runningWhenSeen = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd polled{fds[0], POLLIN, 0};
        // Wakes up ten times a second even without output, so that the deadline is looked at; a
        // plain read could block past it.
        if (poll(&polled, 1, 100) <= 0) continue;
        char chunk[512];
        const ssize_t got = read(fds[0], chunk, sizeof chunk);
        if (got <= 0) break;
        seen.append(chunk, static_cast<std::size_t>(got));
        // Searched in everything received so far, because a line may arrive split over two reads.
        if (!runningWhenSeen && seen.find("2 Start deleting data\n") != std::string::npos) {
            int status = 0;
            // With WNOHANG, waitpid returns 0 while the child is still running. If it had already
            // ended, this call would reap it and the waitStatus below would give -1, so a line
            // that comes too late fails the test in two places.
            runningWhenSeen = waitpid(pid, &status, WNOHANG) == 0;
        }
    }
    close(fds[0]);
    EXPECT_EQ(waitStatus(pid), 0);
    EXPECT_TRUE(runningWhenSeen) << seen;
}

TEST_F(ToolTest, TransactionsWritesTheAnswerByteForByte) {
    sim::ScaleOptions options;
    options.transactionRecords = {"{\"SerialNumber\":1}"};
    writeIps({sim_.addScale(options)});
    const ToolRun run =
        runTool({"transactions", "--ips", "scales.txt", "--from", "a", "--to", "b"});
    EXPECT_EQ(run.status, 0) << run.err;
    // Must be fatal, as back() below is not allowed on an empty string.
    ASSERT_FALSE(run.out.empty());
    // What the library returned, nothing added: its answer has no line end.
    EXPECT_EQ(run.out.find('\n'), std::string::npos) << run.out;
    // The answer may be an array or a single object. Whichever it is, its closing bracket has to
    // be the last byte, so nothing was added after it.
    EXPECT_EQ(run.out.back(), run.out.find("]") != std::string::npos ? ']' : '}');
}

// The tool on a pseudo-terminal, as a person sees it.
struct TerminalRun {
    // Also stays -1 when no pseudo-terminal could be opened, not only when the tool did not start.
    int status = -1;
    std::string screen;  // standard output and standard error as they arrived
};

TerminalRun runOnTerminal(std::vector<std::string> args, const char* locale,
                          const char* term = "xterm") {
    args.insert(args.begin(), VELDRA_TOOL_PATH);
    TerminalRun run;
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both streams go to one terminal, so the screen text has them in the order they were written.
    // Standard input is left as the test has it.
    posix_spawn_file_actions_adddup2(&actions, slave, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, slave, STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, master);
    // These two variables are the tool's whole environment. The locale and terminal type of
    // whoever runs the tests therefore cannot change the outcome. The strings must stay alive
    // until the spawn, since envp points into them.
    std::vector<std::string> env = {std::string("LC_ALL=") + locale, std::string("TERM=") + term};
    std::vector<char*> envp = argvFor(env);
    std::vector<char*> argv = argvFor(args);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // As with a pipe, the test must let go of the tool's side. With it open here, the read below
    // would not fail after the tool's end and each run would last until the deadline.
    close(slave);
    if (spawned != 0) {
        close(master);
        return run;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd polled{master, POLLIN, 0};
        if (poll(&polled, 1, 100) <= 0) continue;
        char chunk[4096];
        const ssize_t got = read(master, chunk, sizeof chunk);
        if (got <= 0) break;  // EIO once the tool has closed the terminal
        run.screen.append(chunk, static_cast<std::size_t>(got));
    }
    // Closed before the wait: a tool still writing after the deadline then gets an error, whereas
    // a full terminal buffer that nobody empties would block it and the wait with it.
    close(master);
    run.status = waitStatus(pid);
    return run;
}

// "目录已创建: " (directory created), as the library prints it in GBK.
const char* const kDirectoryCreatedGbk = "\xC4\xBF\xC2\xBC\xD2\xD1\xB4\xB4\xBD\xA8: ";
// The same five characters take three bytes each here and two in GBK, so neither byte string can
// be found inside the other and a match tells which encoding arrived.
const char* const kDirectoryCreatedUtf8 =
    "\xE7\x9B\xAE\xE5\xBD\x95\xE5\xB7\xB2\xE5\x88\x9B\xE5\xBB\xBA: ";

TEST_F(ToolTest, GbkTextsBecomeUtf8OnAUtf8TerminalOnly) {
    struct Case {
        const char* name;
        bool onTerminal;
        bool raw;
        const char* locale;
        const char* expected;
    };
    // Conversion needs a terminal, a UTF-8 locale and no --raw, all three at once. Each case after
    // the first takes away one of them and expects the library's bytes unchanged.
    const Case cases[] = {
        {"UTF-8 terminal", true, false, "C.UTF-8", kDirectoryCreatedUtf8},
        {"--raw", true, true, "C.UTF-8", kDirectoryCreatedGbk},
        {"other terminal", true, false, "C", kDirectoryCreatedGbk},
        {"not a terminal", false, false, "C.UTF-8", kDirectoryCreatedGbk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The library prints this line when it creates the directory, so it has to be gone before
        // each case.
        fs::remove_all("report_data");
        std::vector<std::string> args = {"recycle-report", "--ips", "scales.txt", "--from", "a",
                                         "--to",           "b"};
        if (c.raw) args.insert(args.begin(), "--raw");
        std::string shown;
        if (c.onTerminal) {
            const TerminalRun run = runOnTerminal(args, c.locale);
            EXPECT_EQ(run.status, 0) << run.screen;
            shown = run.screen;
        } else {
            const ToolRun run = runTool(args);
            EXPECT_EQ(run.status, 0) << run.err;
            shown = run.out;
        }
        EXPECT_THAT(shown, HasSubstr(c.expected));
    }
}

TEST_F(ToolTest, ProgressLinesOnATerminalOnly) {
    test::copyExampleConfig();
    writeFile("products.csv", readFile(examplePath("products.csv")));
    const TerminalRun run =
        runOnTerminal({"send-plu", "--ips", "scales.txt", "products.csv"}, "C.UTF-8");
    EXPECT_EQ(run.status, 0) << run.screen;
    EXPECT_THAT(run.screen, HasSubstr(first_));
    // The example products go out in four frames for each scale, so the last state of a line is
    // 4/4 at 100%.
    EXPECT_THAT(run.screen, testing::ContainsRegex(" 4/4 +frames 100%"));
    EXPECT_THAT(run.screen, HasSubstr("\x1b["));  // redrawn in place

    // The same job without a terminal: a log file or a script must get neither progress lines nor
    // escape sequences, on either stream.
    const ToolRun piped = runTool({"send-plu", "--ips", "scales.txt", "products.csv"});
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_THAT(piped.out + piped.err, Not(HasSubstr("frames")));
    EXPECT_THAT(piped.out + piped.err, Not(HasSubstr("\x1b[")));
}

// On a terminal a failed scale's line says why and where; off a terminal the
// summary stays as scripts read it.
TEST_F(ToolTest, FailedScaleSaysWhyOnATerminal) {
    test::copyExampleConfig();
    writeFile("products.csv", readFile(examplePath("products.csv")));
    sim::ScaleOptions rejecting;
    // Frame 2 is chosen so that the position in the message can be told from a default of 0 or 1.
    rejecting.faults.nakAtFrame = 2;
    const std::string rejected = sim_.addScale(rejecting);
    writeIps({first_, rejected});

    const TerminalRun run =
        runOnTerminal({"send-plu", "--ips", "scales.txt", "products.csv"}, "C.UTF-8");
    EXPECT_EQ(run.status, 1) << run.screen;
    EXPECT_THAT(run.screen, HasSubstr("scale " + rejected + ": rejected at frame 2"));
    EXPECT_THAT(run.screen, HasSubstr("scale " + first_ + ": ok"));

    // The same failure through a file keeps the short fixed wording, which scripts may compare as
    // a whole line.
    const ToolRun piped = runTool({"send-plu", "--ips", "scales.txt", "products.csv"});
    EXPECT_EQ(piped.status, 1) << piped.err;
    EXPECT_THAT(piped.out, HasSubstr("scale " + rejected + ": failed\n"));
}

// A terminal that cannot move the cursor gets each scale's line as plain
// lines: when it starts and when it ends, no cursor sequences.
TEST_F(ToolTest, ProgressLinesArePlainWhereTheCursorCannotMove) {
    test::copyExampleConfig();
    writeFile("products.csv", readFile(examplePath("products.csv")));
    // "dumb" is the terminal type for one that cannot position its cursor. The output still is a
    // terminal, so progress is shown, but each state needs a line of its own.
    const TerminalRun run =
        runOnTerminal({"send-plu", "--ips", "scales.txt", "products.csv"}, "C.UTF-8", "dumb");
    EXPECT_EQ(run.status, 0) << run.screen;
    EXPECT_THAT(run.screen, Not(HasSubstr("\x1b[")));
    for (const std::string& scale : {first_, second_}) {
        // Both lines are wanted for each scale: one at 0/4 when it starts and one at 4/4 when it
        // ends.
        EXPECT_THAT(run.screen, testing::ContainsRegex(scale + " +0/4 +frames +0%"));
        EXPECT_THAT(run.screen, testing::ContainsRegex(scale + " +4/4 +frames 100%"));
    }
}

TEST_F(ToolTest, FailedJobNamesTheFileItCouldNotRead) {
    test::copyExampleConfig();
    // This file is not named on the command line, so its absence is found by the job itself. That
    // gives the job's File Error, status 2, and not the 66 for a missing argument; the message has
    // the full path because the user never typed one.
    fs::remove("dll_config_files/product_format_config.csv");
    const ToolRun run = runTool({"send-plu", "--ips", "scales.txt", examplePath("products.csv")});
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    EXPECT_THAT(run.err, HasSubstr("veldra: cannot read " + dir_.path() +
                                   "/dll_config_files/product_format_config.csv: no such file"));
}

// A file named on the command line is checked before the job: named as
// given, exit 66, and nothing created or contacted. "-" is refused, never
// read as a file of that name.
TEST_F(ToolTest, InputsNamedOnTheCommandLineAreCheckedFirst) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    fs::create_directory("folder");
    const Case cases[] = {
        {"missing product file",
         {"send-plu", "--ips", "scales.txt", "missing.csv"},
         66,
         "veldra: missing.csv: no such file\n"},
        {"missing IP list",
         {"delete-plu", "--ips", "absent.txt", "1"},
         66,
         "veldra: absent.txt: no such file\n"},
        {"directory as mapping file",
         {"send-prekey", "--ips", "scales.txt", "folder"},
         66,
         "veldra: folder: is a directory\n"},
        {"standard input as product file",
         {"send-plu-json", "--ips", "scales.txt", "-"},
         64,
         "not as standard input"},
        {"standard input as IP list", {"status", "--ips", "-"}, 64, "not as standard input"},
        {"standard input to check", {"check", "-"}, 64, "not as standard input"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removed so that the check below can tell that the refused command did not create it. The
        // configuration is copied so that the named input is the only thing wrong.
        fs::remove_all("log_files");
        test::copyExampleConfig();
        const ToolRun run = runTool(c.args);
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        EXPECT_THAT(run.err, HasSubstr(c.message));
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(fs::exists("log_files"));
        EXPECT_FALSE(fs::exists("missing.csv"));
        // A tool that took "-" for an output or input name could leave a file called "-" behind.
        EXPECT_FALSE(fs::exists("-"));
        EXPECT_FALSE(fs::exists("dll_config_files/product_refer.csv"));
    }
    EXPECT_EQ(sim_.state(first_).connections, 0);
    EXPECT_EQ(sim_.state(second_).connections, 0);

    // "./-" is a file of that name, when there is one.
    writeFile("-", "127.0.0.1\n");
    const ToolRun named = runTool({"--json", "status", "--ips", "./-", "--timeout-ms", "500"});
    // Nothing says whether this machine listens on that address, so only two things are checked:
    // the usage is accepted, and the address was read from the file. The 500 ms limit bounds the
    // attempt.
    EXPECT_NE(named.status, 64) << named.err;
    EXPECT_THAT(named.out, HasSubstr("\"ip_address\" : \"127.0.0.1\""));
}

// A closed standard output (`veldra ... | head -1`) fails the tool's writes
// but neither the job nor its log.
TEST_F(ToolTest, JobCompletesAndLogsWhenItsOutputPipeIsClosed) {
    test::copyExampleConfig();
    writeFile("products.csv", readFile(examplePath("products.csv")));
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid =
        spawnWritingTo(fds, {VELDRA_TOOL_PATH, "send-plu", "--ips", "scales.txt", "products.csv"});
    ASSERT_NE(pid, 0);
    // The child closed its copy of the read end when it started, so this was the last one. Writing
    // to such a pipe raises SIGPIPE, which ends a program by default; that would show below as 128
    // + 13 = 141 instead of 0.
    close(fds[0]);  // nobody reads: every write to it fails
    close(fds[1]);
    EXPECT_EQ(waitStatus(pid), 0);
    std::vector<fs::path> logs;
    for (const auto& entry : fs::directory_iterator("log_files")) logs.push_back(entry.path());
    // Exactly one log, with both scales in it, shows that the job ran to its end and not only up
    // to the first failed write.
    ASSERT_EQ(logs.size(), 1u);
    const Json::Value log = parseJson(readFile(logs.front().string()));
    EXPECT_EQ(log["status_code"].asInt(), 0);
    EXPECT_EQ(log["download_status"].size(), 2u);
    EXPECT_EQ(sim_.state(first_).products.size(), 36u);
    EXPECT_EQ(sim_.state(second_).products.size(), 36u);
}

// A file-size limit that stops the job log: the job ran and the tool says
// exactly that the log could not be written, not that the job ended early.
TEST_F(ToolTest, FileSizeLimitThatStopsTheLogIsNamed) {
    std::vector<std::string> many;
    // Twelve times two addresses make 24 entries. The list must be long enough for the log to pass
    // the limit and short enough for the console output, which goes to files under the same limit,
    // to stay below it.
    for (int i = 0; i < 12; ++i) many.insert(many.end(), {first_, second_});
    writeIps(many);  // a log of about 2000 bytes; the console output stays below 1024
    const ToolRun run =
        runTool({"delete-plu", "--ips", "scales.txt", "8"}, {"/usr/bin/prlimit", "--fsize=1024"});
    EXPECT_EQ(run.status, 3) << run.out << run.err;
    EXPECT_THAT(run.out, HasSubstr("2 Start deleting data\nOK\n"));
    EXPECT_THAT(run.err, HasSubstr("the job ran, but its log could not be written"));
    EXPECT_THAT(run.err, Not(HasSubstr("ended early")));
    EXPECT_THAT(run.err, Not(HasSubstr("veldra check")));
    for (const auto& entry : fs::directory_iterator("log_files")) {
        // Half a document would disturb the next job that appends to the file or reads it, so a
        // log that did not fit must be taken back to nothing.
        EXPECT_EQ(fs::file_size(entry.path()), 0u) << entry.path();  // no torn document
    }
    // One deletion for each time the address is listed: the limit stopped the log, not the job.
    EXPECT_EQ(sim_.state(first_).deletedPlus.size(), 12u);
}

// Relative paths need the directory the tool was started in; when it was
// removed, the tool says so instead of aborting.
TEST_F(ToolTest, RemovedCurrentDirectoryIsAMessage) {
    fs::create_directory("gone");
    // The arguments after the script become $0 and $@, so $0 is the tool's path and the rest its
    // arguments. The shell enters the directory, removes it from inside and then turns into the
    // tool through exec, so the status seen is the tool's own.
    const std::vector<std::string> inGone = {"/bin/sh", "-c",
                                             "cd gone && rmdir ../gone && exec \"$0\" \"$@\""};
    const ToolRun simulator = runTool({"sim", "--count", "1", "--duration", "1"}, inGone);
    EXPECT_EQ(simulator.status, 1) << simulator.out << simulator.err;
    EXPECT_THAT(simulator.err, HasSubstr("the current directory cannot be found"));
    // The first run removed the directory, so it is needed anew. Jobs report this situation with
    // 64, the simulator with 1.
    fs::create_directory("gone");
    const ToolRun job = runTool({"delete-plu", "--ips", "scales.txt", "1"}, inGone);
    EXPECT_EQ(job.status, 64) << job.out << job.err;
    EXPECT_THAT(job.err, HasSubstr("the current directory cannot be found"));
    EXPECT_EQ(sim_.state(first_).connections, 0);
}

TEST(ToolUsage, VersionExitsZero) {
    ScopedWorkDir dir;
    const ToolRun run = runTool({"--version"});
    EXPECT_EQ(run.status, 0);
    // MatchesRegex compares the whole output, so nothing may stand around the one line with its
    // three numbers.
    EXPECT_THAT(run.out, testing::MatchesRegex("veldra [0-9]+\\.[0-9]+\\.[0-9]+\n"));
}

TEST(ToolUsage, BadUsageExitsSixtyFour) {
    ScopedWorkDir dir;
    // None of the files named here exists, and still the status is 64 and not 66: the form of the
    // arguments is judged before any file is looked at. "12abc" tests a number with text after it,
    // and 99999999999 one too large for 32 bits.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"send-plu", "products.csv"},
        {"send-print-format", "--ips", "s.txt", "--format-no", "three", "f.txt"},
        {"send-print-format", "--ips", "s.txt", "f.txt"},
        {"delete-plu", "--ips", "s.txt", "12abc"},
        {"delete-plu", "--ips", "s.txt", "99999999999"},
        {"delete-plu", "--ips", "s.txt"},
        {"recycle-report", "--ips", "s.txt", "--from", "2024-01-01"},
        {"--workdir", "no-such-dir", "delete-plu", "--ips", "s.txt", "1"},
        {"sim", "--faults", "127.0.0.9:nak-at-frame"},
        {"sim", "--faults", "wobble"},
        {"sim", "--duration", "0"},
    };
    for (const auto& args : cases) {
        std::string joined;
        for (const std::string& arg : args) joined += arg + " ";
        SCOPED_TRACE(joined);
        const ToolRun run = runTool(args);
        EXPECT_EQ(run.status, 64) << run.out << run.err;
        EXPECT_FALSE(run.err.empty());
    }
    // No command got as far as a job that would log. The call throws if the directory is missing,
    // so it also relies on the work directory coming with one.
    EXPECT_TRUE(fs::is_empty("log_files"));
}

// A slip of the keyboard is named and the nearest subcommand suggested; a
// word near none gets no guess.
TEST(ToolUsage, UnknownSubcommandSuggestsTheNearest) {
    ScopedWorkDir dir;
    struct Case {
        std::vector<std::string> args;
        const char* unknown;
        const char* suggested;  // null: none
    };
    // "sned-plu" and "stauts" have two letters swapped, and "send-plu-jsn" lacks one. "delete" is
    // the start of a real name but four characters short of it, which is too far for a guess. The
    // second case puts general options first: the value after --workdir must not be taken for the
    // subcommand.
    const Case cases[] = {
        {{"sned-plu", "--ips", "s.txt", "p.csv"}, "sned-plu", "send-plu"},
        {{"--json", "--workdir", ".", "stauts", "--ips", "s.txt"}, "stauts", "status"},
        {{"send-plu-jsn"}, "send-plu-jsn", "send-plu-json"},
        {{"delete"}, "delete", nullptr},
        {{"frobnicate"}, "frobnicate", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unknown);
        const ToolRun run = runTool(c.args);
        EXPECT_EQ(run.status, 64) << run.out << run.err;
        EXPECT_THAT(run.err, HasSubstr("unknown subcommand \"" + std::string(c.unknown) + "\""));
        if (c.suggested != nullptr) {
            EXPECT_THAT(run.err, HasSubstr("did you mean \"" + std::string(c.suggested) + "\"?"));
        } else {
            EXPECT_THAT(run.err, Not(HasSubstr("did you mean")));
        }
        // The general message would be misleading here, as a subcommand was given and only its
        // spelling is unknown.
        EXPECT_THAT(run.err, Not(HasSubstr("A subcommand is required")));
    }
}

TEST(ToolUsage, EverySubcommandHasHelpWithAnExample) {
    ScopedWorkDir dir;
    // This list is kept by hand; a new subcommand is covered only once it is added here.
    for (const char* command :
         {"send-plu", "send-plu-json", "send-prekey", "send-print-format", "delete-plu",
          "recycle-report", "transactions", "sum", "sim", "check", "status", "resend"}) {
        SCOPED_TRACE(command);
        const ToolRun run = runTool({command, "--help"});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_THAT(run.out, HasSubstr("Example:\n  veldra " + std::string(command)));
    }
}

TEST(ToolUsage, SumAddsWithWrapAround) {
    ScopedWorkDir dir;
    EXPECT_EQ(runTool({"sum", "2", "3"}).out, "5\n");
    // One more than the largest 32-bit signed value wraps to the smallest, and the tool prints it
    // as a result, not as an error.
    EXPECT_EQ(runTool({"sum", "2147483647", "1"}).out, "-2147483648\n");
}

// `veldra sim` as a process: readiness line, received traffic, state on stop.
class SimProcess {
public:
    // Starts the simulator with its standard output on a pipe and returns at once, so the scales
    // may not be listening yet. Callers first wait for "ready:" through readUntil.
    explicit SimProcess(std::vector<std::string> args,
                        const std::string& program = VELDRA_TOOL_PATH) {
        args.insert(args.begin(), {program, "sim"});
        int pipeFds[2];
        // Leaves pid_ at 0 and fd_ at -1, and the destructor then has nothing to do. poll ignores
        // a negative descriptor, so readUntil just gives up at its deadline.
        if (pipe(pipeFds) != 0) return;
        pid_ = spawnWritingTo(pipeFds, std::move(args));
        // Only the child may hold the write end now; otherwise readUntil could not notice that the
        // simulator has ended.
        close(pipeFds[1]);
        fd_ = pipeFds[0];
    }
    ~SimProcess() {
        // Covers a test that leaves early at a failed ASSERT, and a simulator that ended by itself
        // but was not waited for. The pid cannot have passed to another process before it is
        // reaped, so the kill does not hit a stranger. stop() sets it to 0.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitStatus(pid_);
        }
        if (fd_ >= 0) close(fd_);
    }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // Reads until `marker` has arrived or the output ends (bounded).
    bool readUntil(const std::string& marker) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Looks at everything read since the start, so a marker that came with an earlier read is
        // found at once. Waiting for a text that already appeared therefore does not wait for a
        // second one.
        while (output_.find(marker) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            pollfd polled{fd_, POLLIN, 0};
            if (poll(&polled, 1, 200) <= 0) continue;
            char chunk[4096];
            const ssize_t got = read(fd_, chunk, sizeof chunk);
            if (got <= 0) return false;
            output_.append(chunk, static_cast<std::size_t>(got));
        }
        return true;
    }

    // The addresses of the "ready:" line.
    std::vector<std::string> addresses() const {
        const std::size_t start = output_.find("ready:");
        std::istringstream line(output_.substr(start + 6, output_.find('\n', start) - start - 6));
        std::vector<std::string> result;
        for (std::string address; line >> address;) result.push_back(address);
        return result;
    }

    // Ends the simulator by SIGTERM, which lets it print its final state first. The pid is
    // forgotten afterwards, so it can be called once and the destructor leaves the process alone.
    int stop() {
        kill(pid_, SIGTERM);
        // This character is not expected in the output, so the read goes on until the simulator
        // closes it, and the false that comes back is no error. Reading comes before waiting: a
        // simulator blocked on a full pipe would never exit.
        readUntil("\x04");  // everything up to the end of the output
        const int status = waitStatus(pid_);
        pid_ = 0;
        return status;
    }

    const std::string& output() const { return output_; }
    // The files the running process has mapped (/proc/PID/maps).
    std::string maps() const { return readFile("/proc/" + std::to_string(pid_) + "/maps"); }

private:
    pid_t pid_ = 0;
    int fd_ = -1;
    std::string output_;
};

TEST(ToolSim, ServesJobsAndPrintsWhatEachScaleHolds) {
    ScopedWorkDir dir;
    // The duration is only an upper limit: if the test process died, the simulator would end by
    // itself after a minute.
    SimProcess simulator({"--count", "2", "--duration", "60"});
    ASSERT_TRUE(simulator.readUntil("ready:")) << simulator.output();
    const std::vector<std::string> addresses = simulator.addresses();
    ASSERT_EQ(addresses.size(), 2u) << simulator.output();
    writeFile("scales.txt", addresses[0] + "\n" + addresses[1] + "\n");
    writeFile("prekey.json", "{\"mapping\":[{\"presetkey\":\"4\",\"plu_num\":\"2002\"}]}");

    const ToolRun run = runTool({"send-prekey", "--ips", "scales.txt", "prekey.json"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    // The job has its acknowledgements before the simulator's trace lines are necessarily read
    // here. Waiting for the last scale's final frame makes sure it is through before the stop.
    EXPECT_TRUE(simulator.readUntil(addresses[1] + ": frame end"));

    EXPECT_EQ(simulator.stop(), 0);
    for (const std::string& address : addresses) {
        EXPECT_THAT(simulator.output(), HasSubstr(address + ": frame header PRESETKEY 1\n"));
        EXPECT_THAT(simulator.output(), HasSubstr(address + ": message {\"url\":\"post\""));
        EXPECT_THAT(simulator.output(), HasSubstr(address + " holds 0 products, 1 preset keys"));
        EXPECT_THAT(simulator.output(), HasSubstr("  preset key 4: PLU 2002\n"));
    }
    // The reason is part of the output: a stop by signal is told apart from the end of the
    // duration, which another test checks.
    EXPECT_THAT(simulator.output(), HasSubstr("stopping (signal)\n"));
}

TEST(ToolSim, InjectsFaultsPerScale) {
    ScopedWorkDir dir;
    SimProcess simulator({"--count", "2", "--duration", "60", "--quiet"});
    ASSERT_TRUE(simulator.readUntil("ready:")) << simulator.output();
    const std::vector<std::string> plain = simulator.addresses();
    ASSERT_EQ(plain.size(), 2u);

    // Asked for once the first simulator is ready, so its addresses are taken and cannot be handed
    // out again.
    const std::string faulty = sim::unusedLoopbackAddress();
    // A fault is given as address:fault=value and applies to that address alone. A frame number of
    // 1 rejects the job's first message.
    SimProcess faultySim(
        {faulty, "--duration", "60", "--quiet", "--faults", faulty + ":nak-at-frame=1"});
    ASSERT_TRUE(faultySim.readUntil("ready:")) << faultySim.output();
    writeFile("scales.txt", plain[0] + "\n" + faulty + "\n");

    const ToolRun run = runTool({"delete-plu", "--ips", "scales.txt", "1001"});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_THAT(run.out, HasSubstr("scale " + plain[0] + ": ok\n"));
    EXPECT_THAT(run.out, HasSubstr("scale " + faulty + ": failed\n"));
}

// With --json, each scale's state on stop: one line each, as the schema
// describes.
TEST(ToolSim, JsonStateFollowsTheSchema) {
    ScopedWorkDir dir;
    SimProcess simulator({"--count", "2", "--duration", "60", "--quiet", "--json"});
    ASSERT_TRUE(simulator.readUntil("ready:")) << simulator.output();
    const std::vector<std::string> addresses = simulator.addresses();
    ASSERT_EQ(addresses.size(), 2u);
    writeFile("scales.txt", addresses[0] + "\n" + addresses[1] + "\n");
    writeFile("prekey.json", "{\"mapping\":[{\"presetkey\":\"4\",\"plu_num\":\"2002\"}]}");
    test::copyExampleConfig();
    writeFile("products.csv", readFile(std::string(VELDRA_SOURCE_DIR) + "/examples/products.csv"));
    // Three jobs fill the state with preset keys and with products in both the record and the JSON
    // form, so the schema is tried on filled lists and not only on empty ones.
    EXPECT_EQ(runTool({"send-prekey", "--ips", "scales.txt", "prekey.json"}).status, 0);
    EXPECT_EQ(runTool({"send-plu", "--ips", "scales.txt", "products.csv"}).status, 0);
    EXPECT_EQ(runTool({"send-plu-json", "--ips", "scales.txt", "products.csv"}).status, 0);
    EXPECT_EQ(simulator.stop(), 0);
    std::istringstream lines(simulator.output());
    int states = 0;
    for (std::string line; std::getline(lines, line);) {
        // The ready line and the stop messages are on the same stream and are passed over; what
        // starts with a brace has to be a complete document on one line.
        if (line.rfind("{", 0) != 0) continue;
        ++states;
        expectFollowsSchema(line, "simScaleState");
    }
    // Without this count, a simulator that printed no state at all would pass, because the loop
    // would have nothing to check.
    EXPECT_EQ(states, 2) << simulator.output();
}

TEST(ToolSim, StopsByItselfWhenTheDurationIsOver) {
    ScopedWorkDir dir;
    SimProcess simulator({"--duration", "1", "--quiet"});
    EXPECT_TRUE(simulator.readUntil("stopping (duration over)\n")) << simulator.output();
    // The state is printed after this kind of stop as well, with no signal from outside.
    EXPECT_TRUE(simulator.readUntil(" holds 0 products"));
}

// The libraries that only the live page needs: cpp-httplib and what
// Debian's build of it links (TLS, zlib, brotli).
const char* const kPageOnlyLibraries[] = {"libcpp-httplib.so", "libssl.so", "libcrypto.so",
                                          "libz.so",           "libbrotli", "veldra-sim-page.so"};

// What `veldra` maps once it runs: every subcommand starts as the same
// program, so a `sim` without --http stands for all of them.
TEST(ToolSim, MapsNoHttpOrTlsLibraryWithoutThePage) {
    ScopedWorkDir dir;
    SimProcess simulator({"--count", "1", "--duration", "60", "--quiet"});
    // Also fixes the moment: once the simulator is ready, everything it loads at the start is
    // mapped.
    ASSERT_TRUE(simulator.readUntil("ready:")) << simulator.output();
    const std::string maps = simulator.maps();
    // An empty list would satisfy each "does not contain" below. Finding a library the tool does
    // need proves that there was something to search.
    ASSERT_THAT(maps, HasSubstr("libjsoncpp.so"));  // the list is read whole
    for (const char* library : kPageOnlyLibraries) EXPECT_THAT(maps, Not(HasSubstr(library)));
    EXPECT_EQ(simulator.stop(), 0);
}

#ifdef VELDRA_SIM_HTTP
// The port of the "page http://127.0.0.1:PORT/" line.
int pagePort(const std::string& output) {
    // The leading line break ties the match to the start of a line. The page's line is never the
    // first, since the scales are listed before it.
    const std::string marker = "\npage http://127.0.0.1:";
    const std::size_t start = output.find(marker);
    // 0 cannot be a port that is listened on, so the caller can test for it.
    if (start == std::string::npos) return 0;
    // atoi stops at the slash: from "41234/" it takes 41234.
    return std::atoi(output.c_str() + start + marker.size());
}

// The page as veldra-scalesim serves it, from the module `veldra sim --http`
// loads: the same bytes, the same API on the same scales, the same refusals.
TEST(ToolSim, ServesTheLivePageFromItsModule) {
    ScopedWorkDir dir;
    // Port 0 lets the system choose a free one, so tests can run side by side; the chosen port has
    // to be read from the output.
    SimProcess simulator({"--count", "1", "--http", "0", "--duration", "60", "--quiet"});
    ASSERT_TRUE(simulator.readUntil("ready:")) << simulator.output();
    const std::string address = simulator.addresses().at(0);
    const int port = pagePort(simulator.output());
    ASSERT_GT(port, 0) << simulator.output();
    // Checks the lines as one piece, so their order counts: scales, then page, then ready. Whoever
    // waits for "ready:" can then rely on the page's address being there already.
    EXPECT_THAT(simulator.output(),
                HasSubstr("scale " + address +
                          " listening on port 2000\npage "
                          "http://127.0.0.1:" +
                          std::to_string(port) + "/\nready: " + address + "\n"));
    // The counterpart of the test above: the same libraries that must be absent without the page
    // are present with it, so their names in that list are still the right ones.
    for (const char* library : {"libcpp-httplib.so", "veldra-sim-page.so"}) {
        EXPECT_THAT(simulator.maps(), HasSubstr(library));
    }

    writeFile("scales.txt", address + "\n");
    writeFile("prekey.json", "{\"mapping\":[{\"presetkey\":\"4\",\"plu_num\":\"2002\"}]}");
    // Gives the page something to show: one preset key and the frames that carried it.
    const ToolRun job = runTool({"send-prekey", "--ips", "scales.txt", "prekey.json"});
    ASSERT_EQ(job.status, 0) << job.out << job.err;

    httplib::Client client("127.0.0.1", port);
    const auto page = client.Get("/");
    // The client returns an empty result when no answer came; dereferencing it would be an error,
    // so each request is checked by a fatal test first.
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->body,
              readFile(std::string(VELDRA_SOURCE_DIR) + "/tools/scalesim/http_page.html"));

    const auto scales = client.Get("/api/scales");
    ASSERT_TRUE(scales);
    EXPECT_EQ(parseJson(scales->body)["scales"][0]["address"].asString(), address);
    const auto scale = client.Get("/api/scale?address=" + address);
    ASSERT_TRUE(scale);
    const Json::Value summary = parseJson(scale->body);
    // Compared as a value and not as text, so spacing and the order of keys do not matter.
    EXPECT_EQ(summary["presetKeyList"], parseJson(R"([{"key":"4","plu":"2002"}])")) << scale->body;
    EXPECT_GT(summary["recentFrames"].size(), 0u) << scale->body;
    const auto products = client.Get("/api/products?address=" + address);
    ASSERT_TRUE(products);
    EXPECT_EQ(products->status, 200);

    const auto cleared = client.Post("/api/clear-frames?address=" + address);
    ASSERT_TRUE(cleared);
    EXPECT_EQ(cleared->status, 200);
    const auto after = client.Get("/api/scale?address=" + address);
    ASSERT_TRUE(after);
    // Asked anew, because the first answer is a copy from before the clearing and would still show
    // the frames.
    EXPECT_EQ(parseJson(after->body)["recentFrames"].size(), 0u) << after->body;

    // A valid address, but not one of the simulated scales: that is 404, not an empty scale.
    const auto unknown = client.Get("/api/scale?address=127.0.0.1");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);
    // The connection goes to the right place, but the request names a different host, and the page
    // answers such a request with 403.
    const auto foreign = client.Get("/api/scales", {{"Host", "example.com"}});
    ASSERT_TRUE(foreign);
    EXPECT_EQ(foreign->status, 403);
    EXPECT_EQ(simulator.stop(), 0);
}

// A program without the page's module beside it (as a copy elsewhere):
// --http fails before any scale starts, with the simulator's status for what
// it cannot start; without --http it runs as ever.
TEST(ToolSim, SaysSoWhenThePageCannotBeLoaded) {
    ScopedWorkDir dir;
    fs::create_directory("bin");
    const std::string program = fs::absolute("bin/veldra").string();
    // Copies the program alone. The module is looked for beside the program, so this copy cannot
    // find it.
    fs::copy_file(VELDRA_TOOL_PATH, program);

    const ToolRun withPage =
        runProgram({program, "sim", "--count", "1", "--http", "0", "--duration", "5"});
    EXPECT_EQ(withPage.status, 1);
    EXPECT_THAT(withPage.err, HasSubstr("veldra sim: cannot load the live page: "));
    EXPECT_THAT(withPage.err, HasSubstr("veldra-sim-page.so"));
    // No line about a scale may appear: a failure after the scales had started would already have
    // printed them.
    EXPECT_EQ(withPage.out, "");

    // The same copy without the option, to show that the missing module matters only to the page.
    SimProcess withoutPage({"--count", "1", "--duration", "60"}, program);
    EXPECT_TRUE(withoutPage.readUntil("ready:")) << withoutPage.output();
    EXPECT_EQ(withoutPage.stop(), 0);
}
#endif  // VELDRA_SIM_HTTP

// Reading the log back without a subprocess.
TEST(JobLogReader, TakesTheLastCompleteDocument) {
    const std::string first =
        "{\n   \"status_code\" : -1002,\n   \"status_message\" : \"File Error\"\n}\n";
    // The path in this document contains quotes and an unpaired-looking brace inside a string, so
    // a reader that only counted braces or looked for line ends would split it wrongly. The empty
    // address stands for an empty line in the list.
    const std::string second =
        "{\n   \"download_status\" : [\n      {\n         \"ip_address\" : \"127.0.0.2\",\n"
        "         \"ok\" : true\n      },\n      {\n         \"ip_address\" : \"\",\n"
        "         \"ok\" : false\n      }\n   ],\n   \"ip_file_path\" : \"a {\\\"b\\\" }\",\n"
        "   \"status_code\" : -1001,\n"
        "   \"status_message\" : \"Download was not 100% successful\"\n}\n";
    EXPECT_EQ(cli::splitDocuments(first + second).size(), 2u);

    // The third document breaks off, as after a write that was cut short. It is passed over and
    // the one before it counts, not the first.
    const auto log = cli::lastJobLog(first + second + "{\n   \"status_code\" : ");
    ASSERT_TRUE(log.has_value());
    EXPECT_EQ(log->statusCode, -1001);
    EXPECT_EQ(log->ipFilePath, "a {\"b\" }");
    ASSERT_EQ(log->scales.size(), 2u);
    EXPECT_TRUE(log->scales[0].ok);
    EXPECT_EQ(cli::summaryText(*log, "log_files/x.json"),
              "outcome: Download was not 100% successful (status_code -1001)\n"
              "scale 127.0.0.2: ok\n"
              "scale (empty line): failed\n"
              "log file: log_files/x.json\n");

    EXPECT_FALSE(cli::lastJobLog("").has_value());
    // A complete document without a status code is not taken for a job's log, so the caller hears
    // that there is none instead of getting a default code.
    EXPECT_FALSE(cli::lastJobLog("{\"status_message\":\"OK\"}").has_value());
}

TEST(JobLogReader, MapsStatusCodesToExitStatuses) {
    EXPECT_EQ(cli::exitStatusFor(0), 0);
    EXPECT_EQ(cli::exitStatusFor(-1001), 1);
    EXPECT_EQ(cli::exitStatusFor(-1002), 2);
    // A code that is neither success nor one of the two known failures counts as a failed
    // download, so an unknown code can never end in a 0.
    EXPECT_EQ(cli::exitStatusFor(7), 1);
}

}  // namespace
}  // namespace veldra
