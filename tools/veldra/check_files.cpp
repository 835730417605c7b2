/*
 * Reads configuration files into text and JSON values, and turns what is wrong with them into
 * problems with a line and column. readJson() joins the lines it read into JsonFile::text and
 * parses exactly that text, so the offsets of the parsed values are valid in it and positionAt()
 * can translate them. The expect functions then compare the parsed values with the types the job
 * needs. All findings go through add() into the report shared by the checks.
 */
#include "check_files.h"

#include <cstring>
#include <filesystem>
#include <map>

#include "text/text.h"
#include "text/text_file.h"

namespace fs = std::filesystem;

namespace veldra::cli {

bool readTextModeLines(const std::string& path, std::vector<std::string>& lines) {
    std::string text;
    if (readTextModeBytes(path, text) != FileRead::ok) return false;
    // The lines are copied because the views point into text, which ends with this function. They
    // are appended to what the caller's vector already holds, and a failed read leaves it as it
    // was.
    forEachTextLine(text, [&lines](std::string_view line) { lines.emplace_back(line); });
    return true;
}

Position positionAt(const std::string& text, std::size_t offset) {
    Position position{1, 1};
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++position.line;
            position.column = 1;
        } else {
            ++position.column;
        }
    }
    return position;
}

void Checker::add(const std::string& file, const std::string& key, Position at, Effect effect,
                  const std::string& message) {
    // The values follow the member order of Problem. Both error and endsJob block the send, but
    // endsJob alone also sets endsJobEarly.
    Problem problem{
        file,   key, at.line, at.column, effect != Effect::warning, effect == Effect::endsJob,
        message};
    report_.problems.push_back(std::move(problem));
}

JsonFile Checker::readJson(const std::string& name, const std::string& path, Effect whenBad,
                           const std::string& whenMissing, const std::string& whenNotJson) {
    JsonFile file;
    file.name = name;
    std::error_code error;
    // Here the effect is a plain error; whenBad applies to syntax errors. The early returns leave
    // parsed false and root null, which the expect functions accept silently, so one missing file
    // gives one problem.
    if (nothingAt(path) || fs::is_directory(path, error)) {
        add(name, "", {}, Effect::error, whenMissing);
        return file;
    }
    std::vector<std::string> lines;
    file.readable = readTextModeLines(path, lines);
    if (!file.readable) {
        add(name, "", {}, Effect::error, "cannot be read");
        return file;
    }
    // Every line gets a single LF, so offsets count in this joined text and not in the bytes on
    // disk, where a CR LF would shift them.
    for (const std::string& line : lines) file.text += line + "\n";
    ClassicJsonReader reader;
    file.parsed = reader.parse(file.text, file.root);
    if (!file.parsed) {
        for (const auto& syntax : reader.getStructuredErrors()) {
            add(name, "", positionAt(file.text, static_cast<std::size_t>(syntax.offset_start)),
                whenBad, "JSON syntax: " + syntax.message + " (" + whenNotJson + ")");
        }
    }
    return file;
}

void Checker::expect(const JsonFile& file, const Json::Value& object, const std::string& keyPath,
                     const char* member, Json::ValueType kind) {
    // A file that is not JSON fails the job before any key is read.
    if (!file.parsed || !object.isObject()) return;
    // find() tells a missing member from a present one without adding it. A null value passes,
    // since JsonCpp converts it to any of these kinds; for a whole number true passes as well, but
    // the text "2" does not.
    const Json::Value* value = object.find(member, member + std::strlen(member));
    if (value == nullptr || value->isConvertibleTo(kind)) return;
    // at() throws for a kind that is not in this table, so a new kind passed to expect() needs an
    // entry here.
    static const std::map<Json::ValueType, const char*> names = {
        {Json::intValue, "a whole number"},
        {Json::booleanValue, "true or false"},
        {Json::stringValue, "a text (or a number)"}};
    add(file.name, keyPath, positionAt(file.text, value->getOffsetStart()), Effect::endsJob,
        "must be " + std::string(names.at(kind)) + ", is " + typeName(*value) +
            " (the job ends without a log)");
}

void Checker::expectObjectRoot(const JsonFile& file) {
    if (file.parsed && !file.root.isObject() && !file.root.isNull()) {
        add(file.name, "", positionAt(file.text, file.root.getOffsetStart()), Effect::endsJob,
            "must be a JSON object, is " + typeName(file.root) + " (the job ends without a log)");
    }
}

std::string Checker::typeName(const Json::Value& value) {
    switch (value.type()) {
        case Json::nullValue:
            return "null";
        case Json::intValue:
        case Json::uintValue:
        case Json::realValue:
            return "a number";
        case Json::stringValue:
            return "a text";
        case Json::booleanValue:
            return "a boolean";
        case Json::arrayValue:
            return "an array";
        case Json::objectValue:
            return "an object";
    }
    return "a value";
}

void Checker::expectMappingElements(const JsonFile& file, const Json::Value& mapping,
                                    const std::vector<const char*>& members) {
    // A mapping that is missing or no array is passed over here; the caller has to report it.
    if (!file.parsed || !mapping.isArray()) return;
    for (Json::ArrayIndex i = 0; i < mapping.size(); ++i) {
        const std::string at = "mapping[" + std::to_string(i) + "]";
        const Json::Value& element = mapping[i];
        if (!element.isObject() && !element.isNull()) {
            add(file.name, at, positionAt(file.text, element.getOffsetStart()), Effect::endsJob,
                "must be an object, is " + typeName(element) + " (the job ends without a log)");
            // Members cannot be looked up in such an element, so the check goes on with the next
            // one.
            continue;
        }
        for (const char* member : members) {
            expect(file, element, at + "." + member, member, Json::stringValue);
        }
    }
}

}  // namespace veldra::cli
