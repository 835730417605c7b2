// A validator for the part of JSON Schema (draft 2020-12) that
// docs/veldra-json.schema.json uses, so that every test of a `--json` output
// checks it against the one description of it. A keyword outside that part
// is reported by unknownKeywords(), never silently passed.
#pragma once

#include <json/json.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace veldra::test {

// One strict JSON document, of any kind ("5" and "null" too); false when
// `text` is anything else or holds more.
inline bool parseJsonDocument(const std::string& text, Json::Value& document) {
    std::istringstream in(text);
    Json::CharReaderBuilder reader;
    // strictMode() turns strictRoot on together with its other settings, so the root rule is
    // relaxed after it; in the other order a bare 5 would be refused. Comments, repeated member
    // names and text after the document stay refused.
    Json::CharReaderBuilder::strictMode(&reader.settings_);
    reader.settings_["strictRoot"] = false;
    std::string errors;
    // The parser's message is dropped, so a caller learns that the text was refused but not why.
    return Json::parseFromStream(reader, in, &document, &errors);
}

// Holds one schema document and walks it in two ways. violations() follows schema and value
// together and appends each breach to one list, so a single call reports several.
// unknownKeywords() walks the schema alone. The first passes over a keyword it has no check for,
// so its empty result means something only for a schema where the second is empty as well.
class JsonSchema {
public:
    explicit JsonSchema(Json::Value root) : root_(std::move(root)) {}

    // Each way `value` breaks the definition at `pointer` ("#/$defs/jobLog",
    // or "#" for the whole schema), as "<where in the value>: <what>";
    // empty when it conforms.
    std::vector<std::string> violations(const Json::Value& value,
                                        const std::string& pointer = "#") const {
        std::vector<std::string> found;
        const Json::Value* schema = resolve(pointer);
        // A pointer that leads nowhere comes back as a violation, so a test that expects a
        // conforming value fails on a misspelt definition name.
        if (schema == nullptr) return {"schema: no definition at " + pointer};
        check(*schema, value, "$", found);
        return found;
    }

    // The keywords the validator does not know, and the references that lead
    // nowhere, anywhere in the schema.
    std::vector<std::string> unknownKeywords() const {
        std::vector<std::string> unknown;
        collectUnknown(root_, "#", unknown);
        return unknown;
    }

private:
    // Follows a pointer one member at a time from the root; nullptr means it does not lead
    // anywhere. Only object members are followed, so "#/allOf/0" is not found. The result points
    // into root_ and lives as long as this object does.
    const Json::Value* resolve(const std::string& pointer) const {
        if (pointer.empty() || pointer[0] != '#') return nullptr;
        const Json::Value* at = &root_;
        // start stands on the '/' before the next member. For "#/$defs/jobLog" it is 1, the next
        // '/' is at 7 and "$defs" is taken; then it is 7 and "jobLog" is the rest. A plain "#"
        // skips the loop and gives the root.
        std::size_t start = 1;
        while (start < pointer.size()) {
            if (pointer[start] != '/') return nullptr;
            const std::size_t end = pointer.find('/', start + 1);
            // At the last member end is npos, and the length computed from it is still larger than
            // what remains, so substr() takes everything to the end.
            const std::string member = pointer.substr(start + 1, end - start - 1);
            if (!at->isObject() || !at->isMember(member)) return nullptr;
            at = &(*at)[member];
            start = end == std::string::npos ? pointer.size() : end;
        }
        return at;
    }

    static bool isInteger(const Json::Value& value) {
        // isInt64() and isUInt64() also accept a real number with a whole value, so the type is
        // tested too: 3 counts as an integer here, 3.0 does not.
        if (value.isInt64() || value.isUInt64()) return value.type() != Json::realValue;
        return false;
    }

    static bool hasType(const Json::Value& value, const std::string& type) {
        if (type == "null") return value.isNull();
        if (type == "boolean") return value.isBool();
        if (type == "object") return value.isObject();
        if (type == "array") return value.isArray();
        if (type == "string") return value.isString();
        if (type == "integer") return isInteger(value);
        if (type == "number") return value.isNumeric() && !value.isBool();
        // A type name that is not listed above matches no value, so a misspelt one shows up as a
        // violation.
        return false;
    }

