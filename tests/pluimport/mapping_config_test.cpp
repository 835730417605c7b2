/*
 * Checks the three steps that fill a PluMappingConfig from JSON files: readMappingSelect reads the
 * import kind, readMapping the flags, path and mapping for delimited files, and
 * readStartIndexMapping the rules for fixed-width files, which it also applies to the source. The
 * steps share one status: the first two run only on 0 and set -102 on failure. The third goes by
 * selectType instead, so that value has to be set before it is called. Values of the wrong type
 * end the job with a JsonCpp exception, or with a false return when the fixed-width mapping is no
 * array.
 */
#include "pluimport/mapping_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/capture.h"
#include "support/workdir.h"

namespace veldra {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// These paths are relative, so the steps find the files that a test has written to its own work
// directory.
const std::string kSelect = "dll_config_files/product_mapping_select.json";
const std::string kMapping = "dll_config_files/product_mapping.json";
const std::string kStartIndex = "dll_config_files/product_mapping_startindex.json";

class MappingConfigTest : public ::testing::Test {
protected:
    // Runs a step and keeps what it printed.
    template <typename Step>
    void run(Step step) {
        output = test::captureStdout(step);
    }

    // The message of the JsonCpp error that ends the job.
    std::string messageOf(const std::function<void()>& step) {
        // Stays in place if the step doesn't throw, so a comparison with the expected message then
        // fails with a readable text.
        std::string error = "nothing thrown";
        output = test::captureStdout([&] {
            try {
                step();
            } catch (const Json::LogicError& thrown) {
                error = thrown.what();
            }
        });
        return error;
    }

    // What the fixed-width step left: whether the job goes on, the status,
    // the records it read.
    struct StartIndexRun {
        bool goOn;
        int status;
        std::vector<std::string> records;
    };

    // Runs the fixed-width step for `sourcePath`, entered with `status`.
    StartIndexRun readStartIndex(const std::string& sourcePath, int status = 0) {
        // goOn starts as false, so a true in the result must come from the step itself.
        StartIndexRun result{false, status, {}};
        run([&] {
            // Reads and writes the fixture's config: a test sets selectType there beforehand and
            // looks at the rules there afterwards.
            result.goOn = readStartIndexMapping(result.status, config, sourcePath, result.records);
        });
        return result;
    }

    test::ScopedWorkDir dir;
    PluMappingConfig config;
    std::string output;
};

// ---- product_mapping_select.json

TEST_F(MappingConfigTest, SelectReadsTypesAndConvertsThemToInt) {
    struct Case {
        const char* document;
        int selectType;
        int tareNumberType;
    };
    // Numbers and bools are converted, with 1.9 cut to 1 and true read as 1; null and missing
    // members give 0. Text that is no valid JSON, even an empty file, leaves both types at 0 and
    // the status at 0.
    const Case cases[] = {
        {R"({"mapping_select_type": 1, "tare_number_type": 2})", 1, 2},
        {R"({"mapping_select_type": 1.0})", 1, 0},
        {R"({"mapping_select_type": 1.9, "tare_number_type": true})", 1, 1},
        {R"(// comments are allowed
            {"mapping_select_type": null /* and here */})",
         0, 0},
        {"{}", 0, 0},
        {"null", 0, 0},
        {"{ not json", 0, 0},
        {"", 0, 0},
    };
    for (const Case& c : cases) {
        test::writeFile(kSelect, c.document);
        // A new config for each case, so that a 0 can't be confused with a value left from the
        // case before.
        PluMappingConfig fresh;
        int status = 0;
        run([&] { readMappingSelect(status, fresh); });
        EXPECT_EQ(status, 0) << c.document;
        EXPECT_EQ(output, "1->2.read product_mapping_select\n");
        EXPECT_EQ(fresh.selectType, c.selectType) << c.document;
        EXPECT_EQ(fresh.tareNumberType, c.tareNumberType) << c.document;
    }
}

