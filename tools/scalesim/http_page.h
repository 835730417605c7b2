// The live page of a running simulator: one HTML page and a small JSON API on
// 127.0.0.1, showing what each scale holds and the frames it saw while a host
// runs. It only reads snapshots (PageSource::summary, PageSource::products),
// so the scales' port-2000 service never waits on a browser.
//
//   GET  /                          the page
//   GET  /api/scales                every scale, briefly
//   GET  /api/scale?address=A       one scale: keys, formats, deletions, errors, recent frames
//   GET  /api/products?address=A[&q=TEXT][&offset=N][&limit=N]
//   POST /api/clear-frames?address=A   empties the scale's ring of recent frames
//
// Nothing else changes state. Requests whose Host is not this server's
// loopback address, or whose Origin is another site's, are refused (403), so
// that other web pages cannot read or drive the simulator through a browser.
// Every request has a deadline and each client a limit of open connections
// (PageLimits, http_listener.h).
#pragma once

#include <memory>
#include <string>

#include "http_listener.h"
#include "page_source.h"
#include "scalesim.h"

namespace veldra::sim {

// A page that serves; what a program that loaded the page's module holds
// (page_module.h).
class LivePage {
public:
    virtual ~LivePage() = default;
    virtual int port() const = 0;
    virtual std::string url() const = 0;  // http://127.0.0.1:PORT/
};

class StatusPage final : public LivePage {
public:
    // Listens on 127.0.0.1:port (0: a free port) and serves on threads of its
    // own until destroyed; destroy it before the simulator (or the source).
    // Throws std::runtime_error when it cannot listen, or when the program
    // was built without the page (no cpp-httplib).
    StatusPage(PageSource& source, int port, const PageLimits& limits = PageLimits());
    // Not in the page's module, which knows no Simulator (page_module.h).
    StatusPage(Simulator& simulator, int port, const PageLimits& limits = PageLimits());
    ~StatusPage() override;
    StatusPage(const StatusPage&) = delete;
    StatusPage& operator=(const StatusPage&) = delete;

    int port() const override;
    std::string url() const override;

private:
    StatusPage(std::unique_ptr<PageSource> ownSource, int port, const PageLimits& limits);
    void serve(PageSource& source, int port, const PageLimits& limits);

    // Before impl_, so that the page's threads have stopped when it goes.
    std::unique_ptr<PageSource> ownSource_;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Why a build without cpp-httplib serves no page.
inline constexpr char kNoPageText[] = "this build has no live page (built without cpp-httplib)";

// Whether this build serves the page at all.
bool statusPageBuiltIn();

}  // namespace veldra::sim