    // Numbers by value (1 and 1u are one number), everything else exactly.
    static bool same(const Json::Value& a, const Json::Value& b) {
        const bool aNumber = a.isNumeric() && !a.isBool();
        const bool bNumber = b.isNumeric() && !b.isBool();
        if (aNumber || bNumber) {
            if (!aNumber || !bNumber) return false;
            // Two integers are compared as integers, because a double cannot tell neighbours above
            // 2^53 apart. If they do not both fit int64, both must fit uint64: -1 and
            // 18446744073709551615 have no common type and are therefore different.
            if (isInteger(a) && isInteger(b)) {
                if (a.isInt64() && b.isInt64()) return a.asInt64() == b.asInt64();
                return a.isUInt64() && b.isUInt64() && a.asUInt64() == b.asUInt64();
            }
            return a.asDouble() == b.asDouble();
        }
        if (a.type() != b.type()) return false;
        if (a.isArray()) {
            if (a.size() != b.size()) return false;
            for (Json::ArrayIndex i = 0; i < a.size(); ++i) {
                if (!same(a[i], b[i])) return false;
            }
            return true;
        }
        if (a.isObject()) {
            // Member names come out sorted, so the order in which two objects were written makes
            // no difference.
            if (a.getMemberNames() != b.getMemberNames()) return false;
            for (const std::string& name : a.getMemberNames()) {
                if (!same(a[name], b[name])) return false;
            }
            return true;
        }
        return a == b;
    }

    // A trial run for anyOf and oneOf: the violations go to a list of its own and are thrown away,
    // since a branch that fails there is not yet a violation of the whole.
    bool conforms(const Json::Value& schema, const Json::Value& value) const {
        std::vector<std::string> found;
        check(schema, value, "$", found);
        return found.empty();
    }

    // The recursive step: applies one schema to one value and appends what is wrong to found,
    // without stopping at the first breach. The schema must be a boolean or an object, which
    // collectUnknown() reports when it is not so. where is the path in the value, such as
    // "$.scales[1].frame".
    void check(const Json::Value& schema, const Json::Value& value, const std::string& where,
               std::vector<std::string>& found) const {
        if (schema.isBool()) {
            if (!schema.asBool()) found.push_back(where + ": allowed by no schema");
            return;
        }
        // The keywords beside a $ref apply as well, so the checks below still run after the
        // target's. The target is checked against the same value, so a definition that refers to
        // itself must pass through a member or an item to come to an end.
        if (schema.isMember("$ref")) {
            const Json::Value* target = resolve(schema["$ref"].asString());
            if (target == nullptr) {
                found.push_back(where + ": reference " + schema["$ref"].asString() + " unknown");
            } else {
                check(*target, value, where, found);
            }
        }
        checkValue(schema, value, where, found);
        checkObject(schema, value, where, found);
        checkArray(schema, value, where, found);
        checkCombinations(schema, value, where, found);
    }

    void checkValue(const Json::Value& schema, const Json::Value& value, const std::string& where,
                    std::vector<std::string>& found) const {
        if (schema.isMember("type")) {
            const Json::Value& type = schema["type"];
            bool matched = false;
            // One name or a list of names; with a list, one match is enough.
            if (type.isString()) {
                matched = hasType(value, type.asString());
            } else {
                for (const Json::Value& one : type)
                    matched = matched || hasType(value, one.asString());
            }
            if (!matched) {
                found.push_back(where + ": is not of type " +
                                Json::writeString(Json::StreamWriterBuilder(), type));
            }
        }
        if (schema.isMember("enum")) {
            bool listed = false;
            for (const Json::Value& option : schema["enum"]) listed = listed || same(option, value);
            if (!listed) found.push_back(where + ": " + shown(value) + " is not one of the enum");
        }
        if (schema.isMember("const") && !same(schema["const"], value)) {
            found.push_back(where + ": " + shown(value) + " is not " + shown(schema["const"]));
        }
        // A value of another type passes: minimum limits numbers and pattern limits strings, and
        // neither demands that type. "abc" conforms to {"minimum": 1} unless a type stands beside
        // it.
        if (schema.isMember("minimum") && value.isNumeric() && !value.isBool() &&
            value.asDouble() < schema["minimum"].asDouble()) {
            found.push_back(where + ": " + shown(value) + " is below the minimum");
        }
        if (schema.isMember("pattern") && value.isString() &&
            !std::regex_search(value.asString(), std::regex(schema["pattern"].asString()))) {
            found.push_back(where + ": " + shown(value) + " does not match " +
                            schema["pattern"].asString());
        }
    }

    void checkObject(const Json::Value& schema, const Json::Value& value, const std::string& where,
                     std::vector<std::string>& found) const {
        if (!value.isObject()) return;
        // A missing keyword reads as null from a const value, and a loop over null runs zero
        // times, so required needs no isMember() test first.
        for (const Json::Value& name : schema["required"]) {
            if (!value.isMember(name.asString())) {
                found.push_back(where + ": lacks \"" + name.asString() + "\"");
            }
        }
        const Json::Value& properties = schema["properties"];
        for (const std::string& name : value.getMemberNames()) {
            const std::string at = where + "." + name;
            if (properties.isObject() && properties.isMember(name)) {
                // A member listed in properties is checked by its own schema and does not reach
                // additionalProperties, which covers the rest. Without that keyword, unlisted
                // members pass.
                check(properties[name], value[name], at, found);
            } else if (schema.isMember("additionalProperties")) {
                const Json::Value& extra = schema["additionalProperties"];
                // false is handled here for a clearer message than check() would give; true or a
                // schema goes through check().
                if (extra.isBool() && !extra.asBool()) {
                    found.push_back(at + ": is not a member the schema knows");
                } else {
                    check(extra, value[name], at, found);
                }
            }
        }
    }

