// veldra-scalesim: simulated scales for trying the library by hand or from
// scripts. Prints "listening ADDRESS:2000" per scale, then "ready", then one
// line per frame received.
#include <signal.h>
#include <time.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "command_line.h"
#include "scalesim.h"

namespace {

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
    CLI::App app{"Simulated label-printing scales on loopback addresses, port 2000.",
                 "veldra-scalesim"};
    veldra::sim::CommandLine line;
    veldra::sim::addCommandLineOptions(app, line, "veldra-scalesim");
    app.footer(app.get_footer() +
               "\nExample:\n  veldra-scalesim 127.0.0.2 127.0.0.3 --faults "
               "127.0.0.3:nak-at-frame=2 --duration 120");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return veldra::sim::exitStatusFor(app, error);
    }

    try {
        const veldra::sim::ScalePlan plan = veldra::sim::planScales(line);

        // Signals are taken by sigtimedwait below, so every thread blocks them.
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGINT);
        sigaddset(&signals, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &signals, nullptr);

        veldra::sim::Simulator simulator;
        std::mutex printing;
        if (!line.quiet) {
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
        for (const auto& address : plan.addresses) {
            served.push_back(simulator.addScale(plan.optionsFor(address), address));
        }
        for (int i = 0; i < plan.freeCount; ++i) served.push_back(simulator.addScale(plan.common));
        {
            std::lock_guard<std::mutex> lock(printing);
            for (const auto& address : served) std::printf("listening %s:2000\n", address.c_str());
            std::printf("ready\n");
            std::fflush(stdout);
        }

        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::seconds(line.durationSeconds);
        // One round per second at most; ends on a signal or at the deadline.
        for (;;) {
            timespec wait{1, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) break;
            if (left < 1000) wait = {0, static_cast<long>(left) * 1000000L};
            if (sigtimedwait(&signals, nullptr, &wait) > 0) break;
        }
        simulator.stop();
        if (line.json) {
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
