/*
 * Serves one request per TCP connection: it gathers bytes until the request is whole, lets a
 * worker build the reply, writes it and then waits for the client to close. Sockets, timers and
 * counters belong to the thread that runs the io context, so they need no lock; a worker calls the
 * handler and posts the result back to that thread. Pending callbacks hold a shared pointer that
 * keeps their connection alive, and Connection::close is the one way out of the listener's books.
 * Shutdown closes everything on the network thread first, then joins the workers, then that
 * thread.
 */
#include "http_listener.h"

#include <array>
#include <asio.hpp>
#include <chrono>
#include <map>
#include <set>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/server_socket.h"

namespace veldra::sim {
namespace {

using asio::ip::tcp;

// Replies are built from snapshots and take little time; two threads keep
// one slow search from holding up the rest.
constexpr std::size_t kWorkers = 2;
constexpr std::size_t kReadChunk = 4096;
// After a failed accept (no descriptors left, say) the next waits this long.
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);

std::string plainReply(const char* status, const std::string& text) {
    const std::string body = text + "\n";
    // The status carries code and reason together, as in "408 Request Timeout". Content-Length is
    // taken from body, not text, because the added newline counts.
    return std::string("HTTP/1.1 ") + status +
           "\r\nConnection: close\r\nContent-Type: text/plain; charset=utf-8\r\n"
           "Content-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

bool startsFolded(std::string_view text, std::string_view lowerPrefix) {
    if (text.size() < lowerPrefix.size()) return false;
    for (std::size_t i = 0; i < lowerPrefix.size(); ++i) {
        // Only A to Z are folded, by adding 32; the prefix is compared as given and must already
        // be in lower case.
        const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] + 32) : text[i];
        if (c != lowerPrefix[i]) return false;
    }
    return true;
}

// Decimal digits only, at most 9 of them, spaces around allowed.
bool readLength(std::string_view text, std::size_t& out) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    // The cap of nine digits keeps the value, and the head's length later added to it, within a
    // 32-bit size_t.
    if (text.empty() || text.size() > 9) return false;
    std::size_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<std::size_t>(c - '0');
    }
    out = value;
    return true;
}

class Connection;

// Everything of a listener; touched on its one network thread only, but for
// the handler, which runs on the workers.
struct Front {
    Front(const PageLimits& pageLimits, PageHandler pageHandler)
        : limits(pageLimits), handler(std::move(pageHandler)) {}

    void listen(int port);
    void accept();
    void admit(tcp::socket socket);
    void release(const std::shared_ptr<Connection>& connection, const std::string& client);
    void closeAll();

    PageLimits limits;
    PageHandler handler;
    // Declared first, destroyed last: everything below lives on it.
    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    asio::steady_timer acceptRetry{io};
    asio::thread_pool workers{kWorkers};
    std::set<std::shared_ptr<Connection>> open;
    // Holds open connections by source address. An entry is removed when its count returns to
    // zero, so the map never outgrows the set of open connections.
    std::map<std::string, std::size_t> perClient;
    int port = 0;
};

// One accepted connection: its request read whole, handed over, the reply
// written, the client's close awaited; all before the deadline.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(Front& front, tcp::socket socket, PagePeer peer)
        : front_(front), socket_(std::move(socket)), deadline_(front.io), peer_(std::move(peer)) {}

    const std::string& client() const { return peer_.address; }

    void start() {
        // Set once and not renewed when bytes arrive, so a client sending a little at a time gains
        // no extra time. The callback needs shared_from_this, which works only once a shared_ptr
        // owns the object; start therefore cannot move into the constructor.
        deadline_.expires_after(std::chrono::milliseconds(front_.limits.requestDeadlineMs));
        deadline_.async_wait([self = shared_from_this()](const asio::error_code& error) {
            if (!error) self->timedOut();
        });
        read();
    }

    void close() {
        // Several callbacks can end the same connection. Without this guard release would run
        // twice and lower the client's count twice.
        if (closed_) return;
        closed_ = true;
        asio::error_code ignored;
        // Cancelling also lets go of the reference the timer's callback holds; otherwise the
        // object would stay in memory until the deadline.
        deadline_.cancel();
        socket_.close(ignored);
        front_.release(shared_from_this(), peer_.address);
    }

