/*
 * Runs the preset key job against simulated scales with mapping files of many shapes, and checks
 * what reaches the wire. Each test first lists a scale in the IP list, then writes the mapping and
 * calls the export, then compares the console text, the job log or the scale's recorded state. The
 * cases fall into three groups: mappings sent entry by entry, valid JSON that stops the job
 * partway, and mappings that count as empty.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "setup/setup_job_support.h"

namespace veldra::test {
namespace {

using ::testing::IsEmpty;

class PreKeyJobTest : public SetupJobTest {
protected:
    // The IP list must already exist, so call listOneScale() first; this writes just the mapping
    // before the export reads both.
    JobRun run(const std::string& mapping) {
        writeFile("mapping.json", mapping);
        return runExport([] { return SendPreKey(kIpList, "mapping.json"); });
    }
};

struct MappingCase {
    const char* name;
    const char* mapping;
    // A missing or null value is expected as an empty text, not as a dropped entry.
    std::vector<std::pair<std::string, std::string>> sent;  // key and PLU texts, in order
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of its
// type.
void PrintTo(const MappingCase& c, std::ostream* os) { *os << c.name; }

using PreKeyMappingTest = SetupJobCaseTest<MappingCase, PreKeyJobTest>;

// Whatever JSON type a value has, the scale receives its text.
TEST_P(PreKeyMappingTest, SendsEveryEntryAsTexts) {
    const std::string scale = listOneScale();

    Json::Value log = readJobLog(run(GetParam().mapping));

    EXPECT_EQ(log["status_code"].asInt(), 0);
    std::vector<std::string> expected;
    for (const auto& [key, plu] : GetParam().sent) expected.push_back(presetKeyMessage(key, plu));
    sim::ScaleState state = settled(scale);
    EXPECT_EQ(state.messages, expected);
    // Stops here on an empty list, since front() on it would be undefined behaviour.
    ASSERT_FALSE(state.frames.empty());
    // The header announces the number of entries, repeated keys included: the duplicates case
    // sends key 3 twice and expects a count of 2.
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
    CaseName());

struct MisshapenCase {
    const char* name;
    const char* mapping;
};

void PrintTo(const MisshapenCase& c, std::ostream* os) { *os << c.name; }

using PreKeyMisshapenTest = SetupJobCaseTest<MisshapenCase, PreKeyJobTest>;

// Valid JSON of the wrong shape ends the job in its guard: the library's
// message on one line, no further step, no job log, no scale contacted.
TEST_P(PreKeyMisshapenTest, EndsWithOneMessageLineAndNoLog) {
    const std::string scale = listOneScale();

    JobRun job = run(GetParam().mapping);

    const std::string head =
        std::string(kSeparator) + "1.read ip file\n2.read prekey_mapping file\n";
    // rfind with position 0 tests for a prefix. It is an ASSERT because substr below throws when
    // the output is shorter than the head.
    ASSERT_EQ(job.out.rfind(head, 0), 0u) << job.out;
    const std::string rest = job.out.substr(head.size());
    // Without this check an empty rest would pass the next one: find gives npos, and size() - 1
    // wraps round to the same value.
    ASSERT_FALSE(rest.empty());
    EXPECT_EQ(rest.find('\n'), rest.size() - 1) << rest;
    EXPECT_EQ(rest.find("2.1"), std::string::npos) << rest;
    EXPECT_FALSE(fileExists(logPath(job)));
    EXPECT_EQ(sim_.state(scale).connections, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, PreKeyMisshapenTest,
    ::testing::Values(MisshapenCase{"RootArray", R"([{"presetkey":"1","plu_num":"1"}])"},
                      MisshapenCase{"MappingObjectWithMembers", R"({"mapping":{"a":1}})"},
                      MisshapenCase{"EntryNotObject", R"({"mapping":["1"]})"},
                      MisshapenCase{"KeyIsArray", R"({"mapping":[{"presetkey":[1]}]})"}),
    CaseName());

// A root of null or a "mapping" that is no array reads as an empty list.
TEST_F(PreKeyJobTest, ScalarOrMissingMappingReadsAsEmpty) {
    // Every round adds a fresh scale and writes a list with that address alone, so settled() can
    // expect its default of one connection.
    for (const char* mapping : {"null", R"({"mapping":"1"})", R"({"other":[]})", "{}"}) {
        SCOPED_TRACE(mapping);
        const std::string scale = listOneScale();

        JobRun job = run(mapping);

        EXPECT_NE(job.out.find("2.1 read prekey_mapping success\n"), std::string::npos) << job.out;
        // The scale is connected to but gets no frame, not even a header with a count of 0.
        EXPECT_THAT(settled(scale).frames, IsEmpty());
    }
}

}  // namespace
}  // namespace veldra::test
