/*
 * Runs simulated scales in this process until a time limit or a stop signal, reporting what they
 * receive. The run first turns the options into a plan, blocks the stop signals and loads the
 * optional page module, and only then starts scales, so a bad option or missing module ends it
 * early. A polling loop then compares a summary of each scale with what was already printed for it
 * and writes the difference. After the loop the final state goes out as text or JSON, and the
 * simulator is stopped.
 */
#include "sim_command.h"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <memory>
#include <stdexcept>

#include "platform/loaded_module.h"
#include "scalesim/command_line.h"
#include "scalesim/page_module.h"
#include "scalesim/page_source.h"
#include "scalesim/scalesim.h"

namespace veldra::cli {

namespace {

constexpr std::size_t kShownTextLength = 160;
constexpr std::size_t kShownProducts = 3;
// How often the scales' state is looked at for news.
constexpr long kPollNanoseconds = 100L * 1000L * 1000L;

// Keeps one long text from flooding the output: a 200-byte text becomes its first 160 bytes
// followed by "... (200 bytes)", so the real size is still visible.
std::string shortened(const std::string& text) {
    if (text.size() <= kShownTextLength) return text;
    return text.substr(0, kShownTextLength) + "... (" + std::to_string(text.size()) + " bytes)";
}

// A received frame from its note: the first bytes and the length.
std::string frameDescription(const sim::FrameNote& note) {
    // The note holds only the start of a long frame, so reads of `head` are bounded by this and
    // not by the frame's full length.
    const std::size_t kept = std::min(note.length, sim::kFrameNoteHead);
    const auto& frame = note.head;
    // The frame type is in the second byte, so anything shorter has no type to switch on.
    if (note.length < 2) return "bytes (" + std::to_string(note.length) + ")";
    switch (frame[1]) {
        case 0xFA: {
            // The kind text follows the 4-byte count and a zero byte.
            std::string kind;
            // Starts after two lead bytes, four count bytes and the zero byte, and leaves off the
            // last two kept bytes.
            for (std::size_t i = 7; i + 2 < kept; ++i) kind += static_cast<char>(frame[i]);
            unsigned long count = 0;
            for (std::size_t i = 0; i < 4 && 2 + i < kept; ++i) {
                // The count is little-endian: bytes 2C 01 00 00 give 0x2C + (0x01 << 8) = 300.
                // Bytes beyond the kept part add nothing.
                count |= static_cast<unsigned long>(frame[2 + i]) << (8 * i);
            }
            return "header " + kind + " " + std::to_string(count);
        }
        case 0xFB:
            return "end";
        case 0xF0:
            return "data (" + std::to_string(note.length) + " bytes)";
        case 0xFE:
            return "message (" + std::to_string(note.length) + " bytes)";
        default:
            return "unknown (" + std::to_string(note.length) + " bytes)";
    }
}

// What has already been printed for one scale. printNews advances it, so the same object must be
// passed for the same scale on each look.
struct Seen {
    std::uint64_t sequence = 0;  // of the last frame note looked at
    std::size_t errors = 0;
    int connections = 0;
};

// News from the scale's ring of recent frames; frames that came and went
// between two looks are counted, not listed.
void printNews(const sim::ScaleSummary& state, Seen& seen) {
    // Connections are only counted, so each number between the old and the new count gets its own
    // line: going from 1 to 3 prints connections 2 and 3.
    for (; seen.connections < state.connections; ++seen.connections) {
        std::printf("%s: connection %d\n", state.address.c_str(), seen.connections + 1);
    }
    std::uint64_t missed = 0;
    for (const sim::FrameNote& note : state.recentFrames) {
        if (note.sequence <= seen.sequence) continue;
        // A gap in the sequence numbers means notes left the ring unseen: with 4 seen last and 7
        // next, 7 - 4 - 1 = 2 were missed.
        missed += note.sequence - seen.sequence - 1;
        seen.sequence = note.sequence;
        // Sent answers and record acknowledgements are passed over without a line, but only after
        // their sequence number was taken, so they don't count as missed.
        if (!note.received || note.kind == "record ack") continue;
        if (missed > 0) {
            std::printf("%s: (%llu frames and answers not shown)\n", state.address.c_str(),
                        static_cast<unsigned long long>(missed));
            missed = 0;
        }
        std::printf("%s: frame %s\n", state.address.c_str(), frameDescription(note).c_str());
        if (!note.text.empty()) {
            std::printf("%s: message %s\n", state.address.c_str(), shortened(note.text).c_str());
        }
    }
    // `errors` is the running total and `lastErrors` just its tail. With 12 errors and 10 kept,
    // the first kept one has index 2, so a scale last seen at 0 jumps to 2 and error 2 is read
    // from slot 0. The total must not be below the kept number, as the subtraction is unsigned.
    const std::size_t firstKept = state.errors - state.lastErrors.size();
    if (seen.errors < firstKept) seen.errors = firstKept;
    for (; seen.errors < state.errors; ++seen.errors) {
        std::printf("%s: protocol error: %s\n", state.address.c_str(),
                    state.lastErrors[seen.errors - firstKept].c_str());
    }
    std::fflush(stdout);
}

// Only products are limited in number, the first three in the container's order; preset keys and
// label formats are listed in full.
void printHoldings(const sim::ScaleState& state) {
    std::printf(
        "%s holds %zu products, %zu preset keys, %zu label formats; "
        "%zu deletions and %d connections received\n",
        state.address.c_str(), state.products.size(), state.presetKeys.size(),
        state.labelFormats.size(), state.deletedPlus.size(), state.connections);
    std::size_t shown = 0;
    for (const auto& [number, product] : state.products) {
        if (shown == kShownProducts) break;
        std::printf("  %lld: %s\n", number, shortened(product.text).c_str());
        ++shown;
    }
    // `shown` is the number actually printed, so five products end with "... and 2 more" and three
    // or fewer print no such line.
    if (state.products.size() > shown) {
        std::printf("  ... and %zu more\n", state.products.size() - shown);
    }
    for (const auto& [key, plu] : state.presetKeys) {
        std::printf("  preset key %s: PLU %s\n", key.c_str(), plu.c_str());
    }
    for (const auto& [no, body] : state.labelFormats) {
        std::printf("  label format %s: %s\n", no.c_str(), shortened(body).c_str());
    }
}

// The live page's module (scalesim/page_module.h): only a run with --http
// loads it, and with it cpp-httplib and the libraries that links. It must
// outlive every page it made.
class PageModule {
public:
    // False, with why in `error`, when it cannot be loaded.
    bool load(std::string& error) {
#ifdef VELDRA_SIM_PAGE_MODULE
        const std::string directory = platform::programDirectory();
        if (directory.empty()) {
            error = "cannot load the live page: the program's own directory is unknown";
            return false;
        }
        const std::string path = directory + "/" + VELDRA_SIM_PAGE_MODULE;
        module_ = std::make_unique<platform::LoadedModule>(path);
        if (module_->loaded()) {
            open_ = reinterpret_cast<sim::OpenPageFunction>(module_->symbol(sim::kPageModuleEntry));
        }
        // One test covers both failures, a library that did not load and one that lacks the entry
        // symbol, since `open_` stays null in either case.
        if (open_ == nullptr) {
            error = "cannot load the live page: " + module_->error();
            return false;
        }
        return true;
#else
        error = sim::kNoPageText;
        return false;
#endif
    }

