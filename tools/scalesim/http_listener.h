// The live page's own front door on 127.0.0.1. It accepts the connections,
// reads each request whole without holding a thread while it arrives, and
// hands only complete requests to the handler; the reply goes back under the
// same deadline. A connection that has not delivered its request and taken
// its reply by the deadline is closed (408 when the request was not whole),
// and a client (source address) with too many connections open is refused
// (503): slow or idle connections cannot starve the page.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace veldra::sim {

// The page's one address: loopback, never an interface others reach.
inline constexpr char kPageAddress[] = "127.0.0.1";

struct PageLimits {
    // From a connection's acceptance to its reply written.
    int requestDeadlineMs = 10000;
    // Open connections per source address; a browser uses up to six.
    std::size_t connectionsPerClient = 16;
    // Open connections in all.
    std::size_t connections = 128;
    // A request's head and body together (no request of the page carries a
    // body; a browser's head is about 1 KiB).
    std::size_t requestBytes = 16384;
};

// Who sent a request, and the listener's own port it came to.
struct PagePeer {
    std::string address;
    int port = 0;
    int localPort = 0;
};

// One whole request (head, and the body its Content-Length announces) in,
// the whole reply out. Runs on the listener's worker threads.
using PageHandler = std::function<std::string(const std::string& request, const PagePeer& peer)>;

class PageListener {
public:
    // Listens on 127.0.0.1:port (0: a free port) until destroyed. Throws
    // std::runtime_error when it cannot.
    PageListener(int port, const PageLimits& limits, PageHandler handler);
    ~PageListener();
    PageListener(const PageListener&) = delete;
    PageListener& operator=(const PageListener&) = delete;

    int port() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Where a request ends, read from its first bytes: the length of its head
// (through the blank line), once that has arrived, and of the body its
// Content-Length announces. Only that header adds a body; one it cannot
// read adds none, and the request's parser says what is wrong with it.
struct RequestExtent {
    bool headComplete = false;
    std::size_t head = 0;
    std::size_t body = 0;
};
RequestExtent requestExtent(const std::string& bytes);

}  // namespace veldra::sim
