// The simulator: its scales by address, their listening sockets on loopback
// addresses, and the threads. One accept thread runs an Asio io_context that
// watches every scale's listening socket, and each accepted connection is
// served by a thread of its own, with an io_context of its own
// (scale_session.cpp; connections live for one operation, so there are as
// many threads as operations in flight). Every blocking call also watches the
// stop signal that stop() triggers.
#include <asio/io_context.hpp>
#include <asio/ip/address_v4.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <list>
#include <mutex>
#include <random>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "platform/server_socket.h"
#include "scale_session.h"
#include "scale_store.h"
#include "scalesim.h"
#include "wire.h"

namespace veldra::sim {
namespace {

using asio::ip::tcp;

// Random addresses tried before addScale gives up; with 254^3 addresses a
// collision with another process is rare, so this is never reached in practice.
constexpr int kAddressAttempts = 500;
// Whether a listening socket may bind over our own connections in TIME_WAIT.
// Off where the option would also let another program bind the same address
// (Windows), which does not keep such connections from a bind anyway.
constexpr bool kReuseAddress = VELDRA_SIM_REUSE_ADDRESS != 0;

std::mt19937_64 seededGenerator() {
    std::random_device device;
    std::seed_seq seed{
        device(), device(),
        static_cast<unsigned>(std::hash<std::thread::id>()(std::this_thread::get_id())),
        static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count())};
    return std::mt19937_64(seed);
}

std::string randomLoopbackAddress(std::mt19937_64& generator) {
    // Every 127.x.y.z is local on Linux and Windows; .0 and .255 parts are
    // avoided, and so is 127.0.0.1 (the first part is never 0).
    std::uniform_int_distribution<int> part(1, 254);
    return "127." + std::to_string(part(generator)) + "." + std::to_string(part(generator)) + "." +
           std::to_string(part(generator));
}

tcp::endpoint scaleAddress(const std::string& address) {
    asio::error_code error;
    const asio::ip::address_v4 parsed = asio::ip::make_address_v4(address, error);
    if (error) throw std::invalid_argument("not an IPv4 address: " + address);
    // Scales are served on loopback only, never on an interface others reach.
    if ((parsed.to_uint() >> 24) != 127) {
        throw std::invalid_argument("not a loopback address (127.x.y.z): " + address);
    }
    return tcp::endpoint(parsed, kScalePort);
}

asio::error_code lastError() {
    return asio::error_code(platform::lastSocketError(), asio::error::get_system_category());
}

// A listening socket, or, for a scale that refuses connections, a socket that
// is only bound: it keeps the address ours while any connect to it is
// refused. Without SO_REUSEADDR no one else can listen there meanwhile. On
// failure the acceptor is left closed.
asio::error_code openScaleSocket(tcp::acceptor& acceptor, const std::string& address,
                                 bool listening, bool reuse) {
    const tcp::endpoint where = scaleAddress(address);
    const platform::SocketHandle handle = platform::openServerSocket();
    if (handle == platform::kInvalidSocket) return lastError();
    asio::error_code error;
    acceptor.assign(tcp::v4(), static_cast<tcp::acceptor::native_handle_type>(handle), error);
    if (error) {
        platform::closeSocket(handle);
        return error;
    }
    if (reuse) acceptor.set_option(asio::socket_base::reuse_address(true), error);
    if (!error) acceptor.bind(where, error);
    if (!error && listening) acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error) {
        asio::error_code ignored;
        acceptor.close(ignored);
    }
    return error;
}

asio::error_code openScaleSocket(tcp::acceptor& acceptor, const std::string& address,
                                 bool listening) {
    if (listening) return openScaleSocket(acceptor, address, true, kReuseAddress);
    asio::error_code error = openScaleSocket(acceptor, address, false, false);
    // Connections of our own still in TIME_WAIT block a plain bind.
    if (error == asio::error::address_in_use && kReuseAddress)
        error = openScaleSocket(acceptor, address, false, true);
    return error;
}

}  // namespace

std::string unusedLoopbackAddress() {
    std::mt19937_64 generator = seededGenerator();
    asio::io_context io;
    for (int attempt = 0; attempt < kAddressAttempts; ++attempt) {
        const std::string address = randomLoopbackAddress(generator);
        tcp::acceptor probe(io);
        // A plain bind succeeds only where nothing is bound or listening.
        if (!openScaleSocket(probe, address, false, false)) return address;
    }
    throw std::runtime_error("no unused loopback address found");
}

namespace {

struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
};

// A scale and its socket. The acceptor is touched only on the accept thread
// once it is watched (or with that thread stopped).
struct Served {
    explicit Served(asio::io_context& io) : acceptor(io) {}

    Scale scale;
    tcp::acceptor acceptor;  // listening, or only bound while refusing connections
    bool listening = false;
};

}  // namespace

