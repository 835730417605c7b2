// The simulator's page under slow, idle and too many connections: every
// request has a deadline, each client a limit of open connections, and a
// page request is answered while other connections trickle.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifdef VELDRA_SIM_HTTP

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "scalesim/http_listener.h"
#include "scalesim/http_page.h"
#include "scalesim/scalesim.h"

namespace veldra {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// A plain TCP client from a chosen loopback address, to send a request a
// byte at a time or not at all.
class RawClient {
public:
    RawClient(int port, const char* from = "127.0.0.1") : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        if (fd_ < 0) throw std::runtime_error("no socket");
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &local.sin_addr);
        if (::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
            throw std::runtime_error(std::string("cannot bind ") + from);
        }
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) {
            throw std::runtime_error("cannot connect");
        }
    }
    ~RawClient() { ::close(fd_); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool send(const std::string& bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }

    // What the server sends until it closes, or until `timeoutMs` passes.
    std::string readUntilClosed(int timeoutMs, bool* closed = nullptr) {
        std::string got;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        if (closed) *closed = false;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) return got;
            pollfd wait{fd_, POLLIN, 0};
            if (::poll(&wait, 1, static_cast<int>(left)) <= 0) return got;
            char buffer[4096];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) {
                if (closed) *closed = true;
                return got;
            }
            got.append(buffer, static_cast<std::size_t>(n));
        }
    }

private:
    int fd_;
};

std::string pageRequest(int port, const std::string& path = "/api/scales") {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
}

// Connections that each send one more byte of a request head every
// `everyMs`, as long as the object lives (at most `bytes` each).
class Tricklers {
public:
    Tricklers(int port, int count, int everyMs) {
        for (int i = 0; i < count; ++i) clients_.push_back(std::make_unique<RawClient>(port));
        thread_ = std::thread([this, everyMs, head = pageRequest(port)] {
            for (std::size_t i = 0; i < head.size() - 2 && !stop_; ++i) {
                for (auto& client : clients_) sent_ += client->send(head.substr(i, 1)) ? 1 : 0;
                for (int slept = 0; slept < everyMs && !stop_; slept += 10) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            }
        });
    }
    ~Tricklers() {
        stop_ = true;
        thread_.join();
    }
    int bytesSent() const { return sent_; }
    RawClient& client(std::size_t i) { return *clients_[i]; }

private:
    std::vector<std::unique_ptr<RawClient>> clients_;
    std::atomic<bool> stop_{false};
    std::atomic<int> sent_{0};
    std::thread thread_;
};

TEST(PageLimits, AnswersAPageRequestWhileFourConnectionsTrickle) {
    sim::Simulator simulator;
    simulator.addScale();
    sim::StatusPage page(simulator, 0);
    // One header byte every 2 s: never idle long enough for a per-read
    // time-out, and no request ever whole.
    Tricklers tricklers(page.port(), 4, 2000);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    httplib::Client client("127.0.0.1", page.port());
    client.set_read_timeout(5, 0);
    client.set_connection_timeout(5, 0);
    for (const char* path : {"/", "/api/scales"}) {
        auto res = client.Get(path);
        ASSERT_TRUE(res) << path << ": " << httplib::to_string(res.error());
        EXPECT_EQ(res->status, 200) << path;
    }
    EXPECT_GE(tricklers.bytesSent(), 4);
}

TEST(PageLimits, EndsARequestThatIsNotWholeByItsDeadline) {
    sim::Simulator simulator;
    sim::PageLimits limits;
    limits.requestDeadlineMs = 1000;
    sim::StatusPage page(simulator, 0, limits);
    // A byte every 100 ms: each read is quick, the request never whole.
    Tricklers trickler(page.port(), 1, 100);
    bool closed = false;
    const std::string reply = trickler.client(0).readUntilClosed(8000, &closed);
    EXPECT_TRUE(closed);
    EXPECT_THAT(reply, StartsWith("HTTP/1.1 408 "));
    EXPECT_THAT(reply, HasSubstr("did not arrive in time"));
    EXPECT_GE(trickler.bytesSent(), 5);

    // An idle connection (nothing sent at all) is closed the same way.
    RawClient idle(page.port());
    EXPECT_THAT(idle.readUntilClosed(8000, &closed), StartsWith("HTTP/1.1 408 "));
    EXPECT_TRUE(closed);
}

