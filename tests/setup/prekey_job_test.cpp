#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "scalesim/scalesim.h"
#include "setup/setup_job_support.h"

namespace veldra {
namespace {

namespace wire = test::wire;

using test::downloadStatus;
using test::readJobLog;
using test::runExport;
using test::writeFile;
using test::writeIpList;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

const char kTwoKeys[] =
    R"({"mapping":[{"presetkey":"1","plu_num":"1001"},{"presetkey":"2","plu_num":"1002"}]})";

std::string presetKeyMessage(const std::string& key, const std::string& plu) {
    return R"({"url":"post","type":"presetkey","no":"","body":{"PresetKey":")" + key +
           R"(","PresetPLU":")" + plu + R"("}})";
}

sim::ScaleOptions withFaults(const sim::Faults& faults) {
    sim::ScaleOptions options;
    options.faults = faults;
    return options;
}

class PreKeyJobTest : public test::SetupJobTest {
protected:
    test::JobRun run(const std::string& mapping) {
        writeFile("mapping.json", mapping);
        return runExport([] { return SendPreKey("ip.txt", "mapping.json"); });
    }
};

TEST_F(PreKeyJobTest, ServesScalesInListOrderAndRecordsEachOutcome) {
    const std::string first = sim_.addScale();
    const std::string refused = sim_.addScale(test::refusingScale());
    const std::string third = sim_.addScale();
    writeIpList("ip.txt", {first, refused, third});

    test::JobRun job = run(kTwoKeys);

    EXPECT_EQ(job.out,
              "-----------------------------\n"
              "1.read ip file\n"
              "2.read prekey_mapping file\n"
              "2.1 read prekey_mapping success\n"
              "3 send prekey to scale\n"
              "4 send prekey to scale over\n"
              "Download was not 100% successful\n");
    Json::Value log = readJobLog(job);
    EXPECT_EQ(log["status_code"].asInt(), -1001);
    EXPECT_EQ(log["plu_file_path"].asString(), "mapping.json");
    EXPECT_EQ(log["ip_file_path"].asString(), "ip.txt");
    EXPECT_THAT(downloadStatus(log),
                ElementsAre(Pair(first, true), Pair(refused, false), Pair(third, true)));

    // Every connected scale gets the whole list on a connection of its own.
    for (const std::string& address : {first, third}) {
        sim::ScaleState scale = settled(address);
        EXPECT_EQ(scale.connections, 1) << address;
        EXPECT_THAT(
            scale.frames,
            ElementsAre(wire::header(2, "PRESETKEY"), wire::message(presetKeyMessage("1", "1001")),
                        wire::message(presetKeyMessage("2", "1002")), wire::end()))
            << address;
        EXPECT_THAT(scale.presetKeys, ElementsAre(Pair("1", "1001"), Pair("2", "1002")));
    }
}

TEST_F(PreKeyJobTest, AllScalesAcceptingGivesOk) {
    const std::string first = sim_.addScale();
    const std::string second = sim_.addScale();
    writeIpList("ip.txt", {first, second});

    Json::Value log = readJobLog(run(kTwoKeys));

    EXPECT_EQ(log["status_code"].asInt(), 0);
    EXPECT_EQ(log["status_message"].asString(), "OK");
    EXPECT_THAT(downloadStatus(log), ElementsAre(Pair(first, true), Pair(second, true)));
}

// A scale that rejects an assignment fails alone; the next one is still served.
TEST_F(PreKeyJobTest, RejectedAssignmentFailsOnlyThatScale) {
    sim::Faults nakSecondKey;
    nakSecondKey.nakAtFrame = 3;  // header, first key, second key
    const std::string rejecting = sim_.addScale(withFaults(nakSecondKey));
    const std::string accepting = sim_.addScale();
    writeIpList("ip.txt", {rejecting, accepting});

    Json::Value log = readJobLog(run(kTwoKeys));

    EXPECT_THAT(downloadStatus(log), ElementsAre(Pair(rejecting, false), Pair(accepting, true)));
    EXPECT_EQ(settled(rejecting).frames.size(), 3u);
    EXPECT_EQ(settled(accepting).frames.size(), 4u);
}

struct MappingCase {
    const char* name;
    const char* mapping;
    std::vector<std::pair<std::string, std::string>> sent;  // key and PLU texts, in order
};

void PrintTo(const MappingCase& c, std::ostream* os) { *os << c.name; }

class PreKeyMappingTest : public PreKeyJobTest,
                          public ::testing::WithParamInterface<MappingCase> {};

