// The PLU jobs end to end: the exports as a host calls them, the example
// configuration, simulated scales on loopback addresses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "VELDRADLL1.h"
#include "scalesim/scalesim.h"
#include "support/capture.h"
#include "support/frames.h"
#include "support/job_run.h"
#include "support/simulated_scales.h"
#include "support/unprivileged.h"
#include "support/workdir.h"
#include "text/legacy_json.h"

namespace veldra {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
namespace fs = std::filesystem;

const std::string kSeparator = "-----------------------------\n";
// Relative to the working directory, like every path the tests pass. The job names the same file
// with a leading "./" in its messages, so the expected error texts spell it out in full instead of
// using this constant.
const std::string kTable = "dll_config_files/product_refer.csv";
// What either job prints up to reading its source file, with every file found.
const std::string kStepsToTheSource = kSeparator +
                                      "1.read ip file\n"
                                      "1.1.read ip file success\n"
                                      "1->2.read product_mapping_select\n"
                                      "2.read product_mapping file\n"
                                      "3.read product_format_config file\n"
                                      "4.read plu file\n"
                                      "5..\n";

struct JobRun {
    std::string logName;
    std::string output;  // standard output without the scale link's own lines
};

// The link prints "send plux" pieces from its worker threads, interleaved in
// any order; the job's own lines are what these tests compare.
std::string withoutLinkLines(std::string text) {
    // The pieces are matched exactly as printed, including the line break and space after the
    // second one. Leaving either behind would break the comparisons of whole outputs.
    for (const char* piece :
         {"send plux 1 :", "send plux 2 :\n ", "send plux 3 \n", "send plux 4 \n"}) {
        // Each search starts again at the front, so a piece whose halves come together when
        // another of its kind is taken out from between them is found too. The loop ends because
        // every pass shortens the text.
        for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece)) {
            text.erase(at, std::char_traits<char>::length(piece));
        }
    }
    return text;
}

// Serves both exports, which take the two paths as C strings and return the name of the job log.
// The strings belong to the caller and outlive the call, so handing out their c_str() pointers is
// enough.
template <typename Export>
JobRun runJob(Export job, const std::string& ipPath, const std::string& pluPath) {
    test::JobRun run = test::runExport([&] { return job(ipPath.c_str(), pluPath.c_str()); });
    return JobRun{run.logName, withoutLinkLines(run.out)};
}

JobRun sendFile(const std::string& ipPath, const std::string& pluPath) {
    return runJob(SendPluFile, ipPath, pluPath);
}

JobRun sendJson(const std::string& ipPath, const std::string& pluPath) {
    return runJob(SendPluJsonData, ipPath, pluPath);
}

// The job log the host would read.
Json::Value jobLog(const JobRun& run) { return test::readJobLog(run.logName); }

// The file job run in a child process (which sees other limits than the
// tests' own) prints its log's name after its own output, to kChildOutput.
const std::string kChildOutput = "child_out.txt";

// Takes no arguments because the helpers that start the child accept a plain function, so the two
// paths are fixed here. A test that uses it must write scales.txt and plu.csv first. The result 0
// is what the tests expect back as the child's status.
int sendFilePrintingTheLogName() {
    char* name = SendPluFile("scales.txt", "plu.csv");
    std::printf("%s\n", name);
    return 0;
}

// The child's run, its log's name taken from the line after the final
// "File Error" (both jobs run this way end with it).
JobRun childJobRun() {
    const std::string out = withoutLinkLines(test::readFile(kChildOutput));
    // "File Error" and its line break are 11 characters, so the text after them is the line with
    // the log's name. Searching from the end skips earlier occurrences in the job's output.
    const std::string logName = out.substr(out.rfind("File Error\n") + 11);
    // The last character dropped is the line break that printf put after the name. The output
    // keeps the name's line at its end, which is why the tests on child runs look for substrings
    // and do not compare the end of the text.
    return JobRun{logName.substr(0, logName.size() - 1), out};
}

// A product record of the minimal configuration: 20 fields, PLU and Name.
std::string recordOf(int plu, const std::string& name) {
    // One comma after the number and 18 after the name make 19 separators, hence 20 fields:
    // recordOf(1, "Beef") is "1,Beef" followed by 18 commas.
    return std::to_string(plu) + "," + name + std::string(18, ',');
}

// Gives each test its own working directory with the example configuration in it, plus simulated
// scales. Tests overwrite or remove single configuration files, and whatever they leave alone
// stays as in the example.
class PluJobTest : public ::testing::Test {
protected:
    void SetUp() override { test::copyExampleConfig(); }

    // Starts `count` healthy scales and writes their IP list.
    std::vector<std::string> startScales(int count, const std::string& ipPath = "scales.txt") {
        // Addresses are returned in the order they are written to the list, one per line. Tests
        // rely on this when they match download_status[i] in the log with scales[i].
        std::vector<std::string> addresses;
        std::string list;
        for (int i = 0; i < count; ++i) {
            addresses.push_back(simulator.addScale());
            list += addresses.back() + "\n";
        }
        test::writeFile(ipPath, list);
        return addresses;
    }

    std::vector<std::string> rawRecords(const std::string& address) {
        return simulator.state(address).rawRecords;
    }