TEST(PageLimits, RefusesAClientWithTooManyConnectionsOpenButNotOthers) {
    sim::Simulator simulator;
    sim::PageLimits limits;
    limits.connectionsPerClient = 2;
    sim::StatusPage page(simulator, 0, limits);
    auto first = std::make_unique<RawClient>(page.port());
    RawClient second(page.port());
    // Both are admitted and wait for their requests: the third is one too many.
    RawClient third(page.port());
    bool closed = false;
    const std::string refused = third.readUntilClosed(5000, &closed);
    EXPECT_TRUE(closed);
    EXPECT_THAT(refused, StartsWith("HTTP/1.1 503 "));
    EXPECT_THAT(refused, HasSubstr("too many connections"));

    // Another client (source address) is served meanwhile.
    RawClient other(page.port(), "127.0.0.2");
    ASSERT_TRUE(other.send(pageRequest(page.port())));
    EXPECT_THAT(other.readUntilClosed(5000), StartsWith("HTTP/1.1 200 "));

    // Once one of the first client's connections has closed, it is served
    // again (the server may need a moment to see the close).
    first.reset();
    std::string served;
    for (int attempt = 0; attempt < 50 && served.rfind("HTTP/1.1 200 ", 0) != 0; ++attempt) {
        RawClient again(page.port());
        again.send(pageRequest(page.port()));
        served = again.readUntilClosed(5000);
        if (served.rfind("HTTP/1.1 200 ", 0) != 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    EXPECT_THAT(served, StartsWith("HTTP/1.1 200 "));
}

TEST(PageLimits, RefusesConnectionsBeyondTheTotalFromAnyClient) {
    sim::Simulator simulator;
    sim::PageLimits limits;
    limits.connections = 2;
    sim::StatusPage page(simulator, 0, limits);
    RawClient first(page.port(), "127.0.0.3");
    RawClient second(page.port(), "127.0.0.4");
    RawClient third(page.port(), "127.0.0.5");
    EXPECT_THAT(third.readUntilClosed(5000), StartsWith("HTTP/1.1 503 "));
    // The two admitted ones are still served.
    for (RawClient* client : {&first, &second}) {
        ASSERT_TRUE(client->send(pageRequest(page.port())));
        EXPECT_THAT(client->readUntilClosed(5000), StartsWith("HTTP/1.1 200 "));
    }
}

TEST(PageLimits, AnswersOneWholeRequestAndClosesAfterIt) {
    sim::Simulator simulator;
    sim::StatusPage page(simulator, 0);
    RawClient client(page.port());
    // Two requests in one write: only the first is served.
    ASSERT_TRUE(client.send(pageRequest(page.port()) + pageRequest(page.port(), "/")));
    bool closed = false;
    const std::string reply = client.readUntilClosed(5000, &closed);
    EXPECT_TRUE(closed);
    EXPECT_THAT(reply, StartsWith("HTTP/1.1 200 "));
    EXPECT_THAT(reply, HasSubstr("Connection: close"));
    EXPECT_THAT(reply, HasSubstr("{\"scales\":[]}"));
    EXPECT_EQ(reply.find("HTTP/1.1", 1), std::string::npos) << reply;
}

TEST(PageLimits, RefusesARequestLargerThanTheLimit) {
    sim::Simulator simulator;
    sim::PageLimits limits;
    limits.requestBytes = 1024;
    sim::StatusPage page(simulator, 0, limits);
    const std::string host = "Host: 127.0.0.1:" + std::to_string(page.port()) + "\r\n";
    const struct {
        const char* name;
        std::string request;
        const char* status;
    } cases[] = {
        {"head", "GET /api/scales HTTP/1.1\r\n" + host + "X-Long: " + std::string(2000, 'a'),
         "HTTP/1.1 431 "},
        {"body", "POST /api/clear-frames HTTP/1.1\r\n" + host + "Content-Length: 5000\r\n\r\n",
         "HTTP/1.1 413 "},
    };
    for (const auto& c : cases) {
        RawClient client(page.port());
        client.send(c.request);
        EXPECT_THAT(client.readUntilClosed(5000), StartsWith(c.status)) << c.name;
    }
}

TEST(RequestExtent, FindsTheHeadAndTheAnnouncedBody) {
    const struct {
        const char* name;
        std::string bytes;
        bool complete;
        std::size_t head;
        std::size_t body;
    } cases[] = {
        {"nothing yet", "", false, 0, 0},
        {"part of the head", "GET / HTTP/1.1\r\nHost: a\r\n", false, 0, 0},
        {"no headers", "GET / HTTP/1.1\r\n\r\n", true, 18, 0},
        {"head only", "GET / HTTP/1.1\r\nHost: a\r\n\r\n", true, 27, 0},
        {"length", "POST / HTTP/1.1\r\nContent-Length: 12\r\n\r\nabc", true, 39, 12},
        {"any case, spaces", "POST / HTTP/1.1\r\ncontent-LENGTH:  7 \r\n\r\n", true, 40, 7},
        {"not a number", "POST / HTTP/1.1\r\nContent-Length: 1x\r\n\r\n", true, 39, 0},
        {"negative", "POST / HTTP/1.1\r\nContent-Length: -5\r\n\r\n", true, 39, 0},
        {"too many digits", "POST / HTTP/1.1\r\nContent-Length: 1234567890\r\n\r\n", true, 47, 0},
        {"in the body only", "GET / HTTP/1.1\r\n\r\nContent-Length: 9\r\n\r\n", true, 18, 0},
        {"a like-named header", "POST / HTTP/1.1\r\nX-Content-Length: 9\r\n\r\n", true, 40, 0},
    };
    for (const auto& c : cases) {
        const sim::RequestExtent extent = sim::requestExtent(c.bytes);
        EXPECT_EQ(extent.headComplete, c.complete) << c.name;
        EXPECT_EQ(extent.head, c.head) << c.name;
        EXPECT_EQ(extent.body, c.body) << c.name;
    }
}

}  // namespace
}  // namespace veldra

#endif  // VELDRA_SIM_HTTP
