// Reads the input as SendPreKey's mapping file and builds the message of
// every assignment it yields.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "link/frames.h"
#include "link/messages.h"
#include "setup/setup_files.h"
#include "text/legacy_json.h"

namespace {

using namespace veldra;
using fuzz::check;

// JsonCpp's asString of a member that is an array or an object throws;
// false then.
bool expectedKeys(const Json::Value& root, std::vector<KeyAssignment>& keys) {
    try {
        const Json::Value& mapping = root["mapping"];
        for (Json::ArrayIndex i = 0; i < mapping.size(); ++i) {
            keys.push_back({mapping[i]["presetkey"].asString(), mapping[i]["plu_num"].asString()});
        }
        return true;
    } catch (const Json::LogicError&) {
        return false;
    }
}

// The file's text as a text-mode read gives it: up to the first Ctrl-Z, each
// CR right before an LF dropped.
std::string textModeText(const std::string& bytes) {
    std::string text;
    for (std::size_t i = 0; i < bytes.size() && bytes[i] != '\x1A'; ++i) {
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
        text += bytes[i];
    }
    return text;
}

bool sameKeys(const std::vector<KeyAssignment>& a, const std::vector<KeyAssignment>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].presetKey != b[i].presetKey || a[i].pluNumber != b[i].pluNumber) return false;
    }
    return true;
}

void checkMessage(const KeyAssignment& key) {
    const std::string message = link::presetKeyMessage(key);
    check(message.find(key.presetKey) != std::string::npos);
    check(message.find(key.pluNumber) != std::string::npos);
    const link::Frame frame = link::messageFrame(message);
    check(frame.size() == message.size() + 6);
    check((frame[2] | frame[3] << 8) == static_cast<int>(message.size() & 0xFFFF));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzz::WorkDirectory workDirectory("veldra-fuzz-prekey");
    const std::string bytes = fuzz::textOf(data, size);
    fuzz::writeFile("mapping.json", bytes);

    Json::Value root;
    ClassicJsonReader reader;
    const bool parses = reader.parse(textModeText(bytes), root);
    std::vector<KeyAssignment> expected;
    const bool readable = parses && expectedKeys(root, expected);

    std::vector<KeyAssignment> keys;
    SetupStatus status = setup::kReady;
    try {
        status = setup::readPresetKeyFile("mapping.json", keys);
    } catch (const Json::LogicError&) {
        // The job's guard catches it; only a value that cannot be a text throws.
        check(parses && !readable);
        return 0;
    }
    if (!parses) {
        check(status == setup::kDataFileMalformed && keys.empty());
        return 0;
    }
    check(status == setup::kReady && readable && sameKeys(keys, expected));
    for (const KeyAssignment& key : keys) checkMessage(key);
    return 0;
}