    // The smallest configuration the job accepts: 20 fields, of which PLU
    // (column 0) and Name (column 1) have a source.
    void writeMinimalConfig(bool merge) {
        // Replaces the mapping and format files only; product_mapping_select.json stays as the
        // example has it. With this configuration a source line "2,Ham" becomes recordOf(2,
        // "Ham"), because the fields without a source come out empty.
        test::writeFile("dll_config_files/product_mapping.json",
                        std::string(R"({"import_file_header": false, "import_file_merge": )") +
                            (merge ? "true" : "false") +
                            R"(, "mapping": [
                                {"target_field_name": "PLU", "source_index": 0},
                                {"target_field_name": "Name", "source_index": 1}]})");
        std::string format = "FieldName,FieldType\nPLU,Integer\nName,String\n";
        // PLU, Name and F2 to F19 add up to the 20 fields. A format file with only the first two
        // rows makes the file job fail, as the FormatTooShort case shows.
        for (int i = 2; i < 20; ++i) format += "F" + std::to_string(i) + ",String\n";
        test::writeFile("dll_config_files/product_format_config.csv", format);
    }

    // Declared before the simulator, so it is constructed first and destroyed last: the directory
    // outlives the running scales. Both members exist by the time SetUp copies the configuration.
    test::ScopedWorkDir dir;
    test::CheckedSimulator simulator;
};

// ---- file job

TEST_F(PluJobTest, FileJobSendsTheProductsSortedAndRawToEveryScale) {
    std::vector<std::string> scales = startScales(2);
    test::writeFile("products.csv",
                    test::readFile(std::string(VELDRA_SOURCE_DIR) + "/examples/products.csv"));
    JobRun run = sendFile("scales.txt", "products.csv");

    // The whole text is compared, so an extra, missing or reordered step line fails the test. This
    // works only because the link's own pieces have already been taken out.
    EXPECT_EQ(run.output, kStepsToTheSource +
                              "5..1..nums ok\n"
                              "5.process the file succeeded\n"
                              "6.start send data,please wait...\n"
                              "down end\n"
                              "OK\n");
    Json::Value log = jobLog(run);
    EXPECT_EQ(log["status_code"].asInt(), 0);
    EXPECT_EQ(log["status_message"].asString(), "OK");
    EXPECT_EQ(log["plu_file_path"].asString(), "products.csv");
    EXPECT_EQ(log["ip_file_path"].asString(), "scales.txt");
    ASSERT_EQ(log["download_status"].size(), 2u);
    for (Json::ArrayIndex i = 0; i < 2; ++i) {
        EXPECT_EQ(log["download_status"][i]["ip_address"].asString(), scales[i]);
        EXPECT_TRUE(log["download_status"][i]["ok"].asBool());
    }

    for (const std::string& scale : scales) {
        // The transfer opens with a header that announces its 36 records
        // and closes with the end frame.
        const std::vector<test::Bytes> frames = simulator.state(scale).frames;
        // A header, at least one frame of data and the end frame. The assertion also protects the
        // front() and back() calls below, which need a vector that is not empty. How many records
        // share a frame is left open here.
        ASSERT_GE(frames.size(), 3u) << scale;
        EXPECT_EQ(frames.front(), test::wire::header(36, "PRODUCT")) << scale;
        EXPECT_EQ(frames.back(), test::wire::end()) << scale;
        std::vector<std::string> records = rawRecords(scale);
        ASSERT_EQ(records.size(), 36u) << scale;
        std::vector<int> numbers;
        // std::stoi stops at the first character that is not a digit, so a whole record such as
        // "6,200006,..." yields its leading PLU number 6.
        for (const std::string& record : records) numbers.push_back(std::stoi(record));
        EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
        EXPECT_EQ(numbers.front(), 1);
        EXPECT_EQ(numbers.back(), 83);
        // Columns rewritten by the example's data rules: kg -> 4, W -> 0,
        // Butcher -> 1, chill -> the storage text, an empty offer -> 0.00.
        EXPECT_EQ(records[0],
                  "1,200001,Beef Rump Steak,24.90,4,0,0.012,4,5,1,11,1,7,,0.00,7.0,Ireland,Beef,"
                  "Keep refrigerated 0-4 C,Grass fed,,B24-117");
        // pc -> 6, F -> 2, an empty tare -> 0.000; trailing empty cells stay
        // empty fields.
        EXPECT_EQ(
            records[5],
            "6,200006,Pork Sausages 6 Pack,4.50,6,2,0.000,5,6,1,12,2,7,0.400,0.00,7.0,Germany,"
            "Pork; salt; spices; natural casing,Keep refrigerated 0-4 C,,,");
    }
}

