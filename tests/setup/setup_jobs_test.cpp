// What the three set-up jobs do alike, one table of cases per behaviour.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "setup/setup_job_support.h"

namespace veldra::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::Pair;

// Stands for a directory where a job's input file should be.
const char kDirectory[] = "(a directory)";

// A set-up job as these cases call it.
struct Job {
    char* (*call)();
    const char* inputPath;  // the file it reads beside the IP list; nullptr: none

    // Puts `input` at the input path: its bytes, a directory for kDirectory,
    // nothing for nullptr.
    void placeInput(const char* input) const {
        if (input == kDirectory) {
            std::filesystem::create_directory(inputPath);
        } else if (input != nullptr) {
            writeFile(inputPath, input);
        }
    }
};

const Job kDeletePlu25{[] { return DeletePlu(kIpList, 25); }, nullptr};
const Job kSendPreKey{[] { return SendPreKey(kIpList, "mapping.json"); }, "mapping.json"};
const Job kSendFormatNo1{[] { return SendPrintFormat(kIpList, "format.txt", 1); }, "format.txt"};
const Job kSendFormatNo3{[] { return SendPrintFormat(kIpList, "format.txt", 3); }, "format.txt"};

// The input file's path as the job log reports it.
std::string pluFilePath(const Job& job) { return job.inputPath != nullptr ? job.inputPath : ""; }

// The job's console lines after the separator, given the listed addresses.
using Console = std::function<std::string(const std::vector<std::string>& addresses)>;

// The verdict of a job that could not serve every scale.
const char kNotAll[] = "Download was not 100% successful\n";

// Each job's lines once it has read its files, ending in its verdict.
Console deleteLines(const char* verdict) {
    return [verdict](const std::vector<std::string>&) {
        return std::string("1.read ip file\n2 Start deleting data\n") + verdict;
    };
}
Console preKeyLines(const char* verdict) {
    return [verdict](const std::vector<std::string>&) {
        return std::string(
                   "1.read ip file\n"
                   "2.read prekey_mapping file\n"
                   "2.1 read prekey_mapping success\n"
                   "3 send prekey to scale\n"
                   "4 send prekey to scale over\n") +
               verdict;
    };
}
// The print format job's lines name each scale it connected to (given by its
// place in the list) and whether the format got there; every case of it here
// leaves a scale unserved.
Console printFormatLines(std::vector<std::pair<std::size_t, bool>> connected) {
    return [connected](const std::vector<std::string>& scales) {
        std::string out = "1.read ip file\n2.read printfomat file\n";
        for (const auto& [place, sent] : connected) out += formatSendLines(scales[place], sent);
        return out + "4 send printFormat to scale over\n" + kNotAll;
    };
}

struct ListOrderCase {
    const char* name;
    Job job;
    const char* input;            // the input file's bytes; nullptr: none
    std::vector<bool> accepting;  // per listed scale; false: nothing listens on it
    Console out;
    std::vector<Bytes> frames;                             // what each accepting scale receives
    std::function<void(const sim::ScaleState&)> recorded;  // and what it keeps of them
};

void PrintTo(const ListOrderCase& c, std::ostream* os) { *os << c.name; }

using ListOrderTest = SetupJobCaseTest<ListOrderCase>;

TEST_P(ListOrderTest, ServesScalesInListOrderAndRecordsEachOutcome) {
    const ListOrderCase& c = GetParam();
    c.job.placeInput(c.input);
    std::vector<sim::ScaleOptions> options;
    for (bool accepting : c.accepting) {
        options.push_back(accepting ? sim::ScaleOptions{} : refusingScale());
    }
    const std::vector<std::string> scales = listScales(options);

    JobRun job = runExport(c.job.call);

    EXPECT_EQ(job.out, kSeparator + c.out(scales));
    Json::Value log = readJobLog(job);
    EXPECT_EQ(log["status_code"].asInt(), -1001);
    EXPECT_EQ(log["status_message"].asString(), "Download was not 100% successful");
    EXPECT_EQ(log["plu_file_path"].asString(), pluFilePath(c.job));
    EXPECT_EQ(log["ip_file_path"].asString(), kIpList);
    std::vector<std::pair<std::string, bool>> outcomes;
    for (std::size_t i = 0; i < scales.size(); ++i) {
        outcomes.emplace_back(scales[i], c.accepting[i]);
    }
    EXPECT_EQ(downloadStatus(log), outcomes);

    // Every accepting scale gets the whole job on a connection of its own.
    for (std::size_t i = 0; i < scales.size(); ++i) {
        if (!c.accepting[i]) continue;
        SCOPED_TRACE(scales[i]);
        sim::ScaleState scale = settled(scales[i]);
        EXPECT_EQ(scale.connections, 1);
        EXPECT_THAT(scale.frames, ElementsAreArray(c.frames));
        c.recorded(scale);
    }
}

