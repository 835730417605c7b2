/*
 * Tests whether scales take a TCP connection on their port, and reports the result as a table or
 * JSON. Each entry of the list is probed on its own thread with its own socket, and the results
 * are collected in list order. A probe turns its outcome into a state text, and both the printing
 * and the exit status depend on that text.
 */
#include "status_command.h"

#include <chrono>
#include <cstdio>
#include <future>
#include <iostream>

#include "console.h"
#include "platform/socket.h"
#include "text/legacy_json.h"
#include "text/text.h"

namespace veldra::cli {

namespace {

constexpr std::uint16_t kScalePort = 2000;
// Doubles as the printed state and the mark of success that accepted() compares with, so both uses
// have to share this constant.
constexpr const char* kAccepted = "accepts connections";

// One socket-library reference and one socket, both given back on every path.
class ProbeSocket {
public:
    ProbeSocket() : started_(platform::startSocketLibrary()) {
        if (started_) socket_ = platform::openTcpSocket();
    }
    // The socket is closed before the library reference it depends on is released. Each step runs
    // only if its counterpart in the constructor succeeded.
    ~ProbeSocket() {
        if (socket_ != platform::kInvalidSocket) platform::closeSocket(socket_);
        if (started_) platform::releaseSocketLibrary();
    }
    // A copy would close the same handle and release the same reference a second time.
    ProbeSocket(const ProbeSocket&) = delete;
    ProbeSocket& operator=(const ProbeSocket&) = delete;
    platform::SocketHandle handle() const { return socket_; }

private:
    bool started_;
    platform::SocketHandle socket_ = platform::kInvalidSocket;
};

const char* stateName(platform::ConnectFailure failure) {
    switch (failure) {
        case platform::ConnectFailure::refused:
            return "refused";
        case platform::ConnectFailure::timedOut:
            return "timed out";
        case platform::ConnectFailure::noRoute:
            return "no route";
        case platform::ConnectFailure::notAnAddress:
            return "not an address";
        case platform::ConnectFailure::other:
            break;
    }
    return "failed";
}

// Gives one result per entry and reports failures through `state`, not by throwing. The state
// starts as the answer for a malformed address and is replaced as the probe gets further.
ScaleReach probe(const std::string& entry, int timeoutMs) {
    ScaleReach reach{entry, "not an address", 0, 0};
    if (!platform::isScaleAddress(entry.c_str())) return reach;
    ProbeSocket socket;
    // From here the address is well-formed. If no socket could be opened this state stands, with
    // `error` still 0.
    reach.state = "failed";
    if (socket.handle() == platform::kInvalidSocket) return reach;
    // Set before connecting, so that the limit is in place for the connection attempt itself.
    platform::setSocketTimeouts(socket.handle(), timeoutMs);
    const auto started = std::chrono::steady_clock::now();
    if (platform::connectSocket(socket.handle(), entry.c_str(), kScalePort)) {
        reach.state = kAccepted;
        reach.connectMs = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::steady_clock::now() - started)
                                                .count());
        return reach;
    }
    // Read straight after the failed connect, before another socket call, such as the close in
    // ProbeSocket's destructor, can overwrite it.
    reach.error = platform::lastSocketError();
    reach.state = stateName(platform::connectFailureOf(reach.error));
    return reach;
}

// Compares the text, not the pointer, since `state` is a std::string.
bool accepted(const ScaleReach& reach) { return reach.state == kAccepted; }

void printTable(const std::vector<ScaleReach>& reaches) {
    std::printf("%-18s %-20s %s\n", "scale", "port 2000", "connect");
    bool anyAccepted = false;
    for (const ScaleReach& reach : reaches) {
        const std::string shown = reach.entry.empty() ? "(empty line)" : reach.entry;
        if (accepted(reach)) {
            anyAccepted = true;
            std::printf("%-18s %-20s %ld ms\n", shown.c_str(), reach.state.c_str(),
                        reach.connectMs);
        } else if (reach.state == "failed") {
            // Only the catch-all state shows its number; the others, such as "refused", already
            // name the cause.
            std::printf("%-18s %-20s error %d\n", shown.c_str(), reach.state.c_str(), reach.error);
        } else {
            std::printf("%-18s %s\n", shown.c_str(), reach.state.c_str());
        }
    }
    if (anyAccepted) {
        std::printf(
            "accepts connections: the port took a connection, which was closed again. Whether "
            "the scale answers is not checked: every request a scale understands changes "
            "something on it, so nothing is sent.\n");
    }
}

void printJson(const std::vector<ScaleReach>& reaches) {
    Json::Value root(Json::arrayValue);
    for (const ScaleReach& reach : reaches) {
        Json::Value entry(Json::objectValue);
        entry["ip_address"] = reach.entry;
        entry["state"] = reach.state;
        entry["accepts_connections"] = accepted(reach);
        // Null rather than 0 when there was no connection, because 0 is a real result for a
        // connect that took less than a millisecond.
        entry["connect_ms"] = accepted(reach)
                                  ? Json::Value(static_cast<Json::Int64>(reach.connectMs))
                                  : Json::Value(Json::nullValue);
        entry["error"] = reach.error != 0 ? Json::Value(reach.error) : Json::Value(Json::nullValue);
        root.append(entry);
    }
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    std::cout << Json::writeString(builder, root) << "\n";
}

}  // namespace

// The async policy starts the probes at once, so ten that each last 6 seconds take about 6
// together, not 60. Waiting on the futures in the order they were made keeps results in the order
// of the entries, whichever finishes first. Duplicate entries are each probed.
std::vector<ScaleReach> probeScales(const std::vector<std::string>& entries, int timeoutMs) {
    std::vector<std::future<ScaleReach>> pending;
    pending.reserve(entries.size());
    for (const std::string& entry : entries) {
        pending.push_back(std::async(std::launch::async, probe, entry, timeoutMs));
    }
    std::vector<ScaleReach> reaches;
    for (auto& result : pending) reaches.push_back(result.get());
    return reaches;
}

int runStatus(const InputPaths& paths, const StatusOptions& options) {
    // Checked before the path is resolved and read, so a bad working directory gives the usage
    // status rather than a file error.
    if (!checkWorkdir(paths)) return kExitUsage;
    const std::string path = paths.resolve(options.ips);
    const std::vector<std::string> entries = readLines(path.c_str());
    if (entries.empty()) {
        std::cerr << "veldra: cannot read " << path << " or it holds no line\n";
        return kExitFileError;
    }
    const std::vector<ScaleReach> reaches = probeScales(entries, options.timeoutMs);
    if (options.json) {
        printJson(reaches);
    } else {
        printTable(reaches);
    }
    // Covers the JSON as well, as std::cout writes through stdout by default.
    std::fflush(stdout);
    for (const ScaleReach& reach : reaches) {
        // One entry that is not accepted is enough for status 1, and a malformed or empty line
        // counts as such an entry.
        if (!accepted(reach)) return 1;
    }
    return 0;
}

}  // namespace veldra::cli