// Whatever JSON type a value has, the scale receives its text.
TEST_P(PreKeyMappingTest, SendsEveryEntryAsTexts) {
    const std::string scale = sim_.addScale();
    writeIpList("ip.txt", {scale});

    Json::Value log = readJobLog(run(GetParam().mapping));

    EXPECT_EQ(log["status_code"].asInt(), 0);
    std::vector<std::string> expected;
    for (const auto& [key, plu] : GetParam().sent) expected.push_back(presetKeyMessage(key, plu));
    sim::ScaleState state = settled(scale);
    EXPECT_EQ(state.messages, expected);
    ASSERT_FALSE(state.frames.empty());
    EXPECT_EQ(state.frames.front(),
              wire::header(static_cast<std::uint32_t>(GetParam().sent.size()), "PRESETKEY"));
}

INSTANTIATE_TEST_SUITE_P(
    Mappings, PreKeyMappingTest,
    ::testing::Values(
        MappingCase{"JsonNumbers", R"({"mapping":[{"presetkey":5,"plu_num":12}]})", {{"5", "12"}}},
        MappingCase{"MissingPluNumber", R"({"mapping":[{"presetkey":"7"}]})", {{"7", ""}}},
        MappingCase{
            "NullBooleanAndReal",
            R"({"mapping":[{"presetkey":null,"plu_num":true},{"presetkey":1.5,"plu_num":false}]})",
            {{"", "true"}, {"1.5", "false"}}},
        MappingCase{"CommentLines",
                    "// keys of the front row\n"
                    "{\n"
                    "  // first key\n"
                    "  \"mapping\": [ {\"presetkey\": \"1\", \"plu_num\": \"1001\"} ] /* end */\n"
                    "}\n",
                    {{"1", "1001"}}},
        MappingCase{"DuplicatesKeptInOrderAndOtherMembersIgnored",
                    R"({"shop":"north","mapping":[{"presetkey":"3","plu_num":"30"},)"
                    R"({"presetkey":"3","plu_num":"31","extra":1}]})",
                    {{"3", "30"}, {"3", "31"}}},
        // Text mode ends the file at a Ctrl-Z byte: what follows is not read.
        MappingCase{"ControlZEndsTheFile",
                    "{\"mapping\":[{\"presetkey\":\"2\",\"plu_num\":\"20\"}]}\r\n\x1A"
                    "{\"mapping\":[]}",
                    {{"2", "20"}}},
        MappingCase{"CrLfLineEnds",
                    "{\r\n\"mapping\":[\r\n{\"presetkey\":\"9\",\"plu_num\":\"90\"}\r\n]\r\n}\r\n",
                    {{"9", "90"}}}),
    test::CaseName());

// With nothing mapped, each scale is connected but the link refuses to send
// an empty list, so every scale fails.
TEST_F(PreKeyJobTest, NoEntriesFailsEveryScaleWithoutSending) {
    const std::string scale = sim_.addScale();
    writeIpList("ip.txt", {scale});

    test::JobRun job = run(R"({"mapping":[]})");

    EXPECT_NE(job.out.find("2.1 read prekey_mapping success\n3 send prekey to scale\n"),
              std::string::npos)
        << job.out;
    Json::Value log = readJobLog(job);
    EXPECT_EQ(log["status_code"].asInt(), -1001);
    EXPECT_THAT(downloadStatus(log), ElementsAre(Pair(scale, false)));
    EXPECT_THAT(settled(scale).frames, IsEmpty());
}

struct InputFailureCase {
    const char* name;
    bool ipListPresent;
    const char* mapping;  // nullptr: no mapping file
    const char* out;      // what follows the separator
};

void PrintTo(const InputFailureCase& c, std::ostream* os) { *os << c.name; }

class PreKeyInputFailureTest : public PreKeyJobTest,
                               public ::testing::WithParamInterface<InputFailureCase> {};