private:
    void read() {
        socket_.async_read_some(
            asio::buffer(chunk_),
            [self = shared_from_this()](const asio::error_code& error, std::size_t count) {
                self->received(error, count);
            });
    }

    void received(const asio::error_code& error, std::size_t count) {
        // Closing the socket does not recall a completion that is already queued, so the callbacks
        // test closed_ before doing anything.
        if (closed_) return;
        if (error) return close();
        request_.append(chunk_.data(), count);
        const RequestExtent extent = requestExtent(request_);
        if (!extent.headComplete) {
            if (request_.size() > front_.limits.requestBytes) {
                return sendAndClose(plainReply("431 Request Header Fields Too Large",
                                               "the request's head is too long"));
            }
            return read();
        }
        // A body above the limit is not waited for: the handler refuses it
        // by its announced length.
        if (extent.head + extent.body > front_.limits.requestBytes) {
            // The limit is for head and body together: with the default of 16384, a 300-byte head
            // announcing 20000 bytes is handed over at once, as the head alone.
            request_.resize(extent.head);
            return handOver();
        }
        if (request_.size() < extent.head + extent.body) return read();
        // One request per connection: bytes past it are not served.
        request_.resize(extent.head + extent.body);
        handOver();
    }

    void handOver() {
        // From here on timedOut closes without a 408, since the request did arrive and a reply may
        // be partly written.
        handedOver_ = true;
        asio::post(front_.workers, [self = shared_from_this(), request = std::move(request_)] {
            std::string reply;
            try {
                // Runs on a worker, so it uses only the handler, its own copy of the request and
                // peer_, which does not change after construction. The rest of the connection
                // belongs to the network thread.
                reply = self->front_.handler(request, self->peer_);
            } catch (const std::exception&) {
                // An exception leaving a pool thread would end the program; those derived from
                // std::exception become a 500 reply instead.
                reply = plainReply("500 Internal Server Error", "the request could not be served");
            }
            asio::post(self->front_.io, [self, reply = std::move(reply)]() mutable {
                self->write(std::move(reply));
            });
        });
    }

    void write(std::string reply) {
        if (closed_) return;
        // An empty string from the handler means closing the connection without an answer.
        if (reply.empty()) return close();
        // async_write does not copy its buffer, so the reply has to live in the object until the
        // write completes.
        reply_ = std::move(reply);
        asio::async_write(socket_, asio::buffer(reply_),
                          [self = shared_from_this()](const asio::error_code& error, std::size_t) {
                              if (self->closed_) return;
                              if (error) return self->close();
                              asio::error_code ignored;
                              // Ends only the sending side: the client sees the end of the reply,
                              // while the socket can still read.
                              self->socket_.shutdown(tcp::socket::shutdown_send, ignored);
                              self->awaitClientClose();
                          });
    }

    // Closing with unread bytes would reset the connection, and the client
    // could lose the reply: what it still sends is read until it closes.
    void awaitClientClose() {
        socket_.async_read_some(
            asio::buffer(chunk_),
            [self = shared_from_this()](const asio::error_code& error, std::size_t) {
                if (self->closed_) return;
                // The client's close arrives here as an end-of-file error. A client that never
                // closes is cut off by the deadline, which is still running.
                if (error) return self->close();
                self->awaitClientClose();
            });
    }

    void timedOut() {
        if (closed_) return;
        if (handedOver_) return close();
        sendAndClose(plainReply("408 Request Timeout", "the request did not arrive in time"));
    }

    // A short reply the socket's buffer takes at once; never waited for.
    void sendAndClose(const std::string& reply) {
        asio::error_code ignored;
        socket_.non_blocking(true, ignored);
        socket_.write_some(asio::buffer(reply), ignored);
        close();
    }

    Front& front_;
    tcp::socket socket_;
    asio::steady_timer deadline_;
    PagePeer peer_;
    std::array<char, kReadChunk> chunk_{};
    std::string request_;
    std::string reply_;
    bool handedOver_ = false;
    bool closed_ = false;
};

asio::error_code lastError() {
    // Must be called right after the failed socket call, before another one replaces the stored
    // error.
    return asio::error_code(platform::lastSocketError(), asio::error::get_system_category());
}

void Front::listen(int requested) {
    const platform::SocketHandle handle = platform::openServerSocket();
    asio::error_code error = handle == platform::kInvalidSocket ? lastError() : asio::error_code();
    if (!error) {
        acceptor.assign(tcp::v4(), static_cast<tcp::acceptor::native_handle_type>(handle), error);
        // The acceptor owns the handle only once assign has succeeded; until then nothing else
        // would close it.
        if (error) platform::closeSocket(handle);
    }
    // As for the scales' sockets: where a closed page's connections in
    // TIME_WAIT would block the port, and nothing else may take it over.
    if (!error && VELDRA_SIM_REUSE_ADDRESS) {
        // Has to happen before bind, which is the call the option affects.
        acceptor.set_option(asio::socket_base::reuse_address(true), error);
    }
    const tcp::endpoint where(asio::ip::make_address_v4(kPageAddress),
                              static_cast<unsigned short>(requested));
    if (!error) acceptor.bind(where, error);
    if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
    // Read back from the socket, because a requested port of 0 lets the system choose one.
    if (!error) port = acceptor.local_endpoint(error).port();
    if (error) {
        throw std::runtime_error("cannot listen on " + std::string(kPageAddress) + ":" +
                                 std::to_string(requested) + ": " + error.message());
    }
}