TEST_F(MappingConfigTest, SelectValuesOfTheWrongTypeEndTheJob) {
    struct Case {
        const char* document;
        const char* message;
    };
    // The string "1" is refused although it holds a number: only real JSON numbers, bools and null
    // convert to Int.
    const Case cases[] = {
        {R"({"mapping_select_type": "1"})", "Value is not convertible to Int."},
        {R"({"tare_number_type": [0]})", "Value is not convertible to Int."},
        // JsonCpp's own range and type checks.
        {R"({"mapping_select_type": 3000000000})", "out of Int range"},
        {R"([1])", "requires objectValue or nullValue"},
    };
    for (const Case& c : cases) {
        test::writeFile(kSelect, c.document);
        int status = 0;
        // Compares only a part of the message, because JsonCpp puts more text around some of
        // these.
        EXPECT_THAT(messageOf([&] { readMappingSelect(status, config); }), HasSubstr(c.message))
            << c.document;
    }
}

TEST_F(MappingConfigTest, SelectFileMissingFailsTheStep) {
    int status = 0;
    run([&] { readMappingSelect(status, config); });
    // Only the missing file fails this step; a file with broken JSON passes with the default
    // types.
    EXPECT_EQ(status, -102);
    EXPECT_EQ(output, "1->2.read product_mapping_select\n");
}

TEST_F(MappingConfigTest, StepsRunOnlyOnStatusZero) {
    // Both files hold values that differ from the defaults, so the unchanged config below proves
    // that neither was applied.
    test::writeFile(kSelect, R"({"mapping_select_type": 1})");
    test::writeFile(kMapping, R"({"import_file_header": true})");
    int status = -101;
    std::string path;
    run([&] {
        readMappingSelect(status, config);
        readMapping(status, config, path);
    });
    EXPECT_EQ(status, -101);
    EXPECT_EQ(output, "");
    EXPECT_EQ(config.selectType, 0);
    EXPECT_FALSE(config.importFileHeader);
}

// ---- product_mapping.json

TEST_F(MappingConfigTest, MappingReadsFlagsMappingAndFallbackPath) {
    // The raw string passes the doubled backslashes on to the JSON parser, which makes one of each
    // pair. The merge flag is the number 1 and must be read as true.
    test::writeFile(kMapping, R"({
        // the shop's export
        "import_file_path": "C:\\shop\\plu.csv",
        "import_file_encoding": "GBK",
        "import_file_type": "csv",
        "import_file_header": true,
        "import_file_merge": 1,
        "mapping": [{"target_field_name": "PLU", "source_index": 0}]
    })");
    int status = 0;
    std::string path;
    run([&] { readMapping(status, config, path); });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(output, "2.read product_mapping file\n");
    EXPECT_EQ(path, "C:\\shop\\plu.csv");
    EXPECT_TRUE(config.importFileHeader);
    EXPECT_TRUE(config.importFileMerge);
    ASSERT_TRUE(config.mapping.isArray());
    EXPECT_EQ(config.mapping[0]["target_field_name"].asString(), "PLU");

    // A path from the host wins over the file's.
    std::string given = "given.csv";
    // The config and its path are the same as before; only the given path isn't empty now, and the
    // step must leave it alone.
    run([&] { readMapping(status, config, given); });
    EXPECT_EQ(given, "given.csv");
}

TEST_F(MappingConfigTest, MappingDefaults) {
    test::writeFile(kMapping, "{}");
    int status = 0;
    std::string path;
    run([&] { readMapping(status, config, path); });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(path, "");
    EXPECT_FALSE(config.importFileHeader);
    EXPECT_FALSE(config.importFileMerge);
    // Without a "mapping" member the value is null and the step still succeeds; the fixed-width
    // step refuses the same gap.
    EXPECT_TRUE(config.mapping.isNull());
}

TEST_F(MappingConfigTest, MappingFileMissingOrInvalidFailsTheStep) {
    int status = 0;
    std::string path;
    run([&] { readMapping(status, config, path); });
    EXPECT_EQ(status, -102);
    EXPECT_EQ(output, "2.read product_mapping file\n");

    // Unlike the select file, a mapping file with broken JSON fails the step, and the parser's
    // report follows the progress line.
    test::writeFile(kMapping, "{\"mapping\": [}");
    // Set back to 0, because the first run left -102 and the step would otherwise be skipped.
    status = 0;
    run([&] { readMapping(status, config, path); });
    EXPECT_EQ(status, -102);
    EXPECT_THAT(output, StartsWith("2.read product_mapping file\n* Line 1, Column "));
    EXPECT_THAT(output, HasSubstr("\n\n"));
}