struct Simulator::Impl : Core {
    asio::io_context acceptIo{1};  // run by `acceptor` alone
    asio::executor_work_guard<asio::io_context::executor_type> acceptWork =
        asio::make_work_guard(acceptIo);
    std::vector<std::unique_ptr<Served>> scales;
    std::map<std::string, Served*> byAddress;
    std::mt19937_64 generator = seededGenerator();
    std::thread acceptor;
    std::mutex workersMutex;  // guards workers; taken on its own
    std::list<Worker> workers;
    bool stopped = false;

    Impl();
    Served& find(const std::string& address) const;     // with the lock held
    Served& scaleAt(const std::string& address) const;  // takes the lock
    // On the accept thread, or before the scale is watched.
    void watch(Served& served);
    void startConnection(Scale& scale, std::shared_ptr<asio::io_context> io, tcp::socket socket);
    void reapWorkers();
    void serve(Scale* scale, std::shared_ptr<asio::io_context> io, tcp::socket socket,
               int connection);
};

Simulator::Impl::Impl() {
    acceptor = std::thread([this] { acceptIo.run(); });
}

Served& Simulator::Impl::find(const std::string& address) const {
    auto it = byAddress.find(address);
    if (it == byAddress.end()) throw std::out_of_range("no simulated scale at " + address);
    return *it->second;
}

Served& Simulator::Impl::scaleAt(const std::string& address) const {
    // Scales live as long as the simulator, so the reference stays good.
    std::lock_guard<std::mutex> lock(mutex);
    return find(address);
}

void Simulator::Impl::watch(Served& served) {
    // The connection's own io_context, run by its thread alone.
    auto io = std::make_shared<asio::io_context>(1);
    served.acceptor.async_accept(
        *io, [this, &served, io](const asio::error_code& error, tcp::socket socket) {
            // Closed for a fault change or the stop: the next owner watches it.
            if (error == asio::error::operation_aborted || !served.acceptor.is_open()) return;
            if (!error) startConnection(served.scale, io, std::move(socket));
            watch(served);
            reapWorkers();
        });
}

void Simulator::Impl::startConnection(Scale& scale, std::shared_ptr<asio::io_context> io,
                                      tcp::socket socket) {
    platform::keepFromChildProcesses(static_cast<platform::SocketHandle>(socket.native_handle()));
    asio::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    int connection = 0;
    {
        std::lock_guard<std::mutex> scaleLock(scale.mutex);
        connection = ++scale.state.connections;
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
        std::thread thread([this, target = &scale, connection, done, io = std::move(io),
                            socket = std::move(socket)]() mutable {
            serve(target, std::move(io), std::move(socket), connection);
            done->store(true);
        });
        std::lock_guard<std::mutex> lock(workersMutex);
        workers.push_back(Worker{std::move(thread), done});
    } catch (const std::system_error& failure) {
        std::lock_guard<std::mutex> scaleLock(scale.mutex);
        scale.state.errors.push_back(std::string("no thread for a connection: ") + failure.what());
        ++scale.state.closedConnections;
    }
}

void Simulator::Impl::reapWorkers() {
    std::list<Worker> finished;
    {
        std::lock_guard<std::mutex> lock(workersMutex);
        for (auto it = workers.begin(); it != workers.end();) {
            auto next = std::next(it);
            if (it->done->load()) finished.splice(finished.end(), workers, it);
            it = next;
        }
    }
    for (auto& worker : finished) worker.thread.join();
}

void Simulator::Impl::serve(Scale* scale, std::shared_ptr<asio::io_context> io, tcp::socket socket,
                            int connection) {
    // The socket is closed by the time serveConnection returns, so a close is
    // counted only once the peer can see it.
    serveConnection(*this, *scale, std::move(io), std::move(socket), connection);
    std::lock_guard<std::mutex> lock(scale->mutex);
    ++scale->state.closedConnections;
    scale->closed.notify_all();
}

Simulator::Simulator() : impl_(std::make_unique<Impl>()) {}

Simulator::~Simulator() { stop(); }

