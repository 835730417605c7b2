// The schema of `veldra --json` (docs/veldra-json.schema.json) and the
// validator the tool's tests check every output with: each keyword it knows
// must refuse what breaks it, and the schema must use no other.
#include "tools/json_schema.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/workdir.h"

namespace veldra {
namespace {

// Uses EXPECT because a fatal ASSERT cannot stand in a function that returns a value. After a
// failure the test goes on with whatever the parser left, so the first failure reported is the one
// to look at.
Json::Value parsed(const std::string& text) {
    Json::Value value;
    EXPECT_TRUE(test::parseJsonDocument(text, value)) << text;
    return value;
}

const std::string kSchemaPath = std::string(VELDRA_SOURCE_DIR) + "/docs/veldra-json.schema.json";

// Runs small schemas with one value each through both public methods. Most rows hold a value that
// must be refused, since a check that did nothing would still pass a conforming one; the
// conforming rows guard against a check that refuses too much.
TEST(JsonSchemaValidator, EachKeywordRefusesWhatBreaksIt) {
    struct Case {
        const char* name;
        const char* schema;
        const char* value;
        // Whether violations() must come back empty for this pair.
        bool conforms;
    };
    // In the oneOf rows 3 meets both branches of the first, which is one too many, and just the
    // minimum in the second. In the allOf row 4 is an integer but below 5, so one failing branch
    // is enough to refuse it.
    const Case cases[] = {
        {"type", R"({"type": "string"})", "7", false},
        {"type list", R"({"type": ["integer", "null"]})", "null", true},
        {"integer is not a fraction", R"({"type": "integer"})", "1.5", false},
        {"integer", R"({"type": "integer"})", "-3", true},
        {"enum", R"({"enum": ["a", null]})", "\"b\"", false},
        {"enum by value", R"({"enum": [0, -1001]})", "-1001", true},
        {"const", R"({"const": 0})", "1", false},
        {"minimum", R"({"minimum": 1})", "0", false},
        {"pattern", R"({"pattern": "^[0-9]{3}$"})", "\"12a\"", false},
        {"pattern holds", R"({"pattern": "^[0-9]{3}$"})", "\"123\"", true},
        {"required", R"({"required": ["a"]})", R"({"b": 1})", false},
        {"no other members", R"({"properties": {"a": {}}, "additionalProperties": false})",
         R"({"a": 1, "b": 2})", false},
        {"other members of a kind", R"({"additionalProperties": {"type": "string"}})",
         R"({"a": "x", "b": 2})", false},
        {"a member's schema", R"({"properties": {"a": {"type": "boolean"}}})", R"({"a": 1})",
         false},
        {"items", R"({"items": {"type": "string"}})", R"(["a", 1])", false},
        {"minItems", R"({"minItems": 1})", "[]", false},
        {"maxItems", R"({"maxItems": 1})", "[1, 2]", false},
        {"anyOf", R"({"anyOf": [{"type": "string"}, {"type": "null"}]})", "1", false},
        {"oneOf with two", R"({"oneOf": [{"minimum": 0}, {"type": "integer"}]})", "3", false},
        {"oneOf with one", R"({"oneOf": [{"minimum": 0}, {"type": "string"}]})", "3", true},
        {"allOf", R"({"allOf": [{"type": "integer"}, {"minimum": 5}]})", "4", false},
        {"reference", R"({"$defs": {"n": {"type": "null"}}, "$ref": "#/$defs/n"})", "0", false},
        {"false", R"({"properties": {"a": false}})", R"({"a": 0})", false},
    };
    for (const Case& c : cases) {
        // Puts the row's name into the failure message; the loop would otherwise not tell which
        // row failed.
        SCOPED_TRACE(c.name);
        const test::JsonSchema schema(parsed(c.schema));
        // Shows that the row's schema is understood in full, so a conforming result cannot come
        // from a keyword that was passed over.
        EXPECT_THAT(schema.unknownKeywords(), testing::IsEmpty());
        EXPECT_EQ(schema.violations(parsed(c.value)).empty(), c.conforms);
    }
}

// Covers both kinds of report: a keyword without a check is given by its path alone, a dead
// reference by its path and its target. The schema has no $defs at all, so the lookup already
// fails at the first member.
TEST(JsonSchemaValidator, NamesKeywordsItDoesNotCheck) {
    const test::JsonSchema schema(
        parsed(R"({"properties": {"a": {"maxLength": 2}}, "items": {"$ref": "#/$defs/none"}})"));
    EXPECT_THAT(schema.unknownKeywords(),
                testing::UnorderedElementsAre("#/properties/a/maxLength",
                                              "#/items/$ref: #/$defs/none leads nowhere"));
}

TEST(JsonSchemaFile, UsesOnlyWhatTheValidatorChecks) {
    const Json::Value root = parsed(test::readFile(kSchemaPath));
    // Fatal, because the member lookups below need an object.
    ASSERT_TRUE(root.isObject());
    EXPECT_THAT(test::JsonSchema(root).unknownKeywords(), testing::IsEmpty());
    // Definitions are addressed by name through a pointer such as "#/$defs/jobReport", so renaming
    // one in the schema has to be followed here.
    for (const char* definition : {"jobLog", "jobReport", "scaleReport", "checkReport",
                                   "statusReport", "sumResult", "simScaleState"}) {
        EXPECT_TRUE(root["$defs"].isMember(definition)) << definition;
    }
}

// The host API's per-scale report, which the job subcommands will print:
// written out here, a failed scale and one that was never reached.
TEST(JsonSchemaFile, DescribesThePerScaleReport) {
    // First shows that a full report conforms, then breaks it in one place at a time.
    const test::JsonSchema schema(parsed(test::readFile(kSchemaPath)));
    const std::string scales =
        R"([{"address": "127.0.0.2", "ok": true, "reason": null, "frame": null,
              "frames_acknowledged": 6, "frames_total": 6, "bytes_sent": 5120,
              "bytes_received": 30, "connect_ms": 1, "elapsed_ms": 40},
             {"address": "127.0.0.3", "ok": false, "reason": "rejected", "frame": 2,
              "frames_acknowledged": 1, "frames_total": 6, "bytes_sent": 1100,
              "bytes_received": 10, "connect_ms": 0, "elapsed_ms": 12},
             {"address": "scale-3", "ok": false, "reason": "not_an_address", "frame": null,
              "frames_acknowledged": 0, "frames_total": 6, "bytes_sent": 0,
              "bytes_received": 0, "connect_ms": null, "elapsed_ms": 0}])";
    const std::string report =
        R"({"job": "SendPluFile", "log": "plu_log_20240131120000.json", "status_code": -1001,
            "outcome": "Download was not 100% successful", "scales": )" +
        scales + "}";
    // Must hold before the broken copies mean anything: if the report itself did not conform,
    // every copy would be refused for that reason and the loop would prove nothing.
    EXPECT_THAT(schema.violations(parsed(report), "#/$defs/jobReport"), testing::IsEmpty());