TEST_F(MappingConfigTest, MappingValuesOfTheWrongTypeEndTheJob) {
    struct Case {
        const char* document;
        const char* message;
    };
    // The encoding and file type are converted to strings as well, so a wrong type in either ends
    // the job like one in the path.
    const Case cases[] = {
        {R"({"import_file_header": "true"})", "Value is not convertible to bool."},
        {R"({"import_file_merge": {}})", "Value is not convertible to bool."},
        {R"({"import_file_path": []})", "Type is not convertible to string"},
        {R"({"import_file_encoding": {"x": 1}})", "Type is not convertible to string"},
        {R"({"import_file_type": [1]})", "Type is not convertible to string"},
    };
    for (const Case& c : cases) {
        test::writeFile(kMapping, c.document);
        int status = 0;
        std::string path;
        EXPECT_EQ(messageOf([&] { readMapping(status, config, path); }), c.message) << c.document;
    }
}

// ---- product_mapping_startindex.json

TEST_F(MappingConfigTest, StartIndexRunsOnlyForFixedWidthImport) {
    // If this file were read, its mapping, which is no array, would end the job with a message.
    // The config keeps selectType 0 here, so the step must leave both the file and the status
    // alone.
    test::writeFile(kStartIndex, R"({"mapping": 5})");
    const StartIndexRun step = readStartIndex("x", -102);
    EXPECT_TRUE(step.goOn);
    EXPECT_EQ(step.status, -102);
    EXPECT_EQ(output, "");
}

TEST_F(MappingConfigTest, StartIndexClearsAFailedMappingStepWithoutReading) {
    // With selectType 1 the step takes over from a failed readMapping: it turns -102 into 0 and
    // lets the job go on, but this time reads neither rules nor records.
    config.selectType = 1;
    test::writeFile(kStartIndex, R"({"mapping": 5})");
    const StartIndexRun step = readStartIndex("x", -102);
    EXPECT_TRUE(step.goOn);
    EXPECT_EQ(step.status, 0);
    EXPECT_EQ(output, "");
    EXPECT_TRUE(step.records.empty());
}

TEST_F(MappingConfigTest, StartIndexBuildsRulesAndConvertsTheFile) {
    config.selectType = 1;
    // Starts as false, so the true checked below has to come from the fixed-width file.
    config.importFileMerge = false;
    test::writeFile(kStartIndex, R"({
        "import_file_path": "fixed.txt",
        "import_file_merge": true,
        "mapping": [
            {"target_field_name": "PLU", "import_rules": "0:5"},
            {"target_field_name": "UnitPrice", "import_rules": "5:6", "format": 100},
            {"target_field_name": "PluType", "import_rules": "11:1", "data_conversion": "1:0;2:1"},
            {"target_field_name": null},
            {}
        ]
    })");
    test::writeFile("fixed.txt", "000420012502\n\n000070000991\r\n");
    // The empty source path makes the step use import_file_path from the JSON file.
    const StartIndexRun step = readStartIndex("");
    EXPECT_TRUE(step.goOn);
    EXPECT_EQ(step.status, 0);
    EXPECT_EQ(output, "");
    EXPECT_EQ(config.fixedSourcePath, "fixed.txt");
    EXPECT_TRUE(config.importFileMerge);
    ASSERT_EQ(config.fixedRules.size(), 5u);
    EXPECT_EQ(config.fixedRules[1].targetFieldName, "UnitPrice");
    EXPECT_EQ(config.fixedRules[1].importRules, "5:6");
    // The JSON holds the number 100; the rule keeps it as text.
    EXPECT_EQ(config.fixedRules[1].format, "100");
    EXPECT_EQ(config.fixedRules[2].dataConversion, "1:0;2:1");
    EXPECT_EQ(config.fixedRules[3].targetFieldName, "");
    EXPECT_TRUE(config.mapping.isArray());
    // The two rules without a name or range still take a place in the record, which is why it ends
    // in two commas.
    EXPECT_THAT(step.records, ElementsAre("00042,12.50,1,,", "00007,0.99,0,,"));
}