// One scale that refuses connections turns the status of the whole job into -1001, yet the healthy
// scale still receives the complete file. The source lists 2 before 1, so the records on the good
// scale also show the sorting by number.
TEST_F(PluJobTest, FileJobReportsEachFailingScale) {
    std::string good = simulator.addScale();
    sim::ScaleOptions refusing;
    refusing.faults.refuseConnections = true;
    std::string bad = simulator.addScale(refusing);
    test::writeFile("scales.txt", good + "\n" + bad + "\n");
    writeMinimalConfig(false);
    test::writeFile("plu.csv", "2,Ham\n1,Beef\n");
    JobRun run = sendFile("scales.txt", "plu.csv");
    Json::Value log = jobLog(run);
    EXPECT_EQ(log["status_code"].asInt(), -1001);
    EXPECT_EQ(log["status_message"].asString(), "Download was not 100% successful");
    ASSERT_EQ(log["download_status"].size(), 2u);
    EXPECT_TRUE(log["download_status"][0]["ok"].asBool());
    EXPECT_FALSE(log["download_status"][1]["ok"].asBool());
    EXPECT_THAT(rawRecords(good), ElementsAre(recordOf(1, "Beef"), recordOf(2, "Ham")));
}

// Number 2 exists in both places and the new record wins, 5 is added, and 1 and 3 are kept. The
// scale and the rewritten table must hold the same four records in number order. With so few
// records the rule for large tables does not apply.
TEST_F(PluJobTest, MergeReplacesStoredRecordsAndSendsTheWholeTable) {
    std::vector<std::string> scales = startScales(1);
    writeMinimalConfig(true);
    test::writeFile(kTable, recordOf(1, "Pork") + "\n" + recordOf(2, "Old ham") + "\n" +
                                recordOf(3, "Brie") + "\n");
    test::writeFile("plu.csv", "5,Salami\n2,New ham\n");
    JobRun run = sendFile("scales.txt", "plu.csv");
    EXPECT_EQ(jobLog(run)["status_code"].asInt(), 0);
    const std::vector<std::string> merged = {recordOf(1, "Pork"), recordOf(2, "New ham"),
                                             recordOf(3, "Brie"), recordOf(5, "Salami")};
    EXPECT_EQ(rawRecords(scales[0]), merged);
    std::string table;
    for (const std::string& record : merged) table += record + "\n";
    EXPECT_EQ(test::readFile(kTable), table);
}

// A table of cases names each test after its case's `name`.
const auto caseName = [](const auto& info) { return std::string(info.param.name); };

