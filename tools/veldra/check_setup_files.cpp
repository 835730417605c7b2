// `veldra check --prekey` and `--print-format`: the set-up jobs' input files.
#include <filesystem>

#include "check_files.h"
#include "setup/setup_files.h"

namespace fs = std::filesystem;

namespace veldra::cli {

// A file that does not parse ends the check here, and so does a root of the wrong type or a
// non-empty object as mapping. Everything else goes on to the element check.
void checkPrekey(Checker& checker, const std::string& name) {
    JsonFile file = checker.readJson(name, checker.paths().resolve(name), Effect::error,
                                     "cannot be opened (File Error)", "File Error");
    if (!file.parsed) return;
    // A null root has no key to look up, so this null takes the place of its mapping and is
    // checked like an absent one.
    const Json::Value noMapping;
    const Json::Value& mapping = file.root.isObject() ? file.root["mapping"] : noMapping;
    if (!file.root.isObject() && !file.root.isNull()) {
        checker.expectObjectRoot(file);
        return;
    }
    // An empty object is let through to the element check; only one with members is reported here.
    if (mapping.isObject() && !mapping.empty()) {
        checker.add(name, "mapping", positionAt(file.text, mapping.getOffsetStart()),
                    Effect::endsJob, "must be an array, is an object (the job ends without a log)");
        return;
    }
    checker.expectMappingElements(file, mapping, {"presetkey", "plu_num"});
}

void checkPrintFormat(Checker& checker, const std::string& name) {
    const std::string path = checker.paths().resolve(name);
    std::vector<std::string> lines;
    std::error_code error;
    // With an error code passed, a failed directory query yields false instead of throwing, and
    // the read then decides.
    if (fs::is_directory(path, error) || !readTextModeLines(path, lines)) {
        checker.add(name, "", {}, Effect::error, "cannot be opened (File Error)");
        return;
    }
    std::size_t collected = 0;
    int number = 0;
    for (const std::string& line : lines) {
        ++number;
        // Two lines of 10 bytes count as 26.
        collected += line.size() + 3;
        // Unescaped quotes end the JSON string early: the scale gets invalid JSON.
        for (std::size_t i = 0; i < line.size(); ++i) {
            // The byte after a backslash is skipped, so \" passes, while in \\" the second
            // backslash is skipped and the quote is reported at column 3.
            if (line[i] == '\\') {
                ++i;
            } else if (line[i] == '"') {
                checker.add(name, "", {number, static_cast<int>(i + 1)}, Effect::warning,
                            "a double quote not written as \\\": the format sent is not JSON");
                break;
            }
        }
    }
    // A total equal to the minimum passes; an empty file stays at 0.
    if (collected < setup::kMinimumPrintFormatLength) {
        checker.add(name, "", {}, Effect::error,
                    "too short: at least " + std::to_string(setup::kMinimumPrintFormatLength) +
                        " bytes quoted (File Error)");
    }
}

}  // namespace veldra::cli