    // A page serving `source` on 127.0.0.1:port; null, with why in `error`,
    // when it cannot listen.
    std::unique_ptr<sim::LivePage> open(sim::PageSource& source, int port, std::string& error) {
        // Call only after load() returned true, because `open_` is null until then. The module
        // hands back a raw pointer, which the caller owns from here on.
        return std::unique_ptr<sim::LivePage>(open_(&source, port, &error));
    }

private:
    // Keeps the library mapped; `open_` points into its code and is valid only as long as this
    // object lives.
    std::unique_ptr<platform::LoadedModule> module_;
    sim::OpenPageFunction open_ = nullptr;
};

}  // namespace

int runSim(const sim::CommandLine& options) {
    sim::ScalePlan plan;
    try {
        plan = sim::planScales(options);
    } catch (const std::exception& error) {
        std::cerr << "veldra sim: " << error.what() << "\n";
        return 1;
    }

    // Signals are taken synchronously by the waiting loop below; block them
    // before the simulator starts its threads so that they inherit the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // Before any scale starts: a page that cannot be loaded stops the run.
    PageModule pageModule;
    if (options.httpPort >= 0) {
        std::string error;
        if (!pageModule.load(error)) {
            std::cerr << "veldra sim: " << error << "\n";
            return 1;
        }
    }

    sim::Simulator simulator;
    std::vector<std::string> addresses;
    std::vector<std::string> requested = plan.addresses;
    // The resize appends empty strings, each a request for a free address: two given addresses and
    // a `freeCount` of 1 make three entries, the last one empty.
    requested.resize(plan.addresses.size() + static_cast<std::size_t>(plan.freeCount));
    for (const std::string& address : requested) {
        try {
            // The returned address is kept rather than the requested one, which may be empty;
            // later lookups in the simulator go by it.
            addresses.push_back(simulator.addScale(plan.optionsFor(address), address));
        } catch (const std::exception& error) {
            std::cerr << "veldra sim: cannot start a scale"
                      << (address.empty() ? "" : " on " + address) << ": " << error.what() << "\n";
            return 1;
        }
        std::printf("scale %s listening on port 2000\n", addresses.back().c_str());
    }
    sim::SimulatorPageSource pageSource(simulator);
    std::unique_ptr<sim::LivePage> page;  // goes before its source and the simulator
    if (options.httpPort >= 0) {
        std::string error;
        page = pageModule.open(pageSource, options.httpPort, error);
        if (!page) {
            std::cerr << "veldra sim: " << error << "\n";
            return 1;
        }
        std::printf("page %s\n", page->url().c_str());
    }
    std::printf("ready:");
    for (const std::string& address : addresses) std::printf(" %s", address.c_str());
    std::printf("\n");
    // Output to a pipe is buffered, so without this flush a program waiting for the "ready:" line
    // might not see it until much later.
    std::fflush(stdout);

    // Parallel to `addresses`: the same index means the same scale in both.
    std::vector<Seen> seen(addresses.size());
    // Measured from here, after the scales have started, so start-up does not use up the duration.
    // With a duration of 0 the loop body never runs.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(options.durationSeconds);
    bool stopRequested = false;
    while (!stopRequested && std::chrono::steady_clock::now() < deadline) {
        const timespec pause{0, kPollNanoseconds};
        // Serves as both the pause and the signal check. It returns the signal's number, or -1
        // when 100 ms pass without one, so only a positive result stops the run. It relies on the
        // signals being blocked; otherwise their default action would end the process before any
        // final state is printed.
        const int caught = sigtimedwait(&stopSignals, nullptr, &pause);
        stopRequested = caught > 0;
        if (options.quiet) continue;
        // Still runs in the round that caught a signal, so news from the last pause is printed
        // before the loop ends.
        for (std::size_t i = 0; i < addresses.size(); ++i) {
            printNews(simulator.summary(addresses[i]), seen[i]);
        }
    }

    std::printf("stopping (%s)\n", stopRequested ? "signal" : "duration over");
    for (const std::string& address : addresses) {
        if (options.json) {
            std::printf("%s\n", simulator.stateJson(address).c_str());
        } else {
            printHoldings(simulator.state(address));
        }
    }
    std::fflush(stdout);
    simulator.stop();
    return 0;
}

}  // namespace veldra::cli
