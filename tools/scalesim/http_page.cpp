/*
 * Answers the live page's HTTP requests from a PageSource. The listener reads each request whole
 * and hands it as a string to PageServer::answer, which runs it through httplib's routing over an
 * in-memory stream and returns the reply text. The handlers set up in route() check the request,
 * ask the source and write JSON, the page or a plain-text error. Routes and limits have to be in
 * place before the listener is created, because its threads may call the server at once.
 */
#include "http_page.h"

#include <httplib.h>

#include <algorithm>
#include <cstring>

#include "http_api.h"
#include "http_listener.h"
#include "http_page_html.h"

namespace veldra::sim {
namespace {

constexpr std::size_t kMaxRequestBody = 4096;  // no request carries a body

// A request that the listener has read whole, as httplib's request handling
// reads it, and the reply it writes, kept for the listener to send.
class WholeRequestStream : public httplib::Stream {
public:
    // Keeps references only, so request and peer must outlive the stream; in PageServer::answer
    // the stream is a local and they do.
    WholeRequestStream(const std::string& request, const PagePeer& peer)
        : request_(request), peer_(peer) {}

    bool is_readable() const override { return read_ < request_.size(); }
    bool is_writable() const override { return true; }
    ssize_t read(char* ptr, size_t size) override {
        // Clamped to what is left: with 10 bytes left and room for 4096 it returns 10, then 0 on
        // the next call. A request that promises more body than it has therefore meets the end
        // instead of waiting.
        const std::size_t count = std::min(size, request_.size() - read_);
        std::memcpy(ptr, request_.data() + read_, count);
        read_ += count;
        return static_cast<ssize_t>(count);
    }
    ssize_t write(const char* ptr, size_t size) override {
        reply_.append(ptr, size);
        return static_cast<ssize_t>(size);
    }
    // httplib fills Request::remote_addr from this, which the pre-routing handler checks.
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = peer_.address;
        port = peer_.port;
    }
    // The port given here becomes Request::local_port, from which fromOwnOrigin builds the Host it
    // expects.
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = kPageAddress;
        port = peer_.localPort;
    }
    socket_t socket() const override { return INVALID_SOCKET; }

    // Moves the reply out, so it is good for one call, after the request has been processed.
    std::string takeReply() { return std::move(reply_); }

private:
    const std::string& request_;
    const PagePeer& peer_;
    std::size_t read_ = 0;
    std::string reply_;
};

// httplib's routing and request handling, without its own sockets and
// threads: it has neither a whole-request deadline nor a limit per client,
// so the page's listener reads the requests and hands them over here.
class PageServer : public httplib::Server {
public:
    // The result of process_request is not looked at: the listener gets whatever reply was
    // written, error replies included.
    std::string answer(const std::string& request, const PagePeer& peer) {
        WholeRequestStream stream(request, peer);
        bool connectionClosed = false;
        // One request per connection: the reply says "Connection: close".
        process_request(stream, true, connectionClosed, nullptr);
        return stream.takeReply();
    }
};

void sendJson(httplib::Response& res, const std::string& body) {
    res.set_header("Cache-Control", "no-store");
    res.set_content(body, "application/json; charset=utf-8");
}

// The body is never empty, thanks to the line end, so the error handler in route() leaves this
// text as it is.
void sendError(httplib::Response& res, const ApiError& error) {
    res.status = error.status;
    res.set_content(error.text + "\n", "text/plain; charset=utf-8");
}

}  // namespace

struct StatusPage::Impl {
    PageSource& source;
    PageServer server;
    int port = 0;
    // Last, so that it is destroyed first: its threads call the server.
    std::unique_ptr<PageListener> listener;

    explicit Impl(PageSource& pageSource) : source(pageSource) {}

    // Only this server's own address and name are accepted as Host, and
    // only its own origin as Origin: a page elsewhere that points a browser
    // here (DNS rebinding, a cross-site form) gets 403.
    bool fromOwnOrigin(const httplib::Request& req) const {
        // The port is part of the comparison: on port 8080 "localhost:8080" passes, while
        // "localhost" alone and "localhost:80" do not.
        const std::string suffix = ":" + std::to_string(req.local_port);
        const std::string host = req.get_header_value("Host");
        if (host != kPageAddress + suffix && host != "localhost" + suffix) return false;
        // Browsers leave Origin out of plain same-origin GETs, and command-line clients usually
        // send none, so its absence is accepted.
        if (!req.has_header("Origin")) return true;
        const std::string origin = req.get_header_value("Origin");
        // Compared with the Host just accepted, not with both names: a page opened as localhost
        // may not call the server as 127.0.0.1.
        return origin == "http://" + host;
    }

