// SendPrintFormat: a label print format, one element per line of a text file,
// sent to every scale of the IP list, one scale after another.
#include <cstdio>
#include <exception>

#include "job/console.h"
#include "job/job_context.h"
#include "job/job_guard.h"
#include "job/scalejob.h"
#include "job/timestamp.h"
#include "link/result_codes.h"
#include "link/sequential_dispatch.h"
#include "link/tcpclient.h"
#include "log/job_status.h"
#include "setup/ip_list_step.h"
#include "setup/setup_files.h"
#include "text/text.h"
#include "text/text_file.h"

namespace veldra {

namespace {

// Each line quoted and followed by a comma; the lines are copied unescaped,
// as the format files are written in JSON string syntax already.
SetupStatus readFormatBody(const char* path, std::string& body) {
    // Read as text mode reads it on Windows (the CR of a CR LF dropped, the
    // end at a Ctrl-Z byte) on every system, so both builds send the same
    // body. A read error (a directory opens on POSIX systems) is a file that
    // cannot be read, as on Windows, not an empty one.
    std::string text;
    if (readTextModeBytes(job::jobPath(path), text) != FileRead::ok)
        return setup::kDataFileUnreadable;
    std::string collected;
    forEachTextLine(text, [&collected](std::string_view line) {
        collected += '"';
        collected += line;
        collected += "\",";
    });
    if (collected.size() < setup::kMinimumPrintFormatLength) {
        jobPrintf("%s\n", "2.1 read printfomat file empty");
        return setup::kNothingToDo;
    }
    collected.pop_back();  // the last line's comma
    body = std::move(collected);
    return setup::kReady;
}

int sendFormatTo(tcpclient& client, const std::string& ip, const std::string& body, int formatNo) {
    jobPrintf("%s%s\n", "3.start send format file ", ip.c_str());
    const int result = client.sendLabelFormat(body, formatNo);
    jobPrintf("%s\n",
              result == link::kOk ? "3.1  send format file success" : "3.2  send format file fail");
    return result;
}

}  // namespace

SetupStatus setup::readPrintFormatFile(const char* path, std::string& body) {
    return readFormatBody(path, body);
}

void scalejob::sendPrintFormat(const char* ipPath, const char* formatPath, std::string jobLogName,
                               int formatNo) {
    guardJob([&] {
        ipListPath = ipPath;
        dataFilePath = formatPath;
        logName = std::move(jobLogName);
        const std::string startTime = currentTimestamp();
        std::vector<ScaleResult> results;

        const std::vector<std::string> ips = setup::readIpListStep(ipListPath);
        SetupStatus status = ips.empty() ? setup::kNothingToDo : setup::kReady;

        std::string body;
        if (status == setup::kReady) {
            jobPrintf("%s\n", "2.read printfomat file");
            status = readFormatBody(dataFilePath.c_str(), body);
        }

        if (status == setup::kReady) {
            results =
                serveScalesInTurn(ips, [&body, formatNo](tcpclient& client, const std::string& ip) {
                    return sendFormatTo(client, ip, body, formatNo);
                });
            jobPrintf("%s\n", "4 send printFormat to scale over");
        }

        writeSetupJobLog(status, results, startTime, currentTimestamp());
    });
}

}  // namespace veldra
