// SendPreKey: the preset-key assignments of a JSON mapping file, sent whole
// to every scale of the IP list, one scale after another.
#include <cstdio>
#include <exception>
#include <string>

#include "job/console.h"
#include "job/job_context.h"
#include "job/job_guard.h"
#include "job/scalejob.h"
#include "job/timestamp.h"
#include "link/sequential_dispatch.h"
#include "link/tcpclient.h"
#include "log/job_status.h"
#include "setup/ip_list_step.h"
#include "setup/setup_files.h"
#include "text/legacy_json.h"
#include "text/text_file.h"

namespace veldra {

namespace {

// Every value is taken by asString, so numbers, booleans and a missing member
// become texts; arrays and objects make JsonCpp throw (the job's guard).
std::vector<KeyAssignment> keyAssignmentsOf(const Json::Value& root) {
    const Json::Value& mapping = root["mapping"];
    std::vector<KeyAssignment> keys;
    for (Json::ArrayIndex i = 0; i < mapping.size(); ++i) {
        const Json::Value& entry = mapping[i];
        keys.push_back({entry["presetkey"].asString(), entry["plu_num"].asString()});
    }
    return keys;
}

// The classic reader: hosts' mapping files carry comments.
SetupStatus readKeyAssignments(const char* path, std::vector<KeyAssignment>& keys) {
    // Text mode as on Windows on every system (CR LF read as LF, the end at
    // a Ctrl-Z byte); a read error, such as a directory that opens on POSIX
    // systems, is a file that cannot be read.
    std::string text;
    if (readTextModeFile(job::jobPath(path), text) != FileRead::ok) {
        jobPrintf("%s\n", "2.1 read prekey_mapping file error");
        return setup::kDataFileUnreadable;
    }
    Json::Value root;
    ClassicJsonReader reader;
    if (!reader.parse(text, root)) {
        jobPrintf("%s\n", "2.1 read prekey_mapping file fail,maybe foramt error");
        return setup::kDataFileMalformed;
    }
    keys = keyAssignmentsOf(root);
    jobPrintf("%s\n", "2.1 read prekey_mapping success");
    return setup::kReady;
}

}  // namespace

SetupStatus setup::readPresetKeyFile(const char* path, std::vector<KeyAssignment>& keys) {
    return readKeyAssignments(path, keys);
}

void scalejob::sendPreKey(const char* ipPath, const char* mappingPath, std::string jobLogName) {
    guardJob([&] {
        ipListPath = ipPath;
        dataFilePath = mappingPath;
        logName = std::move(jobLogName);
        const std::string startTime = currentTimestamp();
        std::vector<ScaleResult> results;

        const std::vector<std::string> ips = setup::readIpListStep(ipListPath);
        SetupStatus status = ips.empty() ? setup::kNothingToDo : setup::kReady;

        std::vector<KeyAssignment> keys;
        if (status == setup::kReady) {
            jobPrintf("%s\n", "2.read prekey_mapping file");
            status = readKeyAssignments(dataFilePath.c_str(), keys);
        }

        if (status == setup::kReady) {
            jobPrintf("%s\n", "3 send prekey to scale");
            results = serveScalesInTurn(ips, [&keys](tcpclient& client, const std::string&) {
                return client.sendPreKey(keys);
            });
        }
        // Printed whatever the status, unlike the print-format job's closing line.
        jobPrintf("%s\n", "4 send prekey to scale over");

        writeSetupJobLog(status, results, startTime, currentTimestamp());
    });
}

}  // namespace veldra