    void route();
};

void StatusPage::Impl::route() {
    // Runs before any route is looked up, so the check also covers unknown paths and wrong
    // methods. Handled ends the request here; Unhandled lets routing go on.
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        res.set_header("X-Content-Type-Options", "nosniff");
        if (req.remote_addr.rfind("127.", 0) != 0 || !fromOwnOrigin(req)) {
            sendError(res, ApiError{403, "only this simulator's own page is served"});
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        res.set_header("Content-Security-Policy",
                       "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
                       "connect-src 'self'; img-src data:; base-uri 'none'; form-action 'none'; "
                       "frame-ancestors 'none'");
        // The size is passed along, so the text is not cut at a zero byte and needs no terminator.
        res.set_content(std::string(kStatusPageHtml, kStatusPageHtmlSize),
                        "text/html; charset=utf-8");
    });
    server.Get("/api/scales", [this](const httplib::Request& req, httplib::Response& res) {
        if (!req.params.empty()) return sendError(res, ApiError{400, "no parameters expected"});
        sendJson(res, scalesJson(source));
    });
    server.Get("/api/scale", [this](const httplib::Request& req, httplib::Response& res) {
        std::string address;
        // On success the optional is empty and address is filled; the source is asked only then.
        if (auto error = readAddress(req.params, source, address)) {
            return sendError(res, *error);
        }
        sendJson(res, scaleJson(source.summary(address)));
    });
    server.Get("/api/products", [this](const httplib::Request& req, httplib::Response& res) {
        std::string address;
        ProductQuery query;
        if (auto error = readProductQuery(req.params, source, address, query)) {
            return sendError(res, *error);
        }
        sendJson(res, productsJson(source.products(address, query)));
    });
    // A POST because it changes state; the same path by GET gets 405 below.
    server.Post("/api/clear-frames", [this](const httplib::Request& req, httplib::Response& res) {
        std::string address;
        if (auto error = readAddress(req.params, source, address)) {
            return sendError(res, *error);
        }
        source.clearRecentFrames(address);
        sendJson(res, "{}");
    });
    const auto wrongMethod = [](const httplib::Request&, httplib::Response& res) {
        sendError(res, ApiError{405, "method not allowed"});
    };
    // Without these routes httplib would answer a POST to a known path with 404, as if the path
    // did not exist.
    for (const char* path : {"/", "/api/scales", "/api/scale", "/api/products"}) {
        server.Post(path, wrongMethod);
    }
    server.Get("/api/clear-frames", wrongMethod);
    // Called by httplib for error statuses. Replies from sendError already have a body and pass
    // unchanged; the rest, such as a body over the limit, keep their status and get a short text.
    server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty()) return;
        sendError(res, ApiError{res.status, res.status == 404 ? "not found" : "bad request"});
    });
}

StatusPage::StatusPage(PageSource& source, int port, const PageLimits& limits) {
    serve(source, port, limits);
}

StatusPage::StatusPage(std::unique_ptr<PageSource> ownSource, int port, const PageLimits& limits)
    : ownSource_(std::move(ownSource)) {
    serve(*ownSource_, port, limits);
}

void StatusPage::serve(PageSource& source, int port, const PageLimits& limits) {
    // Impl lives on the heap, so the reference that the listener's callback captures stays valid
    // as long as impl_ does.
    impl_ = std::make_unique<Impl>(source);
    Impl& impl = *impl_;
    impl.server.set_payload_max_length(kMaxRequestBody);
    impl.route();
    impl.listener = std::make_unique<PageListener>(
        port, limits, [&impl](const std::string& request, const PagePeer& peer) {
            return impl.server.answer(request, peer);
        });
    // Taken from the listener because a requested port of 0 means a free one, known only after it
    // listens.
    impl.port = impl.listener->port();
    // The socket listens already: connections made from now on are served.
}

// Defaulted here, where Impl is complete, as unique_ptr needs. impl_ goes before ownSource_, so
// the listener is gone before the source it reads.
StatusPage::~StatusPage() = default;

int StatusPage::port() const { return impl_->port; }

std::string StatusPage::url() const {
    return "http://" + std::string(kPageAddress) + ":" + std::to_string(impl_->port) + "/";
}

bool statusPageBuiltIn() { return true; }

}  // namespace veldra::sim