// Describes a merge by counts. The merged table has stored + added records and the file has
// replacing + added. By the cases below, the scales get only the file's records when the table
// reaches 200 records and is more than 20 times as large as the file.
struct GuardCase {
    // Becomes part of the test's name through caseName, so it may hold only letters, digits and
    // underscores, as GoogleTest requires.
    const char* name;
    int stored;     // stored records numbered 1..stored
    int replacing;  // new records among the stored numbers (the highest ones)
    int added;      // new records with numbers beyond them
    bool onlyNew;   // the scales get only the job's own records
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to show the parameter.
// Without it the struct would be printed as raw bytes, pointer values included.
void PrintTo(const GuardCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds the parameter to an existing fixture, so the cases share the directory,
// configuration and simulator of PluJobTest.
class LargeMergeGuard : public PluJobTest, public ::testing::WithParamInterface<GuardCase> {};

// A small file merged into a large table sends only the file's records.
TEST_P(LargeMergeGuard, SendsTheNewRecordsOnlyForASmallUpdateOfALargeTable) {
    const GuardCase& c = GetParam();
    std::vector<std::string> scales = startScales(1);
    writeMinimalConfig(true);
    std::string table;
    for (int plu = 1; plu <= c.stored; ++plu) table += recordOf(plu, "stored") + "\n";
    test::writeFile(kTable, table);

    // The file lists its records in descending order, so the source order is
    // told apart from the sorted one.
    std::vector<std::string> incoming;
    std::string source;
    // Runs from the highest new number down to the lowest replaced one. For TwentyNewOf400 that is
    // 400 down to 381: 381 to 390 replace stored records and 391 to 400 are new, 20 records in
    // all.
    for (int plu = c.stored + c.added; plu > c.stored - c.replacing; --plu) {
        incoming.push_back(recordOf(plu, "new"));
        source += std::to_string(plu) + ",new\n";
    }
    test::writeFile("plu.csv", source);
    JobRun run = sendFile("scales.txt", "plu.csv");
    EXPECT_EQ(jobLog(run)["status_code"].asInt(), 0);

    std::vector<std::string> merged;
    for (int plu = 1; plu <= c.stored + c.added; ++plu) {
        // Uses the same boundary as the loop that writes the source file. Both must change
        // together, or the expected table no longer matches the incoming records.
        merged.push_back(recordOf(plu, plu > c.stored - c.replacing ? "new" : "stored"));
    }
    // A small update goes out in the order of the source file, here descending, while a full table
    // goes out sorted by number.
    EXPECT_EQ(rawRecords(scales[0]), c.onlyNew ? incoming : merged);
    std::string rewritten;
    for (const std::string& record : merged) rewritten += record + "\n";
    // The stored table is rewritten with the complete merge in either case; the rule for large
    // tables limits only what is sent.
    EXPECT_EQ(test::readFile(kTable), rewritten);
}

INSTANTIATE_TEST_SUITE_P(
    PluJob, LargeMergeGuard,
    ::testing::Values(GuardCase{"TenNewOf250", 240, 0, 10, true},         // 25 > 20, 250 >= 200
                      GuardCase{"TwentyNewOf400", 390, 10, 10, false},    // 400 / 20 = 20
                      GuardCase{"FiveNewOf199", 194, 0, 5, false},        // 199 < 200
                      GuardCase{"TenReplacingOf250", 250, 10, 0, true}),  // replaced, 250 / 10
    caseName);

// An empty source fails the job before the "nums ok" line, so nothing is sent and the log has no
// download_status. The merge step has still run by then: the table comes back sorted by number,
// its short two-field lines unchanged.
TEST_F(PluJobTest, MergeWithoutRecordsResortsTheTableAndFails) {
    startScales(1);
    writeMinimalConfig(true);
    test::writeFile(kTable, "3,c\n1,a\n");
    test::writeFile("plu.csv", "");
    JobRun run = sendFile("scales.txt", "plu.csv");
    EXPECT_EQ(run.output, kStepsToTheSource +
                              "5.process the file failed\n"
                              "File Error\n");
    Json::Value log = jobLog(run);
    EXPECT_EQ(log["status_code"].asInt(), -1002);
    EXPECT_FALSE(log.isMember("download_status"));
    EXPECT_EQ(test::readFile(kTable), "1,a\n3,c\n");
}

// A merge whose reference table cannot be read, or cannot be rewritten, is
// the job's input failure: no scale is contacted and the table is unchanged.
TEST_F(PluJobTest, MergeWithAnUnreadableTableSendsNothingAndKeepsIt) {
    std::vector<std::string> scales = startScales(1);
    writeMinimalConfig(true);
    test::writeFile("plu.csv", "5,Salami\n");
    const std::string stored = recordOf(1, "Pork") + "\n";
    test::writeFile(kTable, stored);
    // Taken away only after the table has been written, because the test itself may run as an
    // ordinary user whom mode 000 would stop as well.
    fs::permissions(kTable, fs::perms::none);
    // The child may run as a different user than the one who created these directories. It still
    // has to create its log and work beside the table, so that the table's own mode is the only
    // obstacle left.
    for (const char* writable : {".", "dll_config_files", "log_files"}) {
        fs::permissions(writable, fs::perms::all);
    }
    // Mode 000 stops only a user without privileges: the job runs in a child
    // that drops to one when the tests run as root.
    const int childStatus = test::runUnprivileged(sendFilePrintingTheLogName, kChildOutput);
    // A child that did not finish normally may have printed no log name, so reading its output
    // further would make no sense.
    ASSERT_EQ(childStatus, 0);
    const JobRun run = childJobRun();
    EXPECT_THAT(run.output,
                ::testing::HasSubstr(
                    "error: the reference table ./dll_config_files/product_refer.csv cannot "
                    "be read; it is left as it is and nothing is sent\n"
                    "5.process the file failed\nFile Error\n"));
    Json::Value log = jobLog(run);
    EXPECT_EQ(log["status_code"].asInt(), -1002);
    EXPECT_FALSE(log.isMember("download_status"));
    // The scale runs in the test's own process, so its connection count also covers attempts made
    // by the child.
    EXPECT_EQ(simulator.state(scales[0]).connections, 0);
    // The mode still being 000 shows that the file was not swapped for a newly created one. The
    // test then gives itself read permission to compare the content.
    EXPECT_EQ(fs::status(kTable).permissions(), fs::perms::none);
    fs::permissions(kTable, fs::perms::owner_read);
    EXPECT_EQ(test::readFile(kTable), stored);
}

// A table that cannot be stored (here a file-size limit stops the new
// table part-way) still gave the merged records: every scale gets them, the
// stored table keeps its old content whole, nothing is left beside it, and
// the log says "File Error" beside each scale's result.
TEST_F(PluJobTest, MergeWhoseTableCannotBeWrittenSendsTheMergedRecordsAndKeepsIt) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the job runs in a forked child, which starts threads: ThreadSanitizer "
                    "refuses threads after a fork of a threaded process";
#endif
    std::vector<std::string> scales = startScales(2);
    writeMinimalConfig(true);
    test::writeFile("plu.csv", "5,Salami\n");
    std::vector<std::string> merged;
    std::string stored;
    for (int plu = 1; plu <= 10; ++plu) {
        // Each record holds 400 copies of its own letter, which makes it about 420 bytes long.
        // With line breaks the ten stored records take 4211 bytes, and replacing number 5 by the
        // short Salami record still leaves 3817, well above the limit of 3000 set below.
        merged.push_back(recordOf(plu, std::string(400, static_cast<char>('a' + plu))));
        stored += merged.back() + "\n";
    }
    // Index 4 holds number 5. The new record goes in right behind it and the old one is then
    // erased, so the result is a replacement in place with ten records in number order.
    merged.insert(merged.begin() + 5, recordOf(5, "Salami"));
    merged.erase(merged.begin() + 4);
    // Written by the test process before the limited child starts, so the limit does not affect
    // the old table.
    test::writeFile(kTable, stored);
    // Less room than the table takes (it is only read), enough for the log.
    const int childStatus =
        test::runWithFileSizeLimit(3000, sendFilePrintingTheLogName, kChildOutput);
    ASSERT_EQ(childStatus, 0);
    const JobRun run = childJobRun();
    EXPECT_THAT(run.output,
                ::testing::HasSubstr(
                    "error: the reference table ./dll_config_files/product_refer.csv could "
                    "not be stored: it keeps its previous content, and the scales get the "
                    "merged records all the same\n"
                    "5.process the file succeeded\n6.start send data,please wait...\n"));
    EXPECT_THAT(run.output, ::testing::HasSubstr("down end\nFile Error\n"));
    Json::Value log = jobLog(run);
    // The status reports the table that could not be stored, although each scale's own entry says
    // ok. A host that looks only at status_code would take the transfer for failed too.
    EXPECT_EQ(log["status_code"].asInt(), -1002);
    EXPECT_EQ(log["status_message"].asString(), "File Error");
    ASSERT_EQ(log["download_status"].size(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(log["download_status"][i]["ip_address"].asString(), scales[i]);
        EXPECT_TRUE(log["download_status"][i]["ok"].asBool());
        EXPECT_EQ(rawRecords(scales[i]), merged);
    }
    EXPECT_EQ(test::readFile(kTable), stored);
    for (const std::string& name : test::directoryNames("dll_config_files")) {
        // For a name that does not contain "product_refer.csv." the search gives npos, as it does
        // for the table itself, which has no dot after "csv". The lock file must give 0. Any other
        // file with that prefix, such as a partly written table, also gives 0 but is expected to
        // give npos, and fails.
        EXPECT_EQ(name.find("product_refer.csv."), name == "product_refer.csv.lock" ? 0 : name.npos)
            << name;
    }
}

// ---- JSON job

class JsonJobTest : public PluJobTest {
protected:
    // Field types of every kind, a field without a name, and a last field
    // that is often empty.
    void writeJsonConfig() {
        // The six rows here, F6 to F18 and Last make 20 fields. The mapping lists the same names
        // in the same order, so a change to one needs the same change in the other.
        std::string format =
            "FieldName,FieldType\nPLU,Integer\n,String\nName,String\n"
            "UnitPrice,Double\nTare,Double\nPackedDate,Date\n";
        std::string mapping = R"({"mapping": [
            {"target_field_name": "PLU", "source_index": 0},
            {"target_field_name": "", "source_index": 1},
            {"target_field_name": "Name", "source_index": 2},
            {"target_field_name": "UnitPrice", "source_index": 3},
            {"target_field_name": "Tare", "source_index": 4},
            {"target_field_name": "PackedDate", "source_index": 5},)";
        for (int i = 6; i < 19; ++i) {
            format += "F" + std::to_string(i) + ",String\n";
            // A source_index of -1 gives the field no source column, so it is sent as an empty
            // string.
            mapping +=
                R"({"target_field_name": "F)" + std::to_string(i) + R"(", "source_index": -1},)";
        }
        format += "Last,String\n";
        // Last reads source column 6, the seventh, directly after PackedDate in the file although
        // it is the twentieth field of the record.
        mapping += R"({"target_field_name": "Last", "source_index": 6}]})";
        test::writeFile("dll_config_files/product_format_config.csv", format);
        test::writeFile("dll_config_files/product_mapping.json", mapping);
    }
};

// The message a scale must receive, written out from the message rules.
std::string productMessage(const std::string& fields) {
    // The caller passes the body's fields without the surrounding braces. The comparison is on
    // exact text, so spacing and the order of the fields count.
    return R"({"url":"post","type":"product","no":"","body":{)" + fields + "}}";
}

std::string emptyMiddleFields() {
    std::string fields;
    // Each field brings its own leading comma, so the result can only be appended after at least
    // one other field.
    for (int i = 6; i < 19; ++i) fields += ",\"F" + std::to_string(i) + "\":\"\"";
    return fields;
}

// Number 1002 stands before 1001 in the source and must stay there: unlike the file job, this one
// does not sort. The two records also set a nearly empty line against a full one.
TEST_F(JsonJobTest, SendsOneMessagePerRecordInSourceOrder) {
    std::vector<std::string> scales = startScales(2);
    writeJsonConfig();
    test::writeFile("plu.csv",
                    "1002,hidden,Pear,,,,\n"
                    "1001,hidden,Apple,2.5,0.010,2024-01-01,extra\n");
    JobRun run = sendJson("scales.txt", "plu.csv");
    EXPECT_EQ(run.output, kStepsToTheSource +
                              "5..1..nums ok\n"
                              "6.process the Json file succeeded\n"
                              "7.start send Json data,please wait...\n"
                              "send json data end\n"
                              "OK\n");
    EXPECT_EQ(jobLog(run)["status_code"].asInt(), 0);
    for (const std::string& scale : scales) {
        // Empty numbers go as 0, an empty date as 2000-00-00, the unnamed
        // field is left out, and so is an empty last field: a record ending
        // with a comma has no value after it.
        EXPECT_THAT(simulator.state(scale).messages,
                    ElementsAre(productMessage(R"("PLU":1002,"Name":"Pear","UnitPrice":0,"Tare":0,)"
                                               R"("PackedDate":"2000-00-00")" +
                                               emptyMiddleFields()),
                                productMessage(R"("PLU":1001,"Name":"Apple","UnitPrice":2.5,)"
                                               R"("Tare":0.010,"PackedDate":"2024-01-01")" +
                                               emptyMiddleFields() + R"(,"Last":"extra")")));
        EXPECT_TRUE(simulator.state(scale).rawRecords.empty());
        // Header with the two records, their two messages, end.
        const std::vector<test::Bytes> frames = simulator.state(scale).frames;
        // Header, two messages and end frame: here each message travels in a frame of its own,
        // while the raw transfer fixes no such number.
        ASSERT_EQ(frames.size(), 4u) << scale;
        EXPECT_EQ(frames.front(), test::wire::header(2, "PRODUCT")) << scale;
        EXPECT_EQ(frames.back(), test::wire::end()) << scale;
    }
}

// The mapping asks for a merge, but the JSON job sends the two source records and does not create
// a reference table.
TEST_F(JsonJobTest, MergeHasNoEffectOnTheJsonJob) {
    std::vector<std::string> scales = startScales(1);
    writeMinimalConfig(true);
    test::writeFile("plu.csv", "2,b\n1,a\n");
    JobRun run = sendJson("scales.txt", "plu.csv");
    EXPECT_EQ(jobLog(run)["status_code"].asInt(), 0);
    EXPECT_EQ(simulator.state(scales[0]).messages.size(), 2u);
    EXPECT_FALSE(test::fileExists(kTable));
}

// Without an IP list the JSON job skips the steps from the mapping to the source file and still
// prints its success lines. Only the final status, -1001, shows that nothing was delivered. The
// file job ends with "File Error" in the same situation.
TEST_F(JsonJobTest, MissingIpListStillRunsAndReportsNoScale) {
    writeJsonConfig();
    test::writeFile("plu.csv", "1,a\n");
    JobRun run = sendJson("missing.txt", "plu.csv");
    EXPECT_EQ(run.output, kSeparator +
                              "1.read ip file\n"
                              "6.process the Json file succeeded\n"
                              "7.start send Json data,please wait...\n"
                              "send json data end\n"
                              "Download was not 100% successful\n");
    Json::Value log = jobLog(run);
    EXPECT_EQ(log["status_code"].asInt(), -1001);
    EXPECT_FALSE(log.isMember("download_status"));
}

// A format file with a single field leaves the JSON job without records but does not stop it,
// whereas the file job treats a format that is too short as a file error.
TEST_F(JsonJobTest, WithoutRecordsEveryScaleIsStillContacted) {
    std::vector<std::string> scales = startScales(1);
    test::writeFile("dll_config_files/product_format_config.csv",
                    "FieldName,FieldType\nPLU,Integer\n");
    test::writeFile("plu.csv", "1,a\n");
    JobRun run = sendJson("scales.txt", "plu.csv");
    Json::Value log = jobLog(run);
    // The scale refuses an empty transfer; the job itself succeeded.
    EXPECT_EQ(log["status_code"].asInt(), -1001);
    ASSERT_EQ(log["download_status"].size(), 1u);
    EXPECT_FALSE(log["download_status"][0]["ok"].asBool());
    // The link connects, finds nothing to send and closes; the scale may
    // count the connection only after the job has returned.
    EXPECT_TRUE(simulator.waitForConnectionsClosed(scales[0], 1, 5000));
}

// ---- fixed-width import

class FixedWidthJobTest : public PluJobTest {
protected:
    // mapping_select_type 1 makes the job read product_mapping_startindex.json instead of the
    // column mapping. The tare type decides how the tare is written: the tests expect 15.0000 for
    // type 0 and 15 for type 1.
    void writeFixedConfig(int tareNumberType) {
        test::writeFile("dll_config_files/product_mapping_select.json",
                        R"({"mapping_select_type": 1, "tare_number_type": )" +
                            std::to_string(tareNumberType) + "}");
        // Each import rule is a start position and a length. The line "000420012502015" splits
        // into 00042, 001250, 2 and 015. The price is divided by its format 100 to give 12.50, and
        // the conversion turns type 2 into 1.
        test::writeFile("dll_config_files/product_mapping_startindex.json", R"({"mapping": [
            {"target_field_name": "PLU", "import_rules": "0:5"},
            {"target_field_name": "UnitPrice", "import_rules": "5:6", "format": "100"},
            {"target_field_name": "PluType", "import_rules": "11:1", "data_conversion": "1:0;2:1"},
            {"target_field_name": "TareNumber", "import_rules": "12:3", "format": "1"}]})");
    }
};