    struct Broken {
        const char* name;
        const char* from;
        const char* to;
    };
    // Each from text must occur in the report, since replace() throws when find() gives npos. The
    // first occurrence is changed: "connect_ms": 1 is in the first scale and "frame": 2 in the
    // second. The last row renames a member, so the scale lacks elapsed_ms.
    const Broken broken[] = {
        {"unknown reason", "\"rejected\"", "\"nak\""},
        {"frame 0", "\"frame\": 2", "\"frame\": 0"},
        {"connect time as text", "\"connect_ms\": 1", "\"connect_ms\": \"1\""},
        {"unknown job", "\"SendPluFile\"", "\"SendPlu\""},
        {"missing member", "\"elapsed_ms\": 40", "\"elapsed\": 40"},
    };
    for (const Broken& b : broken) {
        SCOPED_TRACE(b.name);
        // A fresh copy for each row, so that the changes do not add up.
        std::string changed = report;
        changed.replace(changed.find(b.from), std::string(b.from).size(), b.to);
        EXPECT_THAT(schema.violations(parsed(changed), "#/$defs/jobReport"),
                    testing::Not(testing::IsEmpty()));
    }
}

// Where Python's jsonschema is installed (Debian: python3-jsonschema), the
// schema is checked against the draft's own meta-schema too.
TEST(JsonSchemaFile, IsAValidDraft202012Schema) {
    // A non-zero status also covers a machine without python3, where the shell itself fails to
    // find the command. The error text is discarded because a missing module leads to a skip.
    if (std::system("python3 -c 'import jsonschema' 2>/dev/null") != 0) {
        GTEST_SKIP() << "python3-jsonschema is not installed: the meta-schema check needs it";
    }
    // check_schema() raises an exception for an invalid schema, which makes Python exit with a
    // non-zero status. The path is passed as an argument, in single quotes so that spaces do not
    // split it, and is not pasted into the Python code.
    const std::string command =
        "python3 -c 'import json, sys, jsonschema; "
        "jsonschema.Draft202012Validator.check_schema(json.load(open(sys.argv[1])))' '" +
        kSchemaPath + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

}  // namespace
}  // namespace veldra