const char kFormatBody[] = R"("SIZE 40,30","TEXT 1,1,\"Name\"")";

INSTANTIATE_TEST_SUITE_P(
    Jobs, ListOrderTest,
    ::testing::Values(
        ListOrderCase{"DeletePlu",
                      kDeletePlu25,
                      nullptr,
                      {true, false},
                      deleteLines(kNotAll),
                      {wire::message(deleteMessage("25"))},
                      [](const sim::ScaleState& scale) {
                          EXPECT_THAT(scale.deletedPlus, ElementsAre("25"));
                      }},
        ListOrderCase{"SendPreKey",
                      kSendPreKey,
                      kTwoKeys,
                      {true, false, true},
                      preKeyLines(kNotAll),
                      {wire::header(2, "PRESETKEY"), wire::message(presetKeyMessage("1", "1001")),
                       wire::message(presetKeyMessage("2", "1002")), wire::end()},
                      [](const sim::ScaleState& scale) {
                          EXPECT_THAT(scale.presetKeys,
                                      ElementsAre(Pair("1", "1001"), Pair("2", "1002")));
                      }},
        // The refused scale prints nothing of its own.
        ListOrderCase{"SendPrintFormat",
                      kSendFormatNo3,
                      "SIZE 40,30\r\nTEXT 1,1,\\\"Name\\\"\r\n",
                      {true, false, true},
                      printFormatLines({{0, true}, {2, true}}),
                      {wire::header(static_cast<std::uint32_t>(std::string(kFormatBody).size()),
                                    "LABELFORMAT"),
                       wire::message(labelFormatMessage(3, kFormatBody)), wire::end()},
                      [](const sim::ScaleState& scale) {
                          EXPECT_THAT(scale.labelFormats, ElementsAre(Pair("3", kFormatBody)));
                      }}),
    CaseName());

struct AllAcceptingCase {
    const char* name;
    Job job;
    const char* input;  // the input file's bytes; nullptr: none
    Console out;
    std::function<void(const sim::ScaleState&)> recorded;  // what each scale keeps
};

void PrintTo(const AllAcceptingCase& c, std::ostream* os) { *os << c.name; }

using AllAcceptingTest = SetupJobCaseTest<AllAcceptingCase>;

TEST_P(AllAcceptingTest, EveryScaleServedGivesOk) {
    const AllAcceptingCase& c = GetParam();
    c.job.placeInput(c.input);
    const std::vector<std::string> scales = listScales({{}, {}});

    JobRun job = runExport(c.job.call);

    EXPECT_EQ(job.out, kSeparator + c.out(scales));
    Json::Value log = readJobLog(job);
    EXPECT_EQ(log["status_code"].asInt(), 0);
    EXPECT_EQ(log["status_message"].asString(), "OK");
    EXPECT_THAT(downloadStatus(log), ElementsAre(Pair(scales[0], true), Pair(scales[1], true)));
    for (const std::string& address : scales) {
        SCOPED_TRACE(address);
        c.recorded(settled(address));
    }
}

INSTANTIATE_TEST_SUITE_P(Jobs, AllAcceptingTest,
                         ::testing::Values(
                             // PLU 0 has no special meaning.
                             AllAcceptingCase{"DeletePluZero",
                                              {[] { return DeletePlu(kIpList, 0); }, nullptr},
                                              nullptr,
                                              deleteLines("OK\n"),
                                              [](const sim::ScaleState& scale) {
                                                  EXPECT_THAT(scale.deletedPlus, ElementsAre("0"));
                                              }},
                             AllAcceptingCase{
                                 "SendPreKey", kSendPreKey, kTwoKeys, preKeyLines("OK\n"),
                                 [](const sim::ScaleState& scale) {
                                     EXPECT_THAT(scale.presetKeys,
                                                 ElementsAre(Pair("1", "1001"), Pair("2", "1002")));
                                 }}),
                         CaseName());

struct RejectionCase {
    const char* name;
    Job job;
    const char* input;  // the input file's bytes; nullptr: none
    int nakAtFrame;     // the frame the first scale refuses
    Console out;
    std::size_t framesAtRejecting;
    std::size_t framesAtAccepting;
};

void PrintTo(const RejectionCase& c, std::ostream* os) { *os << c.name; }

using RejectionTest = SetupJobCaseTest<RejectionCase>;