std::string Simulator::addScale(const ScaleOptions& options, const std::string& address) {
    const bool listening = !options.faults.refuseConnections;
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (impl_->stopped) throw std::runtime_error("simulator stopped");
    auto served = std::make_unique<Served>(impl_->acceptIo);
    std::string chosen;
    if (!address.empty()) {
        if (impl_->byAddress.count(address) != 0) {
            throw std::runtime_error("a simulated scale already serves " + address);
        }
        const asio::error_code error = openScaleSocket(served->acceptor, address, listening);
        if (error) throw std::runtime_error("cannot bind " + address + ": " + error.message());
        chosen = address;
    } else {
        // Parallel test processes pick addresses at random; one taken by
        // another process fails to bind and the next is tried.
        for (int attempt = 0; attempt < kAddressAttempts && !served->acceptor.is_open();
             ++attempt) {
            chosen = randomLoopbackAddress(impl_->generator);
            if (impl_->byAddress.count(chosen) != 0) continue;
            const asio::error_code error = openScaleSocket(served->acceptor, chosen, listening);
            if (error && error != asio::error::address_in_use &&
                error != std::errc::address_not_available) {
                throw std::runtime_error("cannot bind " + chosen + ": " + error.message());
            }
        }
        if (!served->acceptor.is_open()) throw std::runtime_error("no free loopback address found");
    }
    Scale& scale = served->scale;
    scale.address = chosen;
    scale.options = options;
    scale.state.address = chosen;
    served->listening = listening;
    if (listening) impl_->watch(*served);
    impl_->byAddress[chosen] = served.get();
    impl_->scales.push_back(std::move(served));
    return chosen;
}

ScaleState Simulator::state(const std::string& address) const {
    const Scale& scale = impl_->scaleAt(address).scale;
    std::lock_guard<std::mutex> lock(scale.mutex);
    return scale.state;
}

std::string Simulator::stateJson(const std::string& address) const {
    return stateToJson(state(address));
}

ScaleSummary Simulator::summary(const std::string& address) const {
    const Scale& scale = impl_->scaleAt(address).scale;
    std::lock_guard<std::mutex> lock(scale.mutex);
    return summarize(scale.state, scale.options);
}

ProductPage Simulator::products(const std::string& address, const ProductQuery& query) const {
    const Scale& scale = impl_->scaleAt(address).scale;
    return productPage(scale.mutex, scale.state, query);
}

void Simulator::setFaults(const std::string& address, const Faults& faults) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    Served& served = impl_->find(address);
    {
        std::lock_guard<std::mutex> scaleLock(served.scale.mutex);
        served.scale.options.faults = faults;
        served.scale.ackDropped = false;
    }
    const bool listening = !faults.refuseConnections;
    if (impl_->stopped || listening == served.listening) return;
    // The socket is swapped on the accept thread, which watches it; that
    // thread never takes the simulator's lock, so waiting here is safe, and
    // the change is in effect when this returns.
    std::promise<asio::error_code> swapped;
    asio::post(impl_->acceptIo, [&] {
        asio::error_code ignored;
        served.acceptor.close(ignored);
        served.listening = false;
        const asio::error_code error = openScaleSocket(served.acceptor, address, listening);
        if (!error) {
            served.listening = listening;
            if (listening) impl_->watch(served);
        }
        swapped.set_value(error);
    });
    const asio::error_code error = swapped.get_future().get();
    if (error) throw std::runtime_error("cannot bind " + address + ": " + error.message());
}

void Simulator::clear(const std::string& address) {
    Scale& scale = impl_->scaleAt(address).scale;
    std::lock_guard<std::mutex> lock(scale.mutex);
    scale.state = ScaleState();
    scale.state.address = address;
    scale.ackDropped = false;
}

void Simulator::clearRecentFrames(const std::string& address) {
    Scale& scale = impl_->scaleAt(address).scale;
    std::lock_guard<std::mutex> lock(scale.mutex);
    scale.state.recentFrames.clear();
}

bool Simulator::waitForConnectionsClosed(const std::string& address, int connections,
                                         int timeoutMs) {
    Scale& scale = impl_->scaleAt(address).scale;
    std::unique_lock<std::mutex> lock(scale.mutex);
    return scale.closed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [&] { return scale.state.closedConnections >= connections; });
}

std::vector<std::string> Simulator::addresses() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    std::vector<std::string> out;
    for (const auto& served : impl_->scales) out.push_back(served->scale.address);
    return out;
}

void Simulator::setFrameObserver(std::function<void(const FrameEvent&)> observer) {
    auto shared =
        std::make_shared<const std::function<void(const FrameEvent&)>>(std::move(observer));
    std::atomic_store(&impl_->observer, std::move(shared));
}

void Simulator::stop() {
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        if (impl_->stopped) return;
        impl_->stopped = true;
    }
    impl_->stop.trigger();
    // Ends the accept thread after the handler it may be running; the
    // sockets are then this thread's to close.
    impl_->acceptIo.stop();
    if (impl_->acceptor.joinable()) impl_->acceptor.join();
    std::list<Worker> workers;
    {
        std::lock_guard<std::mutex> lock(impl_->workersMutex);
        workers.swap(impl_->workers);
    }
    for (auto& worker : workers) worker.thread.join();
    std::lock_guard<std::mutex> lock(impl_->mutex);
    for (auto& served : impl_->scales) {
        asio::error_code ignored;
        served->acceptor.close(ignored);
        served->listening = false;
    }
}

}  // namespace veldra::sim
