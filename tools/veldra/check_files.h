// What every input check of `veldra check` shares: the problems it adds, and
// JSON files read as the library's readers see them, each value with its
// position.
#pragma once

#include <string>
#include <vector>

#include "check_command.h"
#include "job/paths.h"
#include "text/legacy_json.h"

namespace veldra::cli {

// The configuration files as reported: relative to the work directory.
inline std::string configFile(const char* name) {
    return paths::joinPath(paths::kConfigDirectory, name);
}
inline const std::string kSelectFile = configFile(paths::kMappingSelectFile);
inline const std::string kMappingFile = configFile(paths::kMappingFile);
inline const std::string kStartIndexFile = configFile(paths::kStartIndexFile);
inline const std::string kFieldFormatFile = configFile(paths::kFieldFormatFile);
inline const std::string kReferenceTableFile = configFile(paths::kReferenceTableFile);

// The lines of a file as the jobs' text-mode readers see them (up to a
// Ctrl-Z, CR LF as LF); false when it is missing or cannot be read whole.
bool readTextModeLines(const std::string& path, std::vector<std::string>& lines);

struct Position {
    int line = 0;
    int column = 0;
};

Position positionAt(const std::string& text, std::size_t offset);

// What a problem does to the job.
enum class Effect {
    warning,  // the job runs, but not as the user may think
    error,    // the job fails (File Error, or no send)
    endsJob,  // the job ends at once, without a log
};

// A configuration file as the library's readers see it: read line by line
// with the library's reader (CR LF becomes LF), parsed by the classic reader
// with its default features, which records every value's offset.
struct JsonFile {
    std::string name;  // as reported
    bool readable = false;
    bool parsed = false;
    std::string text;
    Json::Value root;
};

class Checker {
public:
    Checker(const InputPaths& paths, CheckReport& report) : paths_(paths), report_(report) {}

    const InputPaths& paths() const { return paths_; }
    CheckReport& report() { return report_; }

    void add(const std::string& file, const std::string& key, Position at, Effect effect,
             const std::string& message);

    // A missing file or a syntax error is `whenBad` (JSON syntax problems
    // say `whenNotJson` of what the job then does).
    JsonFile readJson(const std::string& name, const std::string& path, Effect whenBad,
                      const std::string& whenMissing, const std::string& whenNotJson);

    // The job reads `member` of `object` with as<Kind>(): a value JsonCpp
    // cannot convert ends the job by its exception guard, without a log.
    void expect(const JsonFile& file, const Json::Value& object, const std::string& keyPath,
                const char* member, Json::ValueType kind);
    // The top-level value: an object, or null.
    void expectObjectRoot(const JsonFile& file);
    // The "mapping" elements: each an object whose `members` are texts.
    void expectMappingElements(const JsonFile& file, const Json::Value& mapping,
                               const std::vector<const char*>& members);

    static std::string typeName(const Json::Value& value);

private:
    const InputPaths& paths_;
    CheckReport& report_;
};

// The per-input checks, each adding its problems (and what it found) to the
// checker's report.
void checkIpList(Checker& checker, const std::string& ips);
void checkProducts(Checker& checker, const CheckOptions& options);
void checkPrekey(Checker& checker, const std::string& name);
void checkPrintFormat(Checker& checker, const std::string& name);

}  // namespace veldra::cli