// A scale that refuses a frame fails alone; the next one is still served.
TEST_P(RejectionTest, FailsOnlyThatScale) {
    const RejectionCase& c = GetParam();
    c.job.placeInput(c.input);
    const std::vector<std::string> scales = listScales({nakingScale(c.nakAtFrame), {}});

    JobRun job = runExport(c.job.call);

    EXPECT_EQ(job.out, kSeparator + c.out(scales));
    EXPECT_THAT(downloadStatus(readJobLog(job)),
                ElementsAre(Pair(scales[0], false), Pair(scales[1], true)));
    EXPECT_EQ(settled(scales[0]).frames.size(), c.framesAtRejecting);
    EXPECT_EQ(settled(scales[1]).frames.size(), c.framesAtAccepting);
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, RejectionTest,
    ::testing::Values(
        // The second key: header, first key, second key; no end frame after it.
        RejectionCase{"SendPreKeySecondKey", kSendPreKey, kTwoKeys, 3, preKeyLines(kNotAll), 3, 4},
        // The message: header, then the message; no end frame after it.
        RejectionCase{"SendPrintFormatMessage", kSendFormatNo3, "TEXT 10,10,NAME\nPRINT 1\n", 2,
                      printFormatLines({{0, false}, {1, true}}), 2, 3}),
    CaseName());

struct NothingSentCase {
    const char* name;
    Job job;
    const char* input;  // the input file's bytes; nullptr: none
    int scales;
    Console out;
};

void PrintTo(const NothingSentCase& c, std::ostream* os) { *os << c.name; }

using NothingSentTest = SetupJobCaseTest<NothingSentCase>;