TEST_F(FixedWidthJobTest, FileJobSendsTheWorkedExample) {
    std::vector<std::string> scales = startScales(1);
    writeFixedConfig(0);
    // Lines end in CR LF and a blank line sits between the records; it must not produce a record
    // of its own. The last line has three spaces where the tare stands.
    test::writeFile("fixed.txt", "000420012502015\r\n\r\n000070000991   \r\n");
    JobRun run = sendFile("scales.txt", "fixed.txt");
    EXPECT_EQ(jobLog(run)["status_code"].asInt(), 0);
    EXPECT_EQ(jobLog(run)["plu_file_path"].asString(), "fixed.txt");
    // Sorted by number: 7 before 42; an all-blank tare window is empty.
    EXPECT_THAT(rawRecords(scales[0]), ElementsAre("00007,0.99,0,", "00042,12.50,1,15.0000"));
}

TEST_F(FixedWidthJobTest, JsonJobUsesTheFixedWidthNamesAndTheFormatTypes) {
    std::vector<std::string> scales = startScales(1);
    writeFixedConfig(1);
    std::string format =
        "FieldName,FieldType\nPLU,Integer\nUnitPrice,Double\nPluType,Integer\n"
        "TareNumber,Double\n";
    // Pads the format file to 20 rows. The mapping knows only four fields, so F4 to F19 do not
    // appear in the expected message.
    for (int i = 4; i < 20; ++i) format += "F" + std::to_string(i) + ",String\n";
    test::writeFile("dll_config_files/product_format_config.csv", format);
    test::writeFile("fixed.txt", "000420012502015\n");
    JobRun run = sendJson("scales.txt", "fixed.txt");
    EXPECT_EQ(jobLog(run)["status_code"].asInt(), 0);
    // The format types decide the quoting: Integer and Double values go out unquoted. Their digits
    // are copied as the import produced them, so 00042 keeps its zeros and 12.50 its last digit.
    EXPECT_THAT(simulator.state(scales[0]).messages,
                ElementsAre(productMessage(
                    R"("PLU":00042,"UnitPrice":12.50,"PluType":1,"TareNumber":15)")));
}

