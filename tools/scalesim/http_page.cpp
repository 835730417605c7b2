#include "http_page.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "http_api.h"
#include "http_page_html.h"

namespace veldra::sim {
namespace {

// A page and a handful of polls need few threads; keep-alive connections
// each hold one while idle, so they are let go soon.
constexpr std::size_t kServerThreads = 4;
constexpr time_t kKeepAliveSeconds = 2;
constexpr time_t kReadTimeoutSeconds = 5;
constexpr std::size_t kMaxRequestBody = 4096;  // no request carries a body
// How long the destructor keeps asking the server's loop to end.
constexpr int kStopBudgetMs = 10000;

const char kLoopback[] = "127.0.0.1";

void sendJson(httplib::Response& res, const std::string& body) {
    res.set_header("Cache-Control", "no-store");
    res.set_content(body, "application/json; charset=utf-8");
}

void sendError(httplib::Response& res, const ApiError& error) {
    res.status = error.status;
    res.set_content(error.text + "\n", "text/plain; charset=utf-8");
}

}  // namespace

struct StatusPage::Impl {
    Simulator& simulator;
    httplib::Server server;
    int port = 0;
    std::thread thread;
    std::atomic<bool> finished{false};

    explicit Impl(Simulator& sim) : simulator(sim) {}

    // Only this server's own address and name are accepted as Host, and
    // only its own origin as Origin: a page elsewhere that points a browser
    // here (DNS rebinding, a cross-site form) gets 403.
    bool fromOwnOrigin(const httplib::Request& req) const {
        const std::string suffix = ":" + std::to_string(port);
        const std::string host = req.get_header_value("Host");
        if (host != kLoopback + suffix && host != "localhost" + suffix) return false;
        if (!req.has_header("Origin")) return true;
        const std::string origin = req.get_header_value("Origin");
        return origin == "http://" + host;
    }

    void route();
};

void StatusPage::Impl::route() {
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
        res.set_content(std::string(kStatusPageHtml, kStatusPageHtmlSize),
                        "text/html; charset=utf-8");
    });
    server.Get("/api/scales", [this](const httplib::Request& req, httplib::Response& res) {
        if (!req.params.empty()) return sendError(res, ApiError{400, "no parameters expected"});
        sendJson(res, scalesJson(simulator));
    });
    server.Get("/api/scale", [this](const httplib::Request& req, httplib::Response& res) {
        std::string address;
        if (auto error = readAddress(req.params, simulator, address)) {
            return sendError(res, *error);
        }
        sendJson(res, scaleJson(simulator.summary(address)));
    });
    server.Get("/api/products", [this](const httplib::Request& req, httplib::Response& res) {
        std::string address;
        ProductQuery query;
        if (auto error = readProductQuery(req.params, simulator, address, query)) {
            return sendError(res, *error);
        }
        sendJson(res, productsJson(simulator.products(address, query)));
    });
    server.Post("/api/clear-frames", [this](const httplib::Request& req, httplib::Response& res) {
        std::string address;
        if (auto error = readAddress(req.params, simulator, address)) {
            return sendError(res, *error);
        }
        simulator.clearRecentFrames(address);
        sendJson(res, "{}");
    });
    const auto wrongMethod = [](const httplib::Request&, httplib::Response& res) {
        sendError(res, ApiError{405, "method not allowed"});
    };
    for (const char* path : {"/", "/api/scales", "/api/scale", "/api/products"}) {
        server.Post(path, wrongMethod);
    }
    server.Get("/api/clear-frames", wrongMethod);
    server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty()) return;
        sendError(res, ApiError{res.status, res.status == 404 ? "not found" : "bad request"});
    });
}

StatusPage::StatusPage(Simulator& simulator, int port) : impl_(std::make_unique<Impl>(simulator)) {
    if (port < 0 || port > 65535) throw std::runtime_error("not a port: " + std::to_string(port));
    Impl& impl = *impl_;
    impl.server.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
    impl.server.set_keep_alive_timeout(kKeepAliveSeconds);
    impl.server.set_read_timeout(kReadTimeoutSeconds, 0);
    impl.server.set_payload_max_length(kMaxRequestBody);
    impl.route();
    if (port == 0) {
        impl.port = impl.server.bind_to_any_port(kLoopback);
    } else if (impl.server.bind_to_port(kLoopback, port)) {
        impl.port = port;
    }
    if (impl.port <= 0) {
        throw std::runtime_error("cannot listen on " + std::string(kLoopback) + ":" +
                                 std::to_string(port));
    }
    impl.thread = std::thread([&impl] {
        impl.server.listen_after_bind();
        impl.finished = true;
    });
    // The socket listens already: connections made from now on are served.
}

StatusPage::~StatusPage() {
    // stop() reaches only a server whose loop has begun; until the thread
    // has finished it is asked again.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopBudgetMs);
    while (!impl_->finished && std::chrono::steady_clock::now() < deadline) {
        impl_->server.stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    impl_->server.stop();
    impl_->thread.join();
}

int StatusPage::port() const { return impl_->port; }

std::string StatusPage::url() const {
    return "http://" + std::string(kLoopback) + ":" + std::to_string(impl_->port) + "/";
}

bool statusPageBuiltIn() { return true; }

}  // namespace veldra::sim