// Input the link refuses to send: every scale is connected and fails, and
// none receives a frame.
TEST_P(NothingSentTest, FailsEveryScaleWithoutSending) {
    const NothingSentCase& c = GetParam();
    c.job.placeInput(c.input);
    const std::vector<std::string> scales =
        listScales(std::vector<sim::ScaleOptions>(static_cast<std::size_t>(c.scales)));

    JobRun job = runExport(c.job.call);

    EXPECT_EQ(job.out, kSeparator + c.out(scales));
    Json::Value log = readJobLog(job);
    EXPECT_EQ(log["status_code"].asInt(), -1001);
    std::vector<std::pair<std::string, bool>> outcomes;
    for (const std::string& address : scales) outcomes.emplace_back(address, false);
    EXPECT_EQ(downloadStatus(log), outcomes);
    for (const std::string& address : scales) {
        SCOPED_TRACE(address);
        sim::ScaleState scale = settled(address);
        EXPECT_EQ(scale.connections, 1);
        EXPECT_THAT(scale.frames, IsEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, NothingSentTest,
                         ::testing::Values(
                             // The link refuses a negative number.
                             NothingSentCase{"DeleteNegativePluNumber",
                                             {[] { return DeletePlu(kIpList, -1); }, nullptr},
                                             nullptr,
                                             1,
                                             deleteLines(kNotAll)},
                             // With nothing mapped there is no list to send.
                             NothingSentCase{"PreKeyNoEntries", kSendPreKey, R"({"mapping":[]})", 1,
                                             preKeyLines(kNotAll)},
                             // 17 characters collect 20, which passes the file check, but the
                             // 19-byte body is refused by the link.
                             NothingSentCase{"PrintFormatSeventeenCharacterLine", kSendFormatNo3,
                                             "abcdefghijklmnopq\n", 2,
                                             printFormatLines({{0, false}, {1, false}})}),
                         CaseName());

enum class IpList { Missing, Empty, ListsTheScale };

struct InputFailureCase {
    const char* name;
    Job job;
    IpList ipList;
    const char* input;  // the input file's bytes; nullptr: no file; or kDirectory
    const char* out;    // what follows the separator
};

void PrintTo(const InputFailureCase& c, std::ostream* os) { *os << c.name; }

using InputFileErrorTest = SetupJobCaseTest<InputFailureCase>;

// An input a job cannot read ends it before the scale stage: its own lines, a
// "File Error" log without scale results, and no scale contacted.
TEST_P(InputFileErrorTest, LogsFileErrorAndContactsNoScale) {
    const InputFailureCase& c = GetParam();
    const std::string scale = sim_.addScale();
    if (c.ipList == IpList::ListsTheScale) writeIpList(kIpList, {scale});
    if (c.ipList == IpList::Empty) writeFile(kIpList, "");
    c.job.placeInput(c.input);

    JobRun job = runExport(c.job.call);

    EXPECT_EQ(job.out, std::string(kSeparator) + c.out);
    Json::Value log = readJobLog(job);
    EXPECT_EQ(log["status_code"].asInt(), -1002);
    EXPECT_EQ(log["status_message"].asString(), "File Error");
    EXPECT_EQ(log["ip_file_path"].asString(), kIpList);
    EXPECT_EQ(log["plu_file_path"].asString(), pluFilePath(c.job));
    EXPECT_FALSE(log.isMember("download_status"));
    EXPECT_EQ(sim_.state(scale).connections, 0);
}

const char kPreKeyFormatError[] =
    "1.read ip file\n"
    "2.read prekey_mapping file\n"
    "2.1 read prekey_mapping file fail,maybe foramt error\n"
    "4 send prekey to scale over\n"
    "File Error\n";
const char kPreKeyUnreadable[] =
    "1.read ip file\n"
    "2.read prekey_mapping file\n"
    "2.1 read prekey_mapping file error\n"
    "4 send prekey to scale over\n"
    "File Error\n";
// The print format job has no scale stage here, so no closing "4 send
// printFormat ..." line either.
const char kPrintFormatEmpty[] =
    "1.read ip file\n2.read printfomat file\n2.1 read printfomat file empty\nFile Error\n";
const char kPrintFormatUnreadable[] = "1.read ip file\n2.read printfomat file\nFile Error\n";

INSTANTIATE_TEST_SUITE_P(
    Inputs, InputFileErrorTest,
    ::testing::Values(
        InputFailureCase{"DeleteNoIpList", kDeletePlu25, IpList::Missing, nullptr,
                         "1.read ip file\n1.1.read ip file fail\nFile Error\n"},
        InputFailureCase{"DeleteEmptyIpList", kDeletePlu25, IpList::Empty, nullptr,
                         "1.read ip file\n1.1.read ip file fail\nFile Error\n"},

        InputFailureCase{"PreKeyNoIpList", kSendPreKey, IpList::Missing, kTwoKeys,
                         "1.read ip file\n"
                         "1.1.read ip file fail\n"
                         "4 send prekey to scale over\n"
                         "File Error\n"},
        InputFailureCase{"PreKeyNoMappingFile", kSendPreKey, IpList::ListsTheScale, nullptr,
                         kPreKeyUnreadable},
        // A directory cannot be read as the mapping file: the job's own error
        // line and a job log, not an exception from the read.
        InputFailureCase{"PreKeyMappingPathNamingADirectory", kSendPreKey, IpList::ListsTheScale,
                         kDirectory, kPreKeyUnreadable},
        InputFailureCase{"PreKeyMappingNotJson", kSendPreKey, IpList::ListsTheScale,
                         "{\"mapping\": [", kPreKeyFormatError},
        // Text mode ends the document inside a string.
        InputFailureCase{"PreKeyMappingCutByControlZ", kSendPreKey, IpList::ListsTheScale,
                         "{\"mapping\":[{\"presetkey\":\"2\x1A\"}]}", kPreKeyFormatError},
        InputFailureCase{"PreKeyEmptyMappingFile", kSendPreKey, IpList::ListsTheScale, "",
                         kPreKeyFormatError},

        InputFailureCase{"PrintFormatNoIpList", kSendFormatNo1, IpList::Missing,
                         "TEXT 10,10,NAME\nPRINT 1\n",
                         "1.read ip file\n1.1.read ip file fail\nFile Error\n"},
        InputFailureCase{"PrintFormatNoFormatFile", kSendFormatNo1, IpList::ListsTheScale, nullptr,
                         kPrintFormatUnreadable},
        // A directory in the format file's place cannot be read: no line, as
        // for a missing file, rather than the empty-file line.
        InputFailureCase{"PrintFormatPathNamingADirectory", kSendFormatNo1, IpList::ListsTheScale,
                         kDirectory, kPrintFormatUnreadable},
        InputFailureCase{"PrintFormatEmptyFile", kSendFormatNo1, IpList::ListsTheScale, "",
                         kPrintFormatEmpty},
        // Three one-letter lines collect 12 characters.
        InputFailureCase{"PrintFormatThreeShortLines", kSendFormatNo1, IpList::ListsTheScale,
                         "A\nB\nC\n", kPrintFormatEmpty},
        // 16 characters collect 19.
        InputFailureCase{"PrintFormatSixteenCharacterLine", kSendFormatNo1, IpList::ListsTheScale,
                         "abcdefghijklmnop\n", kPrintFormatEmpty},
        InputFailureCase{"PrintFormatOnlyEmptyLines", kSendFormatNo1, IpList::ListsTheScale,
                         "\n\n\n\n\n\n", kPrintFormatEmpty}),
    CaseName());

}  // namespace
}  // namespace veldra::test
