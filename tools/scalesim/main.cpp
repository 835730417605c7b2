// veldra-scalesim: simulated scales for trying the library by hand or from
// scripts. Prints "listening ADDRESS:2000" per scale, then "ready", then one
// line per frame received.
#include <json/json.h>
#include <signal.h>
#include <time.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "fault_arguments.h"
#include "http_page.h"
#include "scalesim.h"

namespace {

std::string readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Each element's own text, so that member order and numbers stay as written.
std::vector<std::string> transactionRecords(const std::string& path) {
    const std::string text = readWholeFile(path);
    Json::Value root;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors) || !root.isArray()) {
        throw std::runtime_error(path + " is not a JSON array " + errors);
    }
    std::vector<std::string> records;
    for (const auto& element : root) {
        const auto start = static_cast<std::size_t>(element.getOffsetStart());
        const auto limit = static_cast<std::size_t>(element.getOffsetLimit());
        records.push_back(text.substr(start, limit - start));
    }
    return records;
}

std::string printable(const veldra::sim::Bytes& bytes) {
    std::string out;
    static const char digits[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < bytes.size() && i < 24; ++i) {
        if (i > 0) out += ' ';
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    if (bytes.size() > 24) out += " ...";
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Simulated label-printing scales on loopback addresses, port 2000."};
    std::vector<std::string> addresses;
    int count = 0;
    std::vector<std::string> faultLists;
    std::string reportFile;
    std::string transactionsFile;
    double duration = 0;
    bool dumpState = false;
    bool quiet = false;
    app.add_option("addresses", addresses, "Loopback addresses to serve (127.x.y.z)");
    app.add_option("--count", count,
                   "Also serve N scales on free random loopback addresses (default 1 when no "
                   "address is given)")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--faults", faultLists, "Faults, see below (repeatable)")
        ->type_name("[ADDRESS@]FAULT,...")
        ->allow_extra_args(false);
    app.add_option("--report-file", reportFile, "Reply text for report requests")
        ->check(CLI::ExistingFile);
    app.add_option("--transactions-file", transactionsFile,
                   "JSON array whose elements are streamed as transaction records")
        ->check(CLI::ExistingFile);
    // Bounded so that the deadline stays a representable time.
    app.add_option("--duration", duration,
                   "Stop after this many seconds, up to 86400 (default: until a signal)")
        ->check(CLI::Range(0.0, 86400.0));
    app.add_flag("--dump-state", dumpState, "Print each scale's state as JSON on exit");
    app.add_flag("--quiet", quiet, "Do not print a line per frame");
    int httpPort = -1;
    app.add_option("--http", httpPort,
                   "Serve a live page of the scales on http://127.0.0.1:PORT/ (0: a free port)")
        ->check(CLI::Range(0, 65535));
    app.footer(veldra::sim::kFaultHelp);
    CLI11_PARSE(app, argc, argv);

    try {
        if (addresses.empty() && count == 0) count = 1;
        veldra::sim::ScaleOptions common;
        // Frames are printed as they come; keeping them all would grow without end.
        common.recordFrames = false;
        // Faults for all scales first, then those for one address on top.
        const veldra::sim::FaultArguments faults = veldra::sim::parseFaultArguments(faultLists);
        common.faults = faults.common;
        const auto& perAddress = faults.itemsByAddress;
        for (const auto& entry : perAddress) {
            bool known = false;
            for (const auto& address : addresses) known = known || address == entry.first;
            if (!known) throw std::invalid_argument("faults for " + entry.first + ", not served");
        }
        if (!reportFile.empty()) common.reportReply = readWholeFile(reportFile);
        if (!transactionsFile.empty())
            common.transactionRecords = transactionRecords(transactionsFile);

        // Signals are taken by sigtimedwait below, so every thread blocks them.
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGINT);
        sigaddset(&signals, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &signals, nullptr);

        veldra::sim::Simulator simulator;
        std::mutex printing;
        if (!quiet) {
            simulator.setFrameObserver([&printing](const veldra::sim::FrameEvent& event) {
                std::lock_guard<std::mutex> lock(printing);
                std::printf("%s #%d frame %d %s %zu bytes: %s\n", event.address.c_str(),
                            event.connection, event.frameNumber, event.kind.c_str(),
                            event.bytes.size(), printable(event.bytes).c_str());
                if (!event.message.empty()) std::printf("  %s\n", event.message.c_str());
                std::fflush(stdout);
            });
        }
        std::vector<std::string> served;
        for (const auto& address : addresses) {
            veldra::sim::ScaleOptions options = common;
            auto it = perAddress.find(address);
            if (it != perAddress.end()) {
                for (const auto& item : it->second) veldra::sim::applyFault(options.faults, item);
            }
            served.push_back(simulator.addScale(options, address));
        }
        for (int i = 0; i < count; ++i) served.push_back(simulator.addScale(common));
        std::unique_ptr<veldra::sim::StatusPage> page;  // goes before the simulator
        if (httpPort >= 0) page = std::make_unique<veldra::sim::StatusPage>(simulator, httpPort);
        {
            std::lock_guard<std::mutex> lock(printing);
            if (page) std::printf("page %s\n", page->url().c_str());
            for (const auto& address : served) std::printf("listening %s:2000\n", address.c_str());
            std::printf("ready\n");
            std::fflush(stdout);
        }

        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::milliseconds(static_cast<long long>(duration * 1000));
        // One round per second at most; ends on a signal or at the deadline.
        for (;;) {
            timespec wait{1, 0};
            if (duration > 0) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      deadline - std::chrono::steady_clock::now())
                                      .count();
                if (left <= 0) break;
                if (left < 1000) wait = {0, static_cast<long>(left) * 1000000L};
            }
            if (sigtimedwait(&signals, nullptr, &wait) > 0) break;
        }
        simulator.stop();
        if (dumpState) {
            for (const auto& address : served) {
                std::printf("%s\n", simulator.stateJson(address).c_str());
            }
        }
        std::fflush(stdout);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "veldra-scalesim: %s\n", error.what());
        return 1;
    }
}
