/*
 * Checks how the list of target fields is joined with the JSON mapping that says where their
 * values come from. readFieldFormat reads the format file at kFieldFormatPath, looks up each
 * field's name in the mapping and returns parallel lists of source indexes and data rules plus one
 * string of field types. It works only when entered with status 0, and sets -103 when the file is
 * missing or has fewer than twenty fields. A mapping of the wrong shape makes JsonCpp throw.
 */
#include "pluimport/field_format.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/capture.h"
#include "support/workdir.h"

namespace veldra {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

TEST(FieldAt, CutsAtTheDelimiterAndFallsBackToTheLastField) {
    struct Case {
        const char* text;
        std::size_t index;
        const char* field;
    };
    // An index past the end gives the last field: "a,b" at 2 is "b". "a,b," has three fields, the
    // last one empty, so 2 and 9 both give "".
    const Case cases[] = {
        {"a,b", 0, "a"}, {"a,b", 1, "b"}, {"a,b", 2, "b"}, {"a,b,", 2, ""},
        {"a,b,", 9, ""}, {"", 0, ""},     {"", 3, ""},     {"PLU", 1, "PLU"},
        {"x,,y", 1, ""}, {",x", 0, ""},   {",x", 1, "x"},  {"a b,c d", 1, "c d"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fieldAt(c.text, ",", c.index), c.field) << c.text << " [" << c.index << "]";
    }
    // The delimiter counts as a whole; cut at single colons, index 1 would be the empty text
    // between them.
    EXPECT_EQ(fieldAt("a::b::c", "::", 1), "b");
    EXPECT_EQ(fieldAt("a::b::c", "::", 5), "c");
}

Json::Value parse(const std::string& text) {
    Json::Value value;
    ClassicJsonReader reader;
    // EXPECT and not ASSERT, since ASSERT returns without a value and can't be used in a function
    // that returns one.
    EXPECT_TRUE(reader.parse(text, value)) << text;
    return value;
}

// A format file: heading, then one line per field.
std::string formatFile(const std::vector<std::string>& lines) {
    std::string text = "FieldName,FieldType\n";
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

std::vector<std::string> numberedFields(int count, int from = 0) {
    std::vector<std::string> lines;
    for (int i = from; i < from + count; ++i) lines.push_back("F" + std::to_string(i) + ",String");
    return lines;
}

class ReadFieldFormat : public ::testing::Test {
protected:
    FieldFormatList read(const Json::Value& mapping, int& status) {
        FieldFormatList list;
        // captureStdout returns what was printed, so the list has to leave the lambda through the
        // captured reference.
        output = test::captureStdout([&] { list = readFieldFormat(mapping, status); });
        return list;
    }

    test::ScopedWorkDir dir;
    std::string output;
};

TEST_F(ReadFieldFormat, JoinsFieldsWithTheMapping) {
    std::vector<std::string> lines = {"PLU,Integer,the number",
                                      "Name,String",
                                      "UnitPrice,Double",
                                      "Single",
                                      "Empty,",
                                      "Dup,Date"};
    // The six lines above and these fourteen make twenty, the least that leaves the status at 0.
    for (const std::string& line : numberedFields(14)) lines.push_back(line);
    test::writeFile(kFieldFormatPath, formatFile(lines));
    Json::Value mapping = parse(R"([
        {"target_field_name": "Name", "source_index": "2", "data_rules": "a:b"},
        {"target_field_name": "PLU", "source_index": 0},
        {"target_field_name": "UnitPrice", "source_index": "3kg", "data_rules": 7},
        {"target_field_name": "Single", "source_index": "x"},
        {"target_field_name": "Empty"},
        {"target_field_name": "Dup", "source_index": 5, "data_rules": "first"},
        {"target_field_name": "Dup", "source_index": 6, "data_rules": "second"},
        {"target_field_name": "F3", "source_index": -4},
        {"target_field_name": "f4", "source_index": 9},
        {"target_field_name": "F5", "source_index": 1.9},
        null,
        {"target_field_name": "F6", "source_index": "99999999999"}
    ])");
    int status = 0;
    FieldFormatList list = read(mapping, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(output, "3.read product_format_config file\n");
    ASSERT_EQ(list.sourceIndexes.size(), 20u);
    // In file order: "3kg" gives 3 by its leading digits, "x" and a missing source_index give 0,
    // and the first of the two Dup entries wins with 5. F0 to F2 have no entry and get -1, F3
    // keeps its -4, F4 gets -1 because "f4" differs in case, 1.9 is cut to 1, and 99999999999
    // stops at the largest int.
    std::vector<int> expected = {0, 2, 3, 0, 0, 5, -1, -1, -1, -4, -1, 1, 2147483647};
    expected.resize(20, -1);
    EXPECT_THAT(list.sourceIndexes, ElementsAreArray(expected));
    EXPECT_EQ(list.dataRules[0], "");
    EXPECT_EQ(list.dataRules[1], "a:b");
    EXPECT_EQ(list.dataRules[2], "7");
    EXPECT_EQ(list.dataRules[5], "first");
    // A comma follows every type, the last one too. "Single" has no comma, so its only field
    // serves as the type as well; "Empty," gives an empty type; the third column of the PLU line
    // is left out.
    std::string types = "Integer,String,Double,Single,,Date,";
    for (int i = 0; i < 14; ++i) types += "String,";
    EXPECT_EQ(list.fieldTypes, types);
}

TEST_F(ReadFieldFormat, NeedsTwentyFields) {
    struct Case {
        int fields;
        int status;
    };
    // Twenty is a minimum and not an exact count, so 21 passes. With 0 fields the file holds only
    // its heading, which doesn't count as a field.
    for (const Case& c : {Case{19, -103}, Case{20, 0}, Case{21, 0}, Case{0, -103}}) {
        test::writeFile(kFieldFormatPath, formatFile(numberedFields(c.fields)));
        int status = 0;
        FieldFormatList list = read(Json::Value(), status);
        EXPECT_EQ(status, c.status) << c.fields << " fields";
        // The lists are built either way, every field without a source.
        EXPECT_EQ(list.sourceIndexes, std::vector<int>(c.fields, -1));
        EXPECT_EQ(list.dataRules.size(), static_cast<std::size_t>(c.fields));
    }
}

TEST_F(ReadFieldFormat, ReadsCrLfFilesLikeLfFiles) {
    std::string text = "h1,h2\r\n";
    for (const std::string& line : numberedFields(20)) text += line + "\r\n";
    test::writeFile(kFieldFormatPath, text);
    int status = 0;
    FieldFormatList list = read(Json::Value(), status);
    EXPECT_EQ(status, 0);
    // The type is the last field of its line here, so a CR left in place would end up in the list
    // as "String\r,".
    EXPECT_EQ(list.fieldTypes.find('\r'), std::string::npos);
    EXPECT_EQ(list.fieldTypes.substr(0, 14), "String,String,");
}

TEST_F(ReadFieldFormat, MissingFileFailsWithEmptyLists) {
    int status = 0;
    FieldFormatList list = read(Json::Value(), status);
    EXPECT_EQ(status, -103);
    // The progress line is printed before the file is opened, so it appears even when the step
    // fails.
    EXPECT_EQ(output, "3.read product_format_config file\n");
    EXPECT_TRUE(list.sourceIndexes.empty());
    EXPECT_EQ(list.fieldTypes, "");
}

TEST_F(ReadFieldFormat, RunsOnlyWhenTheStatusIsZero) {
    // The file is complete, so the empty list below can only come from the status.
    test::writeFile(kFieldFormatPath, formatFile(numberedFields(20)));
    int status = -102;
    FieldFormatList list = read(Json::Value(), status);
    EXPECT_EQ(status, -102);
    EXPECT_EQ(output, "");
    EXPECT_TRUE(list.sourceIndexes.empty());
}

TEST_F(ReadFieldFormat, MappingsWithoutElementsGiveNoSources) {
    test::writeFile(kFieldFormatPath, formatFile(numberedFields(20)));
    // A number or a string at the top level is taken as a mapping without elements, and so is an
    // object without members; one with members throws, as the next test shows.
    for (const char* text : {"null", "7", "\"F1\"", "{}", "[]"}) {
        int status = 0;
        FieldFormatList list = read(parse(text), status);
        EXPECT_EQ(status, 0) << text;
        EXPECT_EQ(list.sourceIndexes, std::vector<int>(20, -1)) << text;
    }
}

TEST_F(ReadFieldFormat, MappingsJsonCppRefusesEndTheJob) {
    test::writeFile(kFieldFormatPath, formatFile(numberedFields(20)));
    struct Case {
        const char* mapping;
        const char* why;
    };
    // In the third case the bad source_index belongs to X, which is no field of the file: an
    // element's values are converted before its name is compared.
    const Case cases[] = {
        {R"({"target_field_name": "F0"})", "an object with members"},
        {R"([{"target_field_name": "F0"}, 3])", "an element that is a number"},
        {R"([{"target_field_name": "X", "source_index": [1]}, {"target_field_name": "F0"}])",
         "an unconvertible value in an element that does not match"},
        {R"([{"target_field_name": {"a": 1}}])", "a name that is an object"},
    };
    for (const Case& c : cases) {
        int status = 0;
        bool thrown = false;
        Json::Value mapping = parse(c.mapping);
        // The exception is caught inside the captured step, so it doesn't unwind through
        // captureStdout.
        test::captureStdout([&] {
            try {
                readFieldFormat(mapping, status);
            } catch (const Json::LogicError&) {
                thrown = true;
            }
        });
        EXPECT_TRUE(thrown) << c.why;
    }
}

}  // namespace
}  // namespace veldra
