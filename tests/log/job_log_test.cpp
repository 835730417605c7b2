/*
 * Writes job logs through scalejob and checks both places the outcome shows: the message line on
 * stdout and the JSON document under log_files. The fixture fixes the paths and the log name, so
 * expected text can be spelled out in full. A table of cases maps a status and the per-scale
 * results to the logged code and message. The remaining tests append to an existing log, remove
 * its directory, or make the write fail through a full device or a file size limit set in a child
 * process.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "job/scalejob.h"
#include "support/capture.h"
#include "support/workdir.h"
#include "text/legacy_json.h"

namespace veldra {
namespace {

using test::captureStdout;
using test::readFile;
using test::ScopedWorkDir;

class JobLogTest : public ::testing::Test {
protected:
    JobLogTest() {
        job.ipListPath = "ips.txt";
        job.dataFilePath = "plu.csv";
        job.logName = "plu_log_20240131235959.json";
    }

    std::string logText() const { return readFile("./log_files/" + job.logName); }

    // A failed parse is recorded but does not stop the test, because the fatal ASSERT macros
    // cannot be used in a function that returns a value.
    Json::Value logDocument() const {
        Json::Value document;
        EXPECT_TRUE(ClassicJsonReader().parse(logText(), document));
        return document;
    }

    // Declared before job, so it is set up first and torn down last; job relies on the relative
    // paths throughout its life.
    ScopedWorkDir dir;
    scalejob job;
};

TEST_F(JobLogTest, WritesTheStyledDocumentByteForByte) {
    std::string out = captureStdout([&] {
        job.writeJobLog(0, {{"127.0.0.2", true}, {"127.0.0.3", false}}, "20240131235959",
                        "20240201000003");
    });
    EXPECT_EQ(out, "Download was not 100% successful\n");
    // Keys come out in alphabetical order with three spaces per level, and the text ends in a
    // newline, which the test of two appended documents relies on.
    EXPECT_EQ(logText(),
              "{\n"
              "   \"download_status\" : [\n"
              "      {\n"
              "         \"ip_address\" : \"127.0.0.2\",\n"
              "         \"ok\" : true\n"
              "      },\n"
              "      {\n"
              "         \"ip_address\" : \"127.0.0.3\",\n"
              "         \"ok\" : false\n"
              "      }\n"
              "   ],\n"
              "   \"end_time\" : \"20240201000003\",\n"
              "   \"ip_file_path\" : \"ips.txt\",\n"
              "   \"plu_file_path\" : \"plu.csv\",\n"
              "   \"start_time\" : \"20240131235959\",\n"
              "   \"status_code\" : -1001,\n"
              "   \"status_message\" : \"Download was not 100% successful\"\n"
              "}\n");
}

struct OutcomeCase {
    const char* name;
    // Picks the writer, and with it the sign of an input failure: the cases expect 102 to be one
    // only for writeSetupJobLog, and -101 only for writeJobLog.
    bool setupWriter;
    int status;
    std::vector<ScaleResult> results;
    int statusCode;
    const char* message;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// OutcomeCase; a failing case is then shown by its name.
void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

class JobLogOutcomeTest : public JobLogTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(JobLogOutcomeTest, MapsStatusAndResultsToTheOutcome) {
    const OutcomeCase& c = GetParam();
    std::string out = captureStdout([&] {
        if (c.setupWriter) {
            job.writeSetupJobLog(c.status, c.results, "1", "2");
        } else {
            job.writeJobLog(c.status, c.results, "1", "2");
        }
    });
    EXPECT_EQ(out, std::string(c.message) + "\n");
    Json::Value document = logDocument();
    EXPECT_EQ(document["status_code"].asInt(), c.statusCode);
    EXPECT_EQ(document["status_message"].asString(), c.message);
    // Without results the key is left out, not written as an empty array. This has to come before
    // the indexing below, since operator[] on a non-const Json::Value adds a missing member.
    ASSERT_EQ(document.isMember("download_status"), !c.results.empty());
    for (Json::ArrayIndex i = 0; i < c.results.size(); ++i) {
        EXPECT_EQ(document["download_status"][i]["ip_address"].asString(), c.results[i].ipAddress);
        EXPECT_EQ(document["download_status"][i]["ok"].asBool(), c.results[i].ok);
    }
}

const std::vector<ScaleResult> kAllOk = {{"a", true}, {"b", true}};

// An input failure outranks the results: -104 with two good scales gives -1002, and both are still
// listed. Otherwise the results decide: all ok gives 0, while one failure or an empty list gives
// -1001. For writeJobLog the boundary lies between -100 and -101.
INSTANTIATE_TEST_SUITE_P(
    Boundaries, JobLogOutcomeTest,
    ::testing::Values(
        OutcomeCase{"AllOk", false, 0, kAllOk, 0, "OK"},
        OutcomeCase{"OneOfThreeFails",
                    false,
                    0,
                    {{"a", true}, {"b", false}, {"c", true}},
                    -1001,
                    "Download was not 100% successful"},
        OutcomeCase{"NoResults", false, 0, {}, -1001, "Download was not 100% successful"},
        OutcomeCase{"MinusHundredIsNoInputFailure", false, -100, kAllOk, 0, "OK"},
        OutcomeCase{"MinusHundredWithoutResults",
                    false,
                    -100,
                    {},
                    -1001,
                    "Download was not 100% successful"},
        OutcomeCase{"MinusHundredOneIsInputFailure", false, -101, {}, -1002, "File Error"},
        OutcomeCase{"InputFailureKeepsResults", false, -104, kAllOk, -1002, "File Error"},
        OutcomeCase{"PositiveIsNoInputFailureForJobs", false, 102, kAllOk, 0, "OK"},
        OutcomeCase{"SetupPositiveIsInputFailure", true, 102, {}, -1002, "File Error"},
        OutcomeCase{"SetupZeroUsesResults", true, 0, kAllOk, 0, "OK"},
        OutcomeCase{"SetupNegativeIsNoInputFailure", true, -101, kAllOk, 0, "OK"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(JobLogTest, EmptyDataFileIsWrittenAsEmptyString) {
    job.dataFilePath.clear();
    captureStdout([&] { job.writeSetupJobLog(102, {}, "1", "2"); });
    Json::Value document = logDocument();
    ASSERT_TRUE(document.isMember("plu_file_path"));
    EXPECT_EQ(document["plu_file_path"].asString(), "");
    EXPECT_EQ(document["ip_file_path"].asString(), "ips.txt");
}

TEST_F(JobLogTest, SecondJobOfTheSameSecondAppendsASecondDocument) {
    captureStdout([&] {
        job.writeJobLog(0, kAllOk, "1", "2");
        job.writeJobLog(-101, {}, "3", "4");
    });
    std::string text = logText();
    // Inside a document a closing brace is followed by a comma or an indented line, so this
    // matches only where two documents meet. Cutting at split + 2 leaves the brace and newline
    // with the first and starts the second at its own brace.
    std::size_t split = text.find("}\n{");
    ASSERT_NE(split, std::string::npos);
    Json::Value first, second;
    ASSERT_TRUE(ClassicJsonReader().parse(text.substr(0, split + 2), first));
    ASSERT_TRUE(ClassicJsonReader().parse(text.substr(split + 2), second));
    EXPECT_EQ(first["status_code"].asInt(), 0);
    EXPECT_EQ(second["status_code"].asInt(), -1002);
}

TEST_F(JobLogTest, MissingLogDirectoryPrintsTheFailureLineAfterTheMessage) {
    std::filesystem::remove_all("log_files");
    std::string out = captureStdout([&] { job.writeJobLog(0, kAllOk, "1", "2"); });
    // The literal is broken after \xBA because a hex escape runs on through hex digits and would
    // swallow the first letters of "can".
    EXPECT_EQ(out,
              "OK\n"
              "error\xA3\xBA"
              "can not find or create the file which named \" plu_log_20240131235959.json\n");
    EXPECT_FALSE(std::filesystem::exists("log_files"));
}

const char kFailureLine[] =
    "error\xA3\xBA"
    "can not find or create the file which named \" plu_log_20240131235959.json\n";

TEST_F(JobLogTest, FullDiskPrintsTheFailureLineInsteadOfAWrittenLog) {
    // /dev/full can be opened, but writes to it fail for lack of space, so the error appears only
    // after a successful open.
    std::filesystem::create_symlink("/dev/full", "log_files/" + job.logName);
    std::string out = captureStdout([&] { job.writeJobLog(0, kAllOk, "1", "2"); });
    EXPECT_EQ(out, std::string("OK\n") + kFailureLine);
}

// Runs `body` in a child process whose files may not grow past `limit`
// bytes, so that a write stops part-way as on a full disk; returns what the
// child printed.
std::string runWithFileSizeLimit(rlim_t limit, const std::function<void()>& body) {
    const std::string outPath = "child_stdout.txt";
    // Text still buffered here would be copied into the child by fork and printed a second time.
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        // Without this the write that passes the limit kills the child.
        signal(SIGXFSZ, SIG_IGN);
        // The limit holds for each file the child writes, its captured stdout included, so it must
        // leave room for the expected lines.
        rlimit bound{limit, limit};
        setrlimit(RLIMIT_FSIZE, &bound);
        std::FILE* out = std::freopen(outPath.c_str(), "w", stdout);
        if (out == nullptr) _exit(2);
        // A failed expectation in here would be counted in the child only, so the bodies just
        // write and the parent does the checking.
        body();
        // _exit skips destructors and exit handlers, which belong to the parent's test run, and
        // does not flush stdio either.
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return readFile(outPath);
}

TEST_F(JobLogTest, WriteStoppedPartWayLeavesTheEarlierDocumentsAlone) {
    captureStdout([&] { job.writeJobLog(0, kAllOk, "1", "2"); });
    const std::string earlier = logText();
    ASSERT_FALSE(earlier.empty());
    // Room for a little more than the earlier document: the second one
    // is cut inside its text.
    std::string out = runWithFileSizeLimit(earlier.size() + 1000, [&] {
        // Each entry takes 75 bytes, so forty need about 3000, well past the 1000 to spare.
        std::vector<ScaleResult> many(40, ScaleResult{"127.0.0.2", true});
        job.writeJobLog(0, many, "3", "4");
    });
    EXPECT_EQ(out, std::string("OK\n") + kFailureLine);
    EXPECT_EQ(logText(), earlier);
}

TEST_F(JobLogTest, WriteStoppedPartWayLeavesNoFileBehindThatWasNotThere) {
    // This document would take 324 bytes, so the limit cuts it shortly before its end.
    std::string out = runWithFileSizeLimit(300, [&] { job.writeJobLog(0, kAllOk, "1", "2"); });
    EXPECT_EQ(out, std::string("OK\n") + kFailureLine);
    EXPECT_FALSE(test::fileExists("log_files/" + job.logName));
}

}  // namespace
}  // namespace veldra
