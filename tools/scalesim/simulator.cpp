// The simulator: its scales by address, their listening sockets on loopback
// addresses, and the threads. One accept thread watches every scale's
// listening socket through epoll, and each accepted connection is served by a
// thread of its own (scale_session.cpp; connections live for one operation,
// so there are as many threads as operations in flight). Every blocking call
// also watches one eventfd that stop() signals.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

#include "scale_session.h"
#include "scale_store.h"
#include "scalesim.h"
#include "wire.h"

namespace veldra::sim {
namespace {

// Random addresses tried before addScale gives up; with 254^3 addresses a
// collision with another process is rare, so this is never reached in practice.
constexpr int kAddressAttempts = 500;

std::mt19937_64 seededGenerator() {
    std::random_device device;
    std::seed_seq seed{
        device(), device(), static_cast<unsigned>(::getpid()),
        static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count())};
    return std::mt19937_64(seed);
}

std::string randomLoopbackAddress(std::mt19937_64& generator) {
    // Every 127.x.y.z is local on Linux; .0 and .255 parts are avoided, and
    // so is 127.0.0.1 (the first part is never 0).
    std::uniform_int_distribution<int> part(1, 254);
    return "127." + std::to_string(part(generator)) + "." + std::to_string(part(generator)) + "." +
           std::to_string(part(generator));
}

sockaddr_in scaleAddress(const std::string& address) {
    sockaddr_in out{};
    out.sin_family = AF_INET;
    out.sin_port = htons(kScalePort);
    if (::inet_pton(AF_INET, address.c_str(), &out.sin_addr) != 1) {
        throw std::invalid_argument("not an IPv4 address: " + address);
    }
    // Scales are served on loopback only, never on an interface others reach.
    if ((ntohl(out.sin_addr.s_addr) >> 24) != 127) {
        throw std::invalid_argument("not a loopback address (127.x.y.z): " + address);
    }
    return out;
}

// A listening socket, or, for a scale that refuses connections, a socket that
// is only bound: it keeps the address ours while any connect to it is
// refused. Without SO_REUSEADDR no one else can listen there meanwhile.
Fd openScaleSocket(const std::string& address, bool listening, bool reuse, int& error) {
    const sockaddr_in where = scaleAddress(address);
    Fd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket.valid()) {
        error = errno;
        return Fd();
    }
    int one = 1;
    if (reuse) ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0 ||
        (listening && ::listen(socket.get(), SOMAXCONN) != 0)) {
        error = errno;
        return Fd();
    }
    error = 0;
    return socket;
}

Fd openScaleSocket(const std::string& address, bool listening, int& error) {
    if (listening) return openScaleSocket(address, true, true, error);
    Fd socket = openScaleSocket(address, false, false, error);
    // Connections of our own still in TIME_WAIT block a plain bind.
    if (!socket.valid() && error == EADDRINUSE)
        socket = openScaleSocket(address, false, true, error);
    return socket;
}
}  // namespace

std::string unusedLoopbackAddress() {
    std::mt19937_64 generator = seededGenerator();
    for (int attempt = 0; attempt < kAddressAttempts; ++attempt) {
        const std::string address = randomLoopbackAddress(generator);
        int error = 0;
        // A plain bind succeeds only where nothing is bound or listening.
        if (openScaleSocket(address, false, false, error).valid()) return address;
    }
    throw std::runtime_error("no unused loopback address found");
}

namespace {

struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
};

}  // namespace

struct Simulator::Impl : Core {
    std::vector<std::unique_ptr<Scale>> scales;
    std::map<std::string, Scale*> byAddress;
    std::map<std::uint64_t, Scale*> byId;
    std::mt19937_64 generator = seededGenerator();
    std::uint64_t nextId = 1;  // 0 marks the stop event in epoll
    Fd epoll;
    std::thread acceptor;
    std::list<Worker> workers;
    bool stopped = false;

