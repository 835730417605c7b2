// veldra-scalesim: simulated scales for trying the library by hand or from
// scripts. Prints "listening ADDRESS:2000" per scale, then "ready", then one
// line per frame received.
#include <CLI/CLI.hpp>
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "command_line.h"
#include "http_page.h"
#include "scalesim.h"

namespace {

// Hex for one output line, cut after 24 bytes: FF FE 00 becomes "FF FE 00", and a frame of 25
// bytes ends in " ...". The full size is printed beside it by the observer.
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
        // CLI11 reports a request for help as a ParseError too, so the handler's exit status is
        // not always a failure.
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return veldra::sim::exitStatusFor(app, error);
    }

    try {
        const veldra::sim::ScalePlan plan = veldra::sim::planScales(line);

        // Watched from before "ready", so that a stop sent right after it counts.
        asio::io_context waiting;
        asio::signal_set signals(waiting, SIGINT, SIGTERM);

        veldra::sim::Simulator simulator;
        // Keeps each block of output whole: the observer's one or two lines per frame, and the
        // startup lines below.
        std::mutex printing;
        if (!line.quiet) {
            // Set before the first scale is added, so that no early frame goes unprinted.
            simulator.setFrameObserver([&printing](const veldra::sim::FrameEvent& event) {
                std::lock_guard<std::mutex> lock(printing);
                std::printf("%s #%d frame %d %s %zu bytes: %s\n", event.address.c_str(),
                            event.connection, event.frameNumber, event.kind.c_str(),
                            event.bytes.size(), printable(event.bytes).c_str());
                if (!event.message.empty()) std::printf("  %s\n", event.message.c_str());
                // Flushed per frame, since stdout into a pipe is otherwise buffered and a script
                // would wait for the lines.
                std::fflush(stdout);
            });
        }
        std::vector<std::string> served;
        // Named addresses get their own options, the free ones only the common options. addScale
        // returns the address served, which is what gets printed.
        for (const auto& address : plan.addresses) {
            served.push_back(simulator.addScale(plan.optionsFor(address), address));
        }
        for (int i = 0; i < plan.freeCount; ++i) served.push_back(simulator.addScale(plan.common));
        std::unique_ptr<veldra::sim::StatusPage> page;  // goes before the simulator
        // A negative port means no page was asked for; 0 asks for a free port, so the URL printed
        // below comes from the page itself.
        if (line.httpPort >= 0) {
            page = std::make_unique<veldra::sim::StatusPage>(simulator, line.httpPort);
        }
        {
            // The scales may already be receiving frames, and the lock keeps the observer's lines
            // out of the middle of this block.
            std::lock_guard<std::mutex> lock(printing);
            if (page) std::printf("page %s\n", page->url().c_str());
            for (const auto& address : served) std::printf("listening %s:2000\n", address.c_str());
            std::printf("ready\n");
            std::fflush(stdout);
        }

        // Ends on a signal or when the duration is over, whichever comes first.
        asio::steady_timer deadline(waiting, std::chrono::seconds(line.durationSeconds));
        // Each wait cancels the other when it completes. After a signal the timer's handler runs
        // with an error, and after the timer the signal's does; both ignore it, and run() returns
        // as no work is left.
        signals.async_wait([&deadline](const asio::error_code&, int) { deadline.cancel(); });
        deadline.async_wait([&signals](const asio::error_code&) { signals.cancel(); });
        waiting.run();
        // Stopped before the states are read, since a scale still serving could change its state
        // between two printed lines.
        simulator.stop();
        if (line.json) {
            for (const auto& address : served) {
                std::printf("%s\n", simulator.stateJson(address).c_str());
            }
        }
        std::fflush(stdout);
        return 0;
    } catch (const std::exception& error) {
        // Also reached when the page cannot listen or is not built in: StatusPage throws, and no
        // "ready" is printed.
        std::fprintf(stderr, "veldra-scalesim: %s\n", error.what());
        return 1;
    }
}