TEST_F(MappingConfigTest, StartIndexSourceIsTheJobsPathWhenItHasOne) {
    config.selectType = 1;
    // The file named here is not written, so the two records can only come from mine.txt.
    test::writeFile(kStartIndex, R"({"import_file_path": "other.txt", "mapping": []})");
    test::writeFile("mine.txt", "a\nb\n");
    const StartIndexRun step = readStartIndex("mine.txt");
    EXPECT_EQ(config.fixedSourcePath, "mine.txt");
    // No rules: an empty record for every line.
    EXPECT_THAT(step.records, ElementsAre("", ""));
}

// A fixed-width mapping that is missing or unreadable gives no records and
// keeps what the other mapping file set.
TEST_F(MappingConfigTest, StartIndexMissingOrInvalidKeepsTheMappingAndReadsNothing) {
    struct Case {
        const char* name;
        const char* document;  // nullptr: no file
        const char* output;
    };
    // The missing case has to come first: both cases share one work directory, and the broken file
    // stays there once it is written. The broken one prints an error without a path, although
    // fixed.txt exists and was passed in.
    const Case cases[] = {
        {"missing", nullptr, ""},
        {"invalid", "{ broken", "Error opening file: \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the case before left; the merge flag and the mapping set next stand for the
        // values that readMapping would have stored.
        config = PluMappingConfig{};
        config.selectType = 1;
        config.importFileMerge = true;
        config.mapping = Json::Value(Json::arrayValue);
        config.mapping.append("kept");
        if (c.document != nullptr) test::writeFile(kStartIndex, c.document);
        test::writeFile("fixed.txt", "line\n");
        const StartIndexRun step = readStartIndex("fixed.txt");
        EXPECT_TRUE(step.goOn);
        EXPECT_EQ(step.status, 0);
        EXPECT_EQ(output, c.output);
        EXPECT_TRUE(step.records.empty());
        EXPECT_TRUE(config.importFileMerge);
        EXPECT_EQ(config.mapping[0].asString(), "kept");
    }
}

TEST_F(MappingConfigTest, StartIndexMappingThatIsNotAnArrayEndsTheJob) {
    // An object, no mapping at all and a string: an absent mapping is refused just like one of the
    // wrong type.
    for (const char* document : {R"({"mapping": {"a": 1}})", "{}", R"({"mapping": "x"})"}) {
        config.selectType = 1;
        test::writeFile(kStartIndex, document);
        // The source file exists and has a line, so the empty records below follow from the
        // refused mapping.
        test::writeFile("fixed.txt", "line\n");
        const StartIndexRun step = readStartIndex("fixed.txt");
        EXPECT_FALSE(step.goOn) << document;
        // The message has no line end, unlike the progress lines of the other steps.
        EXPECT_EQ(output, "error: startIndex mapping is not array") << document;
        EXPECT_TRUE(step.records.empty());
    }
}

TEST_F(MappingConfigTest, StartIndexElementsOfTheWrongTypeEndTheJob) {
    config.selectType = 1;
    struct Case {
        const char* document;
        const char* message;
    };
    // A single bad element ends the job even after a good one, and a wrong merge flag does so even
    // when the mapping is empty.
    const Case cases[] = {
        {R"({"mapping": [{"target_field_name": "PLU"}, 7]})", "requires objectValue or nullValue"},
        {R"({"mapping": [{"format": [100]}]})", "Type is not convertible to string"},
        {R"({"mapping": [], "import_file_merge": "yes"})", "Value is not convertible to bool."},
    };
    for (const Case& c : cases) {
        test::writeFile(kStartIndex, c.document);
        int status = 0;
        std::vector<std::string> records;
        // These errors arrive as exceptions, so the step's return value plays no part here, in
        // contrast to a mapping that is no array.
        EXPECT_THAT(messageOf([&] { readStartIndexMapping(status, config, "f.txt", records); }),
                    HasSubstr(c.message))
            << c.document;
    }
}

}  // namespace
}  // namespace veldra