    void checkArray(const Json::Value& schema, const Json::Value& value, const std::string& where,
                    std::vector<std::string>& found) const {
        if (!value.isArray()) return;
        if (schema.isMember("minItems") && value.size() < schema["minItems"].asUInt()) {
            found.push_back(where + ": fewer than " + schema["minItems"].asString() + " items");
        }
        if (schema.isMember("maxItems") && value.size() > schema["maxItems"].asUInt()) {
            found.push_back(where + ": more than " + schema["maxItems"].asString() + " items");
        }
        // Without items the elements are free, and the length limits above have already been
        // applied.
        if (!schema.isMember("items")) return;
        for (Json::ArrayIndex i = 0; i < value.size(); ++i) {
            check(schema["items"], value[i], where + "[" + std::to_string(i) + "]", found);
        }
    }

    void checkCombinations(const Json::Value& schema, const Json::Value& value,
                           const std::string& where, std::vector<std::string>& found) const {
        // The allOf branches write straight into found, so the report names the exact breach
        // inside a branch. anyOf and oneOf can say no more than how the whole choice failed.
        for (const Json::Value& part : schema["allOf"]) check(part, value, where, found);
        if (schema.isMember("anyOf")) {
            bool any = false;
            for (const Json::Value& part : schema["anyOf"]) any = any || conforms(part, value);
            if (!any) found.push_back(where + ": matches none of anyOf");
        }
        if (schema.isMember("oneOf")) {
            // All branches are counted, without stopping at the first match, because a second
            // match is a failure too: 3 meets both {"minimum": 0} and {"type": "integer"}, which
            // gives 2.
            int matching = 0;
            for (const Json::Value& part : schema["oneOf"])
                matching += conforms(part, value) ? 1 : 0;
            if (matching != 1) {
                found.push_back(where + ": matches " + std::to_string(matching) +
                                " of oneOf, not exactly one");
            }
        }
    }

    static std::string shown(const Json::Value& value) {
        Json::StreamWriterBuilder builder;
        // Empty indentation puts the value on one line, so a violation with an array or object in
        // it stays on one line.
        builder["indentation"] = "";
        return Json::writeString(builder, value);
    }

    // Keywords whose values are schemas or lists of them, checked above;
    // the others are constraints on a value, or annotations.
    void collectUnknown(const Json::Value& schema, const std::string& at,
                        std::vector<std::string>& unknown) const {
        if (schema.isBool()) return;
        if (!schema.isObject()) {
            unknown.push_back(at + ": a schema must be an object or a boolean");
            return;
        }
        // A new keyword needs its check in one of the methods above as well as its name here. The
        // name alone would let the schema use it while nothing enforces it.
        static const std::set<std::string> constraints = {
            "type", "enum", "const", "minimum", "pattern", "required", "minItems", "maxItems"};
        static const std::set<std::string> annotations = {"$schema", "$id", "$comment", "title",
                                                          "description"};
        for (const std::string& keyword : schema.getMemberNames()) {
            const Json::Value& part = schema[keyword];
            const std::string here = at + "/" + keyword;
            // The names under these two are chosen by the schema's author and are not keywords, so
            // the walk steps over them to the schemas they hold. A property called "maxLength" is
            // therefore not reported.
            if (keyword == "$defs" || keyword == "properties") {
                for (const std::string& name : part.getMemberNames()) {
                    collectUnknown(part[name], here + "/" + name, unknown);
                }
            } else if (keyword == "items" || keyword == "additionalProperties") {
                collectUnknown(part, here, unknown);
            } else if (keyword == "allOf" || keyword == "anyOf" || keyword == "oneOf") {
                for (Json::ArrayIndex i = 0; i < part.size(); ++i) {
                    collectUnknown(part[i], here + "/" + std::to_string(i), unknown);
                }
            } else if (keyword == "$ref") {
                // The target is looked up but not walked: definitions under $defs are visited from
                // the root anyway, and following references would not end for a recursive
                // definition.
                if (resolve(part.asString()) == nullptr) {
                    unknown.push_back(here + ": " + part.asString() + " leads nowhere");
                }
            } else if (constraints.count(keyword) == 0 && annotations.count(keyword) == 0) {
                unknown.push_back(here);
            }
        }
    }

    // Kept whole, since references are resolved from the root however deep the check has gone.
    Json::Value root_;
};

}  // namespace veldra::test