void Front::accept() {
    acceptor.async_accept([this](const asio::error_code& error, tcp::socket socket) {
        // Returning without a new accept ends the chain. The second test catches a completion that
        // was already queued when closeAll closed the acceptor.
        if (error == asio::error::operation_aborted || !acceptor.is_open()) return;
        if (error) {
            // An accept that fails at once would otherwise be repeated in a busy loop.
            acceptRetry.expires_after(kAcceptRetry);
            acceptRetry.async_wait([this](const asio::error_code& waited) {
                if (!waited) accept();
            });
            return;
        }
        admit(std::move(socket));
        accept();
    });
}

void Front::admit(tcp::socket socket) {
    platform::keepFromChildProcesses(static_cast<platform::SocketHandle>(socket.native_handle()));
    asio::error_code error;
    const tcp::endpoint remote = socket.remote_endpoint(error);
    if (error) return;  // gone already
    PagePeer peer{remote.address().to_string(), remote.port(), port};
    std::size_t& ofClient = perClient[peer.address];
    if (ofClient >= limits.connectionsPerClient || open.size() >= limits.connections) {
        // The lookup above created an entry of 0 for a new client, which is dropped again when the
        // total limit refuses it. ofClient must not be used after this.
        if (ofClient == 0) perClient.erase(peer.address);
        const std::string busy =
            plainReply("503 Service Unavailable", "too many connections open; try again shortly");
        socket.non_blocking(true, error);
        socket.write_some(asio::buffer(busy), error);
        socket.close(error);
        return;
    }
    ++ofClient;
    auto connection = std::make_shared<Connection>(*this, std::move(socket), std::move(peer));
    open.insert(connection);
    connection->start();
}

void Front::release(const std::shared_ptr<Connection>& connection, const std::string& client) {
    open.erase(connection);
    const auto found = perClient.find(client);
    if (found != perClient.end() && --found->second == 0) perClient.erase(found);
}

void Front::closeAll() {
    asio::error_code ignored;
    acceptor.close(ignored);
    acceptRetry.cancel();
    // Each close() calls release, which erases from open; iterating over a copy keeps the loop's
    // iterator valid.
    const auto connections = open;
    for (const auto& connection : connections) connection->close();
}

}  // namespace

RequestExtent requestExtent(const std::string& bytes) {
    RequestExtent extent;
    const std::size_t blank = bytes.find("\r\n\r\n");
    if (blank == std::string::npos) return extent;
    extent.headComplete = true;
    extent.head = blank + 4;
    // The header lines, after the request line.
    for (std::size_t line = bytes.find("\r\n") + 2; line < blank + 2;) {
        const std::size_t end = bytes.find("\r\n", line);
        const std::string_view text(bytes.data() + line, end - line);
        if (startsFolded(text, "content-length:")) {
            // 15 is the length of "content-length:". The first such header decides, and later ones
            // are not looked at.
            if (!readLength(text.substr(15), extent.body)) extent.body = 0;
            break;
        }
        line = end + 2;
    }
    return extent;
}

struct PageListener::Impl {
    Impl(const PageLimits& limits, PageHandler handler) : front(limits, std::move(handler)) {}
    Front front;
    std::thread thread;
};

PageListener::PageListener(int port, const PageLimits& limits, PageHandler handler)
    : impl_(std::make_unique<Impl>(limits, std::move(handler))) {
    // Checked before listen narrows the number to 16 bits, where 65536 would turn into 0 and pick
    // a free port.
    if (port < 0 || port > 65535) throw std::runtime_error("not a port: " + std::to_string(port));
    Front& front = impl_->front;
    front.listen(port);
    // Queued before the thread starts, because run() returns at once when the context has no work.
    // A failing listen throws earlier still, when there is no thread to join.
    front.accept();
    impl_->thread = std::thread([&front] { front.io.run(); });
}

PageListener::~PageListener() {
    Front& front = impl_->front;
    // Posted rather than called, because closeAll changes state that belongs to the network
    // thread.
    asio::post(front.io, [&front] { front.closeAll(); });
    // Replies still being built are finished and dropped: their
    // connections are closed by then.
    front.workers.join();
    // With the acceptor and every connection closed, the loop runs out of
    // work and ends.
    impl_->thread.join();
}

int PageListener::port() const { return impl_->front.port; }

}  // namespace veldra::sim