    Impl();
    Scale& find(const std::string& address) const;     // with the lock held
    Scale& scaleAt(const std::string& address) const;  // takes the lock
    void watch(Scale& scale);
    void acceptLoop();
    void acceptFrom(Scale& scale);
    void reapWorkers();
    void serve(Scale* scale, Fd socket, int connection);
};

Simulator::Impl::Impl() {
    epoll.reset(::epoll_create1(EPOLL_CLOEXEC));
    stopEvent.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!epoll.valid() || !stopEvent.valid()) {
        throw std::runtime_error(std::string("simulator set-up failed: ") + std::strerror(errno));
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = 0;
    ::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, stopEvent.get(), &event);
    acceptor = std::thread([this] { acceptLoop(); });
}

Scale& Simulator::Impl::find(const std::string& address) const {
    auto it = byAddress.find(address);
    if (it == byAddress.end()) throw std::out_of_range("no simulated scale at " + address);
    return *it->second;
}

Scale& Simulator::Impl::scaleAt(const std::string& address) const {
    // Scales live as long as the simulator, so the reference stays good.
    std::lock_guard<std::mutex> lock(mutex);
    return find(address);
}

void Simulator::Impl::watch(Scale& scale) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = scale.id;
    if (::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, scale.socket.get(), &event) != 0) {
        throw std::runtime_error(std::string("epoll: ") + std::strerror(errno));
    }
}

void Simulator::Impl::acceptLoop() {
    epoll_event events[64];
    // Runs until the stop event; each round handles what epoll reported.
    for (;;) {
        const int count = ::epoll_wait(epoll.get(), events, 64, -1);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return;
        for (int i = 0; i < count; ++i) {
            if (events[i].data.u64 == 0) return;
            std::lock_guard<std::mutex> lock(mutex);
            auto it = byId.find(events[i].data.u64);
            if (it != byId.end() && it->second->listening) acceptFrom(*it->second);
        }
        reapWorkers();
    }
}

// Called with the lock held.
void Simulator::Impl::acceptFrom(Scale& scale) {
    for (int i = 0; i < 64; ++i) {
        Fd socket(::accept4(scale.socket.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!socket.valid()) return;  // EAGAIN: nothing more waiting
        int one = 1;
        ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        int connection = 0;
        {
            std::lock_guard<std::mutex> scaleLock(scale.mutex);
            connection = ++scale.state.connections;
        }
        auto done = std::make_shared<std::atomic<bool>>(false);
        try {
            Scale* target = &scale;
            std::thread thread([this, target, connection, done, fd = socket.release()] {
                serve(target, Fd(fd), connection);
                done->store(true);
            });
            workers.push_back(Worker{std::move(thread), done});
        } catch (const std::system_error& error) {
            std::lock_guard<std::mutex> scaleLock(scale.mutex);
            scale.state.errors.push_back(std::string("no thread for a connection: ") +
                                         error.what());
            ++scale.state.closedConnections;
        }
    }
}

void Simulator::Impl::reapWorkers() {
    std::list<Worker> finished;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto it = workers.begin(); it != workers.end();) {
            auto next = std::next(it);
            if (it->done->load()) finished.splice(finished.end(), workers, it);
            it = next;
        }
    }
    for (auto& worker : finished) worker.thread.join();
}

void Simulator::Impl::serve(Scale* scale, Fd socket, int connection) {
    // The socket is closed by the time serveConnection returns, so a close is
    // counted only once the peer can see it.
    serveConnection(*this, *scale, std::move(socket), connection);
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
    std::string chosen;
    Fd socket;
    int error = 0;
    if (!address.empty()) {
        if (impl_->byAddress.count(address) != 0) {
            throw std::runtime_error("a simulated scale already serves " + address);
        }
        socket = openScaleSocket(address, listening, error);
        if (!socket.valid()) {
            throw std::runtime_error("cannot bind " + address + ": " + std::strerror(error));
        }
        chosen = address;
    } else {
        // Parallel test processes pick addresses at random; one taken by
        // another process fails to bind and the next is tried.
        for (int attempt = 0; attempt < kAddressAttempts && !socket.valid(); ++attempt) {
            chosen = randomLoopbackAddress(impl_->generator);
            if (impl_->byAddress.count(chosen) != 0) continue;
            socket = openScaleSocket(chosen, listening, error);
            if (!socket.valid() && error != EADDRINUSE && error != EADDRNOTAVAIL) {
                throw std::runtime_error("cannot bind " + chosen + ": " + std::strerror(error));
            }
        }
        if (!socket.valid()) throw std::runtime_error("no free loopback address found");
    }
    auto scale = std::make_unique<Scale>();
    scale->id = impl_->nextId++;
    scale->address = chosen;
    scale->options = options;
    scale->socket = std::move(socket);
    scale->listening = listening;
    scale->state.address = chosen;
    if (listening) impl_->watch(*scale);
    impl_->byAddress[chosen] = scale.get();
    impl_->byId[scale->id] = scale.get();
    impl_->scales.push_back(std::move(scale));
    return chosen;
}