TEST_F(FixedWidthJobTest, JsonJobWithoutFieldFormatSendsRaw) {
    std::vector<std::string> scales = startScales(1);
    writeFixedConfig(0);
    // SetUp has copied the example's format file, so it must be removed. Without it the JSON job
    // has no field types and sends plain records in place of messages.
    std::remove("dll_config_files/product_format_config.csv");
    test::writeFile("fixed.txt", "000420012502015\n");
    JobRun run = sendJson("scales.txt", "fixed.txt");
    EXPECT_EQ(jobLog(run)["status_code"].asInt(), 0);
    EXPECT_THAT(rawRecords(scales[0]), ElementsAre("00042,12.50,1,15.0000"));
    EXPECT_TRUE(simulator.state(scales[0]).messages.empty());
}

// ---- configuration failures

struct FailureCase {
    const char* name;
    const char* file;     // file to write ("" for none)
    const char* content;  // its content; nullptr: remove the file instead
    // Searched for anywhere in the output. Where it ends in "5.process" it ties the failure to one
    // step, since that step's line must come directly before the failure line.
    const char* lastLines;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// Each case starts from a configuration that works and spoils one file, so the failure can be
// traced to that file alone.
class ConfigurationFailure : public PluJobTest,
                             public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ConfigurationFailure, LogsFileErrorWithoutContactingScales) {
    const FailureCase& c = GetParam();
    std::vector<std::string> scales = startScales(1);
    writeMinimalConfig(false);
    test::writeFile("plu.csv", "1,a\n");
    // A null content removes the file, while an empty string writes an empty one. SourceMissing
    // and SourceEmpty differ only in this and must fail in the same way.
    if (c.content == nullptr) {
        std::remove(c.file);
    } else {
        test::writeFile(c.file, c.content);
    }
    JobRun run = sendFile("scales.txt", "plu.csv");
    EXPECT_THAT(run.output,
                ::testing::EndsWith(std::string("5.process the file failed\nFile Error\n")));
    EXPECT_THAT(run.output, ::testing::HasSubstr(c.lastLines));
    Json::Value log = jobLog(run);
    EXPECT_EQ(log["status_code"].asInt(), -1002);
    EXPECT_EQ(log["status_message"].asString(), "File Error");
    EXPECT_FALSE(log.isMember("download_status"));
    EXPECT_EQ(simulator.state(scales[0]).connections, 0);
}