TEST_P(PreKeyInputFailureTest, LogsFileErrorAndContactsNoScale) {
    const std::string scale = sim_.addScale();
    if (GetParam().ipListPresent) writeIpList("ip.txt", {scale});
    if (GetParam().mapping != nullptr) writeFile("mapping.json", GetParam().mapping);

    test::JobRun job = runExport([] { return SendPreKey("ip.txt", "mapping.json"); });

    EXPECT_EQ(job.out, std::string("-----------------------------\n") + GetParam().out);
    Json::Value log = readJobLog(job);
    EXPECT_EQ(log["status_code"].asInt(), -1002);
    EXPECT_EQ(log["status_message"].asString(), "File Error");
    EXPECT_FALSE(log.isMember("download_status"));
    EXPECT_EQ(sim_.state(scale).connections, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, PreKeyInputFailureTest,
    ::testing::Values(InputFailureCase{"NoIpList", false, kTwoKeys,
                                       "1.read ip file\n"
                                       "1.1.read ip file fail\n"
                                       "4 send prekey to scale over\n"
                                       "File Error\n"},
                      InputFailureCase{"NoMappingFile", true, nullptr,
                                       "1.read ip file\n"
                                       "2.read prekey_mapping file\n"
                                       "2.1 read prekey_mapping file error\n"
                                       "4 send prekey to scale over\n"
                                       "File Error\n"},
                      InputFailureCase{"MappingNotJson", true, "{\"mapping\": [",
                                       "1.read ip file\n"
                                       "2.read prekey_mapping file\n"
                                       "2.1 read prekey_mapping file fail,maybe foramt error\n"
                                       "4 send prekey to scale over\n"
                                       "File Error\n"},
                      // Text mode ends the document inside a string.
                      InputFailureCase{"MappingCutByControlZ", true,
                                       "{\"mapping\":[{\"presetkey\":\"2\x1A\"}]}",
                                       "1.read ip file\n"
                                       "2.read prekey_mapping file\n"
                                       "2.1 read prekey_mapping file fail,maybe foramt error\n"
                                       "4 send prekey to scale over\n"
                                       "File Error\n"},
                      InputFailureCase{"EmptyMappingFile", true, "",
                                       "1.read ip file\n"
                                       "2.read prekey_mapping file\n"
                                       "2.1 read prekey_mapping file fail,maybe foramt error\n"
                                       "4 send prekey to scale over\n"
                                       "File Error\n"}),
    test::CaseName());

// A directory where the mapping file should be cannot be read as one: the
// job's own error line and a job log, not an exception from the read.
TEST_F(PreKeyJobTest, MappingPathNamingADirectoryIsUnreadable) {
    const std::string scale = sim_.addScale();
    writeIpList("ip.txt", {scale});
    std::filesystem::create_directory("mapping.json");

    test::JobRun job = runExport([] { return SendPreKey("ip.txt", "mapping.json"); });

    EXPECT_EQ(job.out,
              "-----------------------------\n"
              "1.read ip file\n"
              "2.read prekey_mapping file\n"
              "2.1 read prekey_mapping file error\n"
              "4 send prekey to scale over\n"
              "File Error\n");
    EXPECT_EQ(readJobLog(job)["status_code"].asInt(), -1002);
    EXPECT_EQ(sim_.state(scale).connections, 0);
}

struct MisshapenCase {
    const char* name;
    const char* mapping;
};

void PrintTo(const MisshapenCase& c, std::ostream* os) { *os << c.name; }

class PreKeyMisshapenTest : public PreKeyJobTest,
                            public ::testing::WithParamInterface<MisshapenCase> {};

// Valid JSON of the wrong shape ends the job in its guard: the library's
// message on one line, no further step, no job log, no scale contacted.
TEST_P(PreKeyMisshapenTest, EndsWithOneMessageLineAndNoLog) {
    const std::string scale = sim_.addScale();
    writeIpList("ip.txt", {scale});

    test::JobRun job = run(GetParam().mapping);

    const std::string head =
        "-----------------------------\n1.read ip file\n2.read prekey_mapping file\n";
    ASSERT_EQ(job.out.rfind(head, 0), 0u) << job.out;
    const std::string rest = job.out.substr(head.size());
    ASSERT_FALSE(rest.empty());
    EXPECT_EQ(rest.find('\n'), rest.size() - 1) << rest;
    EXPECT_EQ(rest.find("2.1"), std::string::npos) << rest;
    EXPECT_FALSE(test::fileExists(test::logPath(job)));
    EXPECT_EQ(sim_.state(scale).connections, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, PreKeyMisshapenTest,
    ::testing::Values(MisshapenCase{"RootArray", R"([{"presetkey":"1","plu_num":"1"}])"},
                      MisshapenCase{"MappingObjectWithMembers", R"({"mapping":{"a":1}})"},
                      MisshapenCase{"EntryNotObject", R"({"mapping":["1"]})"},
                      MisshapenCase{"KeyIsArray", R"({"mapping":[{"presetkey":[1]}]})"}),
    test::CaseName());

// A root of null or a "mapping" that is no array reads as an empty list.
TEST_F(PreKeyJobTest, ScalarOrMissingMappingReadsAsEmpty) {
    for (const char* mapping : {"null", R"({"mapping":"1"})", R"({"other":[]})", "{}"}) {
        SCOPED_TRACE(mapping);
        const std::string scale = sim_.addScale();
        writeIpList("ip.txt", {scale});

        test::JobRun job = run(mapping);

        EXPECT_NE(job.out.find("2.1 read prekey_mapping success\n"), std::string::npos) << job.out;
        EXPECT_THAT(settled(scale).frames, IsEmpty());
    }
}

}  // namespace
}  // namespace veldra