ScaleState Simulator::state(const std::string& address) const {
    const Scale& scale = impl_->scaleAt(address);
    std::lock_guard<std::mutex> lock(scale.mutex);
    return scale.state;
}

std::string Simulator::stateJson(const std::string& address) const {
    return stateToJson(state(address));
}

ScaleSummary Simulator::summary(const std::string& address) const {
    const Scale& scale = impl_->scaleAt(address);
    std::lock_guard<std::mutex> lock(scale.mutex);
    return summarize(scale.state, scale.options);
}

ProductPage Simulator::products(const std::string& address, const ProductQuery& query) const {
    const Scale& scale = impl_->scaleAt(address);
    return productPage(scale.mutex, scale.state, query);
}

void Simulator::setFaults(const std::string& address, const Faults& faults) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    Scale& scale = impl_->find(address);
    {
        std::lock_guard<std::mutex> scaleLock(scale.mutex);
        scale.options.faults = faults;
        scale.ackDropped = false;
    }
    const bool listening = !faults.refuseConnections;
    if (impl_->stopped || listening == scale.listening) return;
    if (scale.listening)
        ::epoll_ctl(impl_->epoll.get(), EPOLL_CTL_DEL, scale.socket.get(), nullptr);
    scale.socket.reset();
    scale.listening = false;
    int error = 0;
    scale.socket = openScaleSocket(address, listening, error);
    if (!scale.socket.valid()) {
        throw std::runtime_error("cannot bind " + address + ": " + std::strerror(error));
    }
    scale.listening = listening;
    if (listening) impl_->watch(scale);
}

void Simulator::clear(const std::string& address) {
    Scale& scale = impl_->scaleAt(address);
    std::lock_guard<std::mutex> lock(scale.mutex);
    scale.state = ScaleState();
    scale.state.address = address;
    scale.ackDropped = false;
}

void Simulator::clearRecentFrames(const std::string& address) {
    Scale& scale = impl_->scaleAt(address);
    std::lock_guard<std::mutex> lock(scale.mutex);
    scale.state.recentFrames.clear();
}

bool Simulator::waitForConnectionsClosed(const std::string& address, int connections,
                                         int timeoutMs) {
    Scale& scale = impl_->scaleAt(address);
    std::unique_lock<std::mutex> lock(scale.mutex);
    return scale.closed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [&] { return scale.state.closedConnections >= connections; });
}

std::vector<std::string> Simulator::addresses() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    std::vector<std::string> out;
    for (const auto& scale : impl_->scales) out.push_back(scale->address);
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
    const std::uint64_t one = 1;
    if (::write(impl_->stopEvent.get(), &one, sizeof one) < 0) {
        // Cannot happen for an eventfd below its maximum; nothing else to do.
    }
    if (impl_->acceptor.joinable()) impl_->acceptor.join();
    std::list<Worker> workers;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        workers.swap(impl_->workers);
    }
    for (auto& worker : workers) worker.thread.join();
    std::lock_guard<std::mutex> lock(impl_->mutex);
    for (auto& scale : impl_->scales) {
        scale->socket.reset();
        scale->listening = false;
    }
}

}  // namespace veldra::sim