// The cases follow the order in which the job reads its files. In MappingInvalid the stray bracket
// is the 13th character of the line, which gives the column in the parser's message.
// FormatTooShort has a header and two fields, far fewer than 20.
INSTANTIATE_TEST_SUITE_P(
    PluJob, ConfigurationFailure,
    ::testing::Values(FailureCase{"SelectMissing", "dll_config_files/product_mapping_select.json",
                                  nullptr, "1->2.read product_mapping_select\n5.process"},
                      FailureCase{"MappingMissing", "dll_config_files/product_mapping.json",
                                  nullptr, "2.read product_mapping file\n5.process"},
                      FailureCase{"MappingInvalid", "dll_config_files/product_mapping.json",
                                  "{\"mapping\": ]", "* Line 1, Column 13"},
                      FailureCase{"FormatMissing", "dll_config_files/product_format_config.csv",
                                  nullptr, "3.read product_format_config file\n5.process"},
                      FailureCase{"FormatTooShort", "dll_config_files/product_format_config.csv",
                                  "h\nPLU,Integer\nName,String\n",
                                  "3.read product_format_config file\n5.process"},
                      FailureCase{"SourceEmpty", "plu.csv", "", "5..\n5.process"},
                      FailureCase{"SourceMissing", "plu.csv", nullptr, "5..\n5.process"}),
    caseName);

