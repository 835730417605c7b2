#include "api/job_report.h"

#include <cstdio>

namespace veldra::api {

namespace {

// Addresses and paths are the host's bytes, passed through as they are;
// only what JSON cannot hold in a string is escaped.
void appendQuoted(std::string& out, const std::string& text) {
    out += '"';
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    out += '"';
}

void appendMember(std::string& out, const char* key) {
    if (out.back() != '{') out += ", ";
    out += '"';
    out += key;
    out += "\": ";
}

void appendNumber(std::string& out, const char* key, long long value) {
    appendMember(out, key);
    out += std::to_string(value);
}

void appendScale(std::string& out, const ScaleResult& result, const link::LinkReport& link,
                 link::FailureReason fallback) {
    out += '{';
    appendMember(out, "address");
    appendQuoted(out, result.ipAddress);
    appendMember(out, "ok");
    out += result.ok ? "true" : "false";
    appendMember(out, "reason");
    link::FailureReason reason = link.reason;
    if (!result.ok && reason == link::FailureReason::none) reason = fallback;
    const char* name = result.ok ? nullptr : link::reasonName(reason);
    if (name != nullptr) {
        appendQuoted(out, name);
    } else {
        out += "null";
    }
    appendMember(out, "frame");
    out += link.frame > 0 && !result.ok ? std::to_string(link.frame) : "null";
    appendNumber(out, "frames_acknowledged", link.framesAcknowledged);
    appendNumber(out, "frames_total", link.framesTotal);
    appendNumber(out, "bytes_sent", link.bytesSent);
    appendNumber(out, "bytes_received", link.bytesReceived);
    appendMember(out, "connect_ms");
    out += link.connectMs >= 0 ? std::to_string(link.connectMs) : "null";
    appendNumber(out, "elapsed_ms", link.elapsedMs);
    out += '}';
}

}  // namespace

link::FailureReason fallbackReason(const job::JobContext& context) {
    if (context.cancelled()) return link::FailureReason::cancelled;
    // Every failure is the link's or a job step's and carries its reason;
    // one that did not would still not pass for a success.
    return link::FailureReason::closed;
}

std::string buildJobReport(JobKind kind, const std::string& logName,
                           const job::JobContext& context) {
    std::string out = "{";
    appendMember(out, "job");
    appendQuoted(out, jobName(kind));
    appendMember(out, "log");
    appendQuoted(out, logName);
    const job::JobOutcome& outcome = context.outcome();
    appendMember(out, "status_code");
    out += outcome.written ? std::to_string(outcome.statusCode) : "null";
    appendMember(out, "outcome");
    if (outcome.written) {
        appendQuoted(out, outcome.statusMessage);
    } else {
        out += "null";
    }
    appendMember(out, "scales");
    out += '[';
    const std::vector<job::ScaleReport>& links = context.scaleReports();
    const link::FailureReason fallback = fallbackReason(context);
    for (std::size_t i = 0; i < outcome.results.size(); ++i) {
        if (i > 0) out += ", ";
        // The links were collected in the order the results were: the same
        // entry, unless the job ended between the two.
        const bool matched = i < links.size() && links[i].address == outcome.results[i].ipAddress;
        appendScale(out, outcome.results[i], matched ? links[i].link : link::LinkReport{},
                    fallback);
    }
    out += "]}";
    return out;
}

}  // namespace veldra::api
