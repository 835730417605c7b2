/*
 * Drives scalejob::writeReportCsv with JSON replies and checks the CSV table under ./report_data,
 * the console text and, for several failures, the returned flag. The paths are relative, so the
 * tests depend on the fixture's work directory. Valid replies are compared with the exact table
 * text: a header, then one line of 18 fields per record. Several failure tests plant an earlier
 * report first and compare it afterwards, together with the directory listing, so that a failed
 * store is seen to change and leave nothing. The later tests cover the order of file steps,
 * leftover temporary files and which names may be opened.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "job/scalejob.h"
#include "platform/file.h"
#include "report_test_support.h"
#include "support/file_steps.h"
#include "support/unprivileged.h"

namespace veldra {
namespace {

using test::captureConsole;
using test::Console;
using test::fileExists;
using test::kReportHeader;
using test::readFile;
using test::ScopedWorkDir;

// Members are built in declaration order and destroyed in reverse, so dir is in place before job
// is constructed and outlives it. GoogleTest makes a new fixture for each test, so no report
// carries over from one test to the next.
class ReportCsvTest : public ::testing::Test {
protected:
    // Drops the bool that writeReportCsv returns; tests that check it call the job themselves
    // inside captureConsole.
    Console write(const std::string& reply, const std::string& name = "scale.csv") {
        return captureConsole([&] { job.writeReportCsv(reply, name); });
    }
    // Reads the default name only, so a test that passes another name to write must read its file
    // itself.
    static std::string table() { return readFile("./report_data/scale.csv"); }

    ScopedWorkDir dir;
    scalejob job;
};

// Eighteen columns need 17 separators: a record with only the first column filled is its value
// plus commas(17). n must not be negative, since the cast would turn it into a huge length.
std::string commas(int n) { return std::string(static_cast<std::size_t>(n), ','); }

TEST_F(ReportCsvTest, CreatesTheDirectoryOnceAndReportsEachCall) {
    Console first = write("[]");
    EXPECT_EQ(first.out, test::kGbkDirectoryCreated + "./report_data\n" + test::kGbkWritten +
                             "./report_data/scale.csv\n");
    EXPECT_EQ(first.err, "");
    EXPECT_TRUE(std::filesystem::is_directory("report_data"));

    Console second = write("[]");
    EXPECT_EQ(second.out, test::kGbkDirectoryExists + "./report_data\n" + test::kGbkWritten +
                              "./report_data/scale.csv\n");
}

// Each value as Json::Value::asString gives it, in the SerialNumber column.
TEST_F(ReportCsvTest, WritesValuesAsTheirJsonText) {
    struct Case {
        const char* json;
        const char* text;
    };
    // 0.1 has no exact binary form, so its 17-digit text appears, while 3.0 keeps its fraction.
    // Null and the empty string both give an empty field and cannot be told apart in the table.
    const Case cases[] = {
        {R"("0001")", "0001"}, {"1500", "1500"},   {"-3", "-3"},
        {"12.5", "12.5"},      {"3.0", "3.0"},     {"0.1", "0.10000000000000001"},
        {"true", "true"},      {"false", "false"}, {"null", ""},
        {R"("")", ""},
    };
    for (const Case& c : cases) {
        // The json text is spliced in raw, so string cases bring their own quotes: "0001" keeps
        // its leading zeros because it is a JSON string, not a number.
        write(std::string(R"([{"SerialNumber":)") + c.json + "}]");
        EXPECT_EQ(table(), kReportHeader + c.text + commas(17) + "\n") << c.json;
    }
}

TEST_F(ReportCsvTest, FillsEveryColumnFromItsOwnMemberAndIgnoresOthers) {
    // Each value is the position of its column and the members come in reverse, so a column fed
    // from the wrong member breaks the 1 to 18 sequence. 99 and 98 would show up if unknown
    // members or a different letter case were accepted.
    write(R"([{"TotalPCS":18,"SaleValid":17,"PriceUnit":16,"SaleTotalPrice":15,"SalePrice":14,)"
          R"("TotalPrice":13,"UnitPrice":12,"PrintQuantity":11,"Pcs":10,"ProductCode":9,)"
          R"("PLUNumber":8,"Mode":7,"Tare":6,"Gross":5,"ScaleNumber":4,"Time":3,"Date":2,)"
          R"("SerialNumber":1,"Extra":99,"serialnumber":98}])");
    EXPECT_EQ(table(), kReportHeader + "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18\n");
}

TEST_F(ReportCsvTest, NullRecordGivesEmptyFields) {
    // The null record still takes a line, of 17 commas. Date is the second column, so the other
    // line has one comma before it and 16 after.
    write(R"([null,{"Date":"2024-01-31"}])");
    EXPECT_EQ(table(), kReportHeader + commas(17) + "\n" + "," + "2024-01-31" + commas(16) + "\n");
}

TEST_F(ReportCsvTest, TopLevelScalarGivesHeaderOnly) {
    // These replies are valid JSON without records, so unlike a parse failure they replace the
    // table and print the success line.
    for (const char* reply : {"42", R"("text")", "null"}) {
        Console console = write(reply);
        EXPECT_EQ(table(), kReportHeader) << reply;
        EXPECT_NE(console.out.find(test::kGbkWritten), std::string::npos) << reply;
    }
}

TEST_F(ReportCsvTest, SecondCallReplacesTheTable) {
    write(R"([{"SerialNumber":1},{"SerialNumber":2}])");
    write(R"([{"SerialNumber":3}])");
    EXPECT_EQ(table(), kReportHeader + "3" + commas(17) + "\n");
}

TEST_F(ReportCsvTest, InvalidReplyLeavesAnOlderFileUntouched) {
    std::filesystem::create_directory("report_data");
    test::writeFile("./report_data/scale.csv", "older table\n");
    for (const char* reply : {"", "[{", "not json"}) {
        // Starts as true, so the check below passes only if the call really returned false.
        bool stored = true;
        Console console = captureConsole([&] { stored = job.writeReportCsv(reply, "scale.csv"); });
        EXPECT_FALSE(stored) << reply;
        EXPECT_EQ(console.out, test::kGbkDirectoryExists + "./report_data\n") << reply;
        // rfind with position 0 matches only at the start, which makes it a prefix test. It is an
        // ASSERT because back() below must not run on an empty string.
        ASSERT_EQ(console.err.rfind(test::kGbkParseFailed, 0), 0u) << reply;
        // The 1 stands for the line end, so some detail must follow the fixed text.
        EXPECT_GT(console.err.size(), test::kGbkParseFailed.size() + 1) << reply;
        EXPECT_EQ(console.err.back(), '\n') << reply;
        EXPECT_EQ(table(), "older table\n") << reply;
    }
}

// A record the writer cannot read ends the write through the JSON library's
// exception: no success line, and no part of the new table anywhere; the
// earlier report of that name stays as it was.
TEST_F(ReportCsvTest, UnreadableRecordThrowsAndKeepsTheEarlierReport) {
    // All four are valid JSON whose second record is unreadable: either it is no object, or a
    // member holds an array or object that has no text form. The good first record shows that rows
    // already converted are not stored either.
    const char* replies[] = {
        R"([{"SerialNumber":1},2,{"SerialNumber":3}])",
        R"([{"SerialNumber":1},{"Gross":[1]}])",
        R"([{"SerialNumber":1},{"Tare":{"kg":1}}])",
        R"([{"SerialNumber":1},"text"])",
    };
    std::filesystem::create_directory("report_data");
    test::writeFile("./report_data/scale.csv", "earlier report\n");
    for (const char* reply : replies) {
        Console console;
        // EXPECT_THROW sits inside the captured lambda, so the exception is caught there and the
        // capture ends normally.
        console.out = test::captureStdout(
            [&] { EXPECT_THROW(job.writeReportCsv(reply, "scale.csv"), std::exception) << reply; });
        EXPECT_EQ(table(), "earlier report\n") << reply;
        EXPECT_EQ(test::directoryNames("report_data"), std::vector<std::string>{"scale.csv"});
        EXPECT_EQ(console.out.find(test::kGbkWritten), std::string::npos) << reply;
    }
}

TEST_F(ReportCsvTest, UncreatableDirectoryEndsAtTheOpen) {
    // A plain file takes the directory's name, so no path below it can be opened, and that file
    // must keep its content.
    test::writeFile("report_data", "a file in the directory's place");
    bool stored = true;
    Console console = captureConsole([&] { stored = job.writeReportCsv("[]", "scale.csv"); });
    EXPECT_FALSE(stored);
    EXPECT_EQ(console.out, test::kGbkDirectoryCreated + "./report_data\n");
    EXPECT_EQ(console.err, test::kGbkCannotOpen + "./report_data/scale.csv\n");
    EXPECT_EQ(readFile("report_data"), "a file in the directory's place");
}

// A file-size limit (EFBIG, as a full disk stops a write) takes part of the
// table: the writer says so instead of claiming success, and the earlier
// report stays whole with nothing beside it.
TEST_F(ReportCsvTest, FileSizeLimitKeepsTheEarlierReportAndIsNoSuccess) {
    std::filesystem::create_directory("report_data");
    test::writeFile("./report_data/scale.csv", "earlier report\n");
    std::string reply = "[";
    // Each record becomes "1", 17 commas and a line end, 19 bytes; 400 of them make 7600 bytes,
    // well over the 4096 limit set below.
    for (int i = 0; i < 400; ++i) reply += std::string(i ? "," : "") + R"({"SerialNumber":1})";
    reply += "]";
    const int child = test::runWithFileSizeLimit(
        4096,
        [&] {
            bool stored = true;
            Console console =
                captureConsole([&] { stored = job.writeReportCsv(reply, "scale.csv"); });
            // Results leave the child through small files and its exit code, where 0 means the
            // store was refused; the parent does the checking.
            test::writeFile("child_console.txt", console.out);
            test::writeFile("child_err.txt", console.err);
            return stored ? 1 : 0;
        },
        "child_out.txt");
    EXPECT_EQ(child, 0);
    EXPECT_EQ(readFile("child_console.txt"), test::kGbkDirectoryExists + "./report_data\n");
    EXPECT_EQ(readFile("child_err.txt"),
              "error: the report file ./report_data/scale.csv could not be written whole (a full "
              "disk, a file-size limit or an I/O error); an earlier report of that name is kept "
              "as it was\n");
    EXPECT_EQ(table(), "earlier report\n");
    EXPECT_EQ(test::directoryNames("report_data"), std::vector<std::string>{"scale.csv"});
}

// Every step of the store that can fail, failing in turn: the earlier
// report stays whole, the new file is gone, and the writer names the file.
TEST_F(ReportCsvTest, AFailingStepOfTheStoreKeepsTheEarlierReport) {
    struct Case {
        platform::FileStep step;
        const char* message;  // the start of the error line
    };
    const Case cases[] = {
        {platform::FileStep::create, "\xCE\xDE\xB7\xA8"},
        {platform::FileStep::write,
         "error: the report file ./report_data/scale.csv could not be "
         "written whole"},
        {platform::FileStep::flushFile,
         "error: the report file ./report_data/scale.csv could not "
         "be written whole"},
        {platform::FileStep::rename,
         "error: the report file ./report_data/scale.csv could not be "
         "replaced (another program may hold it open)"},
    };
    std::filesystem::create_directory("report_data");
    for (const Case& c : cases) {
        // Planted anew in each round, so every step starts from the same earlier report.
        test::writeFile("./report_data/scale.csv", "earlier report\n");
        bool stored = true;
        Console console;
        {
            // Lives only in this block, so the checks below and the next round's writeFile come
            // after it is gone.
            test::FileSteps steps;
            // Every try of a step fails: the create is tried under more
            // than one name.
            steps.failEvery(c.step);
            console = captureConsole([&] { stored = job.writeReportCsv("[]", "scale.csv"); });
        }
        const std::string name = test::stepName(c.step);
        EXPECT_FALSE(stored) << name;
        EXPECT_EQ(console.err.rfind(c.message, 0), 0u) << name << ": " << console.err;
        EXPECT_EQ(table(), "earlier report\n") << name;
        EXPECT_EQ(test::directoryNames("report_data"), std::vector<std::string>{"scale.csv"})
            << name;
    }
}

// Durable, not only whole: the new file reaches the disk before it is renamed
// over the report, and the directory after the rename.
TEST_F(ReportCsvTest, FlushesTheFileBeforeTheRenameAndTheDirectoryAfterIt) {
    test::FileSteps steps;
    write(R"([{"SerialNumber":1}])");
    EXPECT_EQ(steps.names(), (std::vector<std::string>{"create", "write", "flushFile", "rename",
                                                       "flushDirectory", "closeFile"}));
    const std::vector<test::RecordedStep> recorded = steps.steps();
    // Guards the fixed indexes below: 0 is the create, 2 the file flush, 3 the rename and 4 the
    // directory flush.
    ASSERT_EQ(recorded.size(), 6u);
    const std::string created = recorded[0].path;
    // The new file lies in the report's own directory, hence on the same file system, which a
    // replacing rename needs.
    EXPECT_EQ(created.rfind("./report_data/scale.csv.", 0), 0u) << created;
    EXPECT_NE(created, "./report_data/scale.csv");
    EXPECT_EQ(recorded[2].path, created);
    EXPECT_EQ(recorded[3].path, "./report_data/scale.csv");
    EXPECT_EQ(recorded[4].path, "./report_data");
    EXPECT_EQ(table(), kReportHeader + "1" + commas(17) + "\n");
}

// A writer killed before its rename leaves its file beside the report; the
// next report of that name removes it, but not the file of a writer that is
// still at work, nor anyone else's files.
TEST_F(ReportCsvTest, RemovesWhatAKilledWriterLeftButNotALiveWritersFile) {
    std::filesystem::create_directory("report_data");
    // Each name misses the leftover pattern in one place: another report's name, no number and
    // .tmp ending, a letter where the digits belong, or an extra letter after csv.
    const std::vector<std::string> kept = {"other.csv.1-0.tmp", "scale.csv.bak",
                                           "scale.csv.x-0.tmp", "scale.csvv.1-0.tmp"};
    for (const std::string& name : kept) test::writeFile("report_data/" + name, "kept");
    test::writeFile("report_data/scale.csv.4242-0.tmp", "left by a kill");
    test::writeFile("report_data/scale.csv.4242-7.tmp", "left by a kill");
    // Stays open across the write below; that is what sets 4243-0 apart from the two 4242 files,
    // which are removed.
    platform::NewFile live;
    ASSERT_TRUE(live.create("report_data/scale.csv.4243-0.tmp"));
    write("[]");
    std::vector<std::string> expected = kept;
    expected.push_back("scale.csv");
    expected.push_back("scale.csv.4243-0.tmp");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(test::directoryNames("report_data"), expected);
    EXPECT_EQ(table(), kReportHeader);
}

// The name is made of outside input (IP list line, host's dates); none of
// these may reach a file outside ./report_data, even where the path would
// resolve.
TEST_F(ReportCsvTest, NamesThatLeaveTheDirectoryAreNotOpened) {
    // With sub present, the paths through it would resolve, so a missing directory cannot be what
    // stops them.
    std::filesystem::create_directories("report_data/sub");
    const std::string names[] = {"../escaped.csv",
                                 "sub/../../escaped.csv",
                                 "sub/inner.csv",
                                 "..\\escaped.csv",
                                 "sub\\inner.csv",
                                 ".",
                                 ".."};
    for (const std::string& name : names) {
        Console console = write(R"([{"SerialNumber":1}])", name);
        EXPECT_EQ(console.err, test::kGbkCannotOpen + "./report_data/" + name + "\n") << name;
        EXPECT_EQ(console.out.find(test::kGbkWritten), std::string::npos) << name;
    }
    EXPECT_FALSE(fileExists("escaped.csv"));
    EXPECT_FALSE(fileExists("report_data/sub/inner.csv"));
    // Counts every entry, so a temporary file left in sub would fail the test too.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("report_data/sub"),
                            std::filesystem::directory_iterator{}),
              0);
}

TEST_F(ReportCsvTest, NameWithANulIsNotOpened) {
    // The length is explicit because a plain literal would end at the NUL: 6 characters, the NUL
    // and 15 more make 22. A C-style open would likewise stop there and create ok.csv.
    Console console = write("[]", std::string("ok.csv\0/../escaped.csv", 22));
    EXPECT_EQ(console.err.rfind(test::kGbkCannotOpen, 0), 0u) << console.err;
    EXPECT_FALSE(fileExists("report_data/ok.csv"));
    EXPECT_FALSE(fileExists("escaped.csv"));
}

TEST_F(ReportCsvTest, OrdinaryNamesWithDotsAndDashesAreWritten) {
    // Only the whole names "." and ".." are refused; dots inside a longer name, or three of them,
    // are ordinary.
    for (const char* name : {"127.0.0.1-20240101-20240131.csv", "...", ".hidden", "a..b"}) {
        write("[]", name);
        EXPECT_EQ(readFile(std::string("./report_data/") + name), kReportHeader) << name;
    }
}

}  // namespace
}  // namespace veldra