// Trying to read a source that does not exist creates it as an empty file, and the job then fails
// as it does for an empty source. A host may therefore find a new file after a mistyped path.
TEST_F(PluJobTest, MissingSourceFileIsLeftBehindEmpty) {
    startScales(1);
    JobRun run = sendFile("scales.txt", "new_products.csv");
    EXPECT_EQ(jobLog(run)["status_code"].asInt(), -1002);
    EXPECT_TRUE(test::fileExists("new_products.csv"));
    EXPECT_EQ(test::readFile("new_products.csv"), "");
}

// The file job stops at the IP list, before it touches the source, so plu.csv is not created as it
// would be in the test above.
TEST_F(PluJobTest, MissingIpListEndsTheFileJobWithFileError) {
    JobRun run = sendFile("missing.txt", "plu.csv");
    EXPECT_EQ(run.output, kSeparator + "1.read ip file\n5.process the file failed\nFile Error\n");
    EXPECT_EQ(jobLog(run)["status_code"].asInt(), -1002);
    EXPECT_FALSE(test::fileExists("plu.csv"));
}

// Only the mapping of writeMinimalConfig is replaced; its format file still gives 20 fields. Name
// has no source here, so the "x" is dropped and the record is "9" with 19 commas. The log names
// the path that was used, not the empty one passed in.
TEST_F(PluJobTest, EmptySourcePathFallsBackToTheMappingsPath) {
    std::vector<std::string> scales = startScales(1);
    writeMinimalConfig(false);
    test::writeFile("dll_config_files/product_mapping.json", R"({
        "import_file_path": "from_config.csv",
        "mapping": [{"target_field_name": "PLU", "source_index": 0}]})");
    test::writeFile("from_config.csv", "9,x\n");
    JobRun run = sendFile("scales.txt", "");
    Json::Value log = jobLog(run);
    EXPECT_EQ(log["status_code"].asInt(), 0);
    EXPECT_EQ(log["plu_file_path"].asString(), "from_config.csv");
    EXPECT_THAT(rawRecords(scales[0]), ElementsAre("9" + std::string(19, ',')));
}

// Errors raised by a step print their message and leave no job log.
struct ErrorCase {
    const char* name;
    // A list, because the fixed-width cases have to change the select file and the start-index
    // file together.
    std::vector<std::pair<const char*, const char*>> files;  // path, content
    const char* output;                                      // the end of standard output
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class JobError : public PluJobTest, public ::testing::WithParamInterface<ErrorCase> {};

// The files of a case are written over a configuration that works. The export still returns a log
// name, but no file of that name may exist, and the scale must see no connection.
TEST_P(JobError, PrintsTheMessageAndWritesNoLog) {
    const ErrorCase& c = GetParam();
    std::vector<std::string> scales = startScales(1);
    writeMinimalConfig(false);
    test::writeFile("plu.csv", "1,a\n");
    for (const auto& [path, content] : c.files) test::writeFile(path, content);
    JobRun run = sendFile("scales.txt", "plu.csv");
    EXPECT_THAT(run.output, ::testing::EndsWith(c.output));
    EXPECT_FALSE(test::fileExists("log_files/" + run.logName));
    EXPECT_EQ(simulator.state(scales[0]).connections, 0);
}

// Two cases put text where a number or flag belongs. In RecordWithoutNumber the second line has no
// PLU, and 99999999999 is beyond an int; both fail only after the source is read. In
// FixedWidthPriceNotANumber the rule 2:1 picks the "a" out of "1,a". That error follows the
// mapping line directly, so a fixed-width source is converted before the format step is announced.
INSTANTIATE_TEST_SUITE_P(
    PluJob, JobError,
    ::testing::Values(
        ErrorCase{
            "SelectTypeAsText",
            {{"dll_config_files/product_mapping_select.json", R"({"mapping_select_type": "1"})"}},
            "1->2.read product_mapping_select\nValue is not convertible to Int.\n"},
        ErrorCase{"HeaderFlagAsText",
                  {{"dll_config_files/product_mapping.json", R"({"import_file_header": "true"})"}},
                  "2.read product_mapping file\nValue is not convertible to bool.\n"},
        ErrorCase{"RecordWithoutNumber",
                  {{"plu.csv", "1,a\n,b\n"}},
                  "5..1..nums ok\ninvalid stoi argument\n"},
        ErrorCase{"NumberOutOfRange",
                  {{"plu.csv", "99999999999,a\n"}},
                  "5..1..nums ok\nstoi argument out of range\n"},
        ErrorCase{
            "StartIndexNotArray",
            {{"dll_config_files/product_mapping_select.json", R"({"mapping_select_type": 1})"},
             {"dll_config_files/product_mapping_startindex.json", R"({"mapping": {}})"}},
            "2.read product_mapping file\nerror: startIndex mapping is not array"},
        ErrorCase{
            "FixedWidthPriceNotANumber",
            {{"dll_config_files/product_mapping_select.json", R"({"mapping_select_type": 1})"},
             {"dll_config_files/product_mapping_startindex.json",
              R"({"mapping": [{"target_field_name": "UnitPrice", "import_rules": "2:1",
                                     "format": "100"}]})"}},
            "2.read product_mapping file\ninvalid stoi argument\n"}),
    caseName);

}  // namespace
}  // namespace veldra
