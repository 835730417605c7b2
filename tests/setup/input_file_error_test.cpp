#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "setup/setup_job_support.h"

namespace veldra::test {
namespace {

// A set-up job as these cases call it.
struct Job {
    char* (*call)();
    const char* inputPath;  // the file it reads beside the IP list; nullptr: none
};

const Job kDeletePlu{[] { return DeletePlu(kIpList, 25); }, nullptr};
const Job kSendPreKey{[] { return SendPreKey(kIpList, "mapping.json"); }, "mapping.json"};
const Job kSendPrintFormat{[] { return SendPrintFormat(kIpList, "format.txt", 1); }, "format.txt"};

enum class IpList { Missing, Empty, ListsTheScale };

// Stands for a directory where the job's input file should be.
const char kDirectory[] = "(a directory)";

struct InputFailureCase {
    const char* name;
    Job job;
    IpList ipList;
    const char* input;        // the input file's bytes; nullptr: no file; or kDirectory
    const char* pluFilePath;  // as the log reports it
    const char* out;          // what follows the separator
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
    if (c.input == kDirectory) {
        std::filesystem::create_directory(c.job.inputPath);
    } else if (c.input != nullptr) {
        writeFile(c.job.inputPath, c.input);
    }

    JobRun job = runExport(c.job.call);

    EXPECT_EQ(job.out, std::string(kSeparator) + c.out);
    Json::Value log = readJobLog(job);
    EXPECT_EQ(log["status_code"].asInt(), -1002);
    EXPECT_EQ(log["status_message"].asString(), "File Error");
    EXPECT_EQ(log["ip_file_path"].asString(), kIpList);
    EXPECT_EQ(log["plu_file_path"].asString(), c.pluFilePath);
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
        InputFailureCase{"DeleteNoIpList", kDeletePlu, IpList::Missing, nullptr, "",
                         "1.read ip file\n1.1.read ip file fail\nFile Error\n"},
        InputFailureCase{"DeleteEmptyIpList", kDeletePlu, IpList::Empty, nullptr, "",
                         "1.read ip file\n1.1.read ip file fail\nFile Error\n"},

        InputFailureCase{
            "PreKeyNoIpList", kSendPreKey, IpList::Missing,
            R"({"mapping":[{"presetkey":"1","plu_num":"1001"},{"presetkey":"2","plu_num":"1002"}]})",
            "mapping.json",
            "1.read ip file\n"
            "1.1.read ip file fail\n"
            "4 send prekey to scale over\n"
            "File Error\n"},
        InputFailureCase{"PreKeyNoMappingFile", kSendPreKey, IpList::ListsTheScale, nullptr,
                         "mapping.json", kPreKeyUnreadable},
        // A directory cannot be read as the mapping file: the job's own error
        // line and a job log, not an exception from the read.
        InputFailureCase{"PreKeyMappingPathNamingADirectory", kSendPreKey, IpList::ListsTheScale,
                         kDirectory, "mapping.json", kPreKeyUnreadable},
        InputFailureCase{"PreKeyMappingNotJson", kSendPreKey, IpList::ListsTheScale,
                         "{\"mapping\": [", "mapping.json", kPreKeyFormatError},
        // Text mode ends the document inside a string.
        InputFailureCase{"PreKeyMappingCutByControlZ", kSendPreKey, IpList::ListsTheScale,
                         "{\"mapping\":[{\"presetkey\":\"2\x1A\"}]}", "mapping.json",
                         kPreKeyFormatError},
        InputFailureCase{"PreKeyEmptyMappingFile", kSendPreKey, IpList::ListsTheScale, "",
                         "mapping.json", kPreKeyFormatError},

        InputFailureCase{"PrintFormatNoIpList", kSendPrintFormat, IpList::Missing,
                         "TEXT 10,10,NAME\nPRINT 1\n", "format.txt",
                         "1.read ip file\n1.1.read ip file fail\nFile Error\n"},
        InputFailureCase{"PrintFormatNoFormatFile", kSendPrintFormat, IpList::ListsTheScale,
                         nullptr, "format.txt", kPrintFormatUnreadable},
        // A directory in the format file's place cannot be read: no line, as
        // for a missing file, rather than the empty-file line.
        InputFailureCase{"PrintFormatPathNamingADirectory", kSendPrintFormat, IpList::ListsTheScale,
                         kDirectory, "format.txt", kPrintFormatUnreadable},
        InputFailureCase{"PrintFormatEmptyFile", kSendPrintFormat, IpList::ListsTheScale, "",
                         "format.txt", kPrintFormatEmpty},
        // Three one-letter lines collect 12 characters.
        InputFailureCase{"PrintFormatThreeShortLines", kSendPrintFormat, IpList::ListsTheScale,
                         "A\nB\nC\n", "format.txt", kPrintFormatEmpty},
        // 16 characters collect 19.
        InputFailureCase{"PrintFormatSixteenCharacterLine", kSendPrintFormat, IpList::ListsTheScale,
                         "abcdefghijklmnop\n", "format.txt", kPrintFormatEmpty},
        InputFailureCase{"PrintFormatOnlyEmptyLines", kSendPrintFormat, IpList::ListsTheScale,
                         "\n\n\n\n\n\n", "format.txt", kPrintFormatEmpty}),
    CaseName());

}  // namespace
}  // namespace veldra::test
