// The simulator's threads: one accept thread watches every scale's listening
// socket through epoll, and each accepted connection is served by a thread of
// its own (connections live for one operation, so there are as many threads
// as operations in flight). Every blocking call also watches one eventfd that
// stop() signals.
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

#include "scale_store.h"
#include "scalesim.h"
#include "wire.h"

namespace veldra::sim {
namespace {

constexpr std::uint8_t kAck[7] = {0xFF, 0xFE, 0x00, 0x00, 0x06, 0xFF, 0xEE};
constexpr std::uint8_t kRecordAck[7] = {0xFF, 0xE2, 0x07, 0x00, 0x01, 0xFF, 0xEE};
constexpr std::uint8_t kNak = 0x15;
constexpr std::uint8_t kStrayByte = 0x00;
// Frames longer than this are cut in two by the library (label formats and
// deletes only); the first piece is this many bytes plus FF EE.
constexpr std::size_t kSplitAt = 100;
// A kind text longer than this is not a header frame.
constexpr std::size_t kMaxKindLength = 32;
// Random addresses tried before addScale gives up; with 254^3 addresses a
// collision with another process is rare, so this is never reached in practice.
constexpr int kAddressAttempts = 500;

const std::string kSplitHeads[] = {R"({"url":"post","type":"labelformat")", R"({"url":"delete")"};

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

std::string hexOf(const std::uint8_t* bytes, std::size_t length) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < length && i < 32; ++i) {
        if (i > 0) out += ' ';
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    if (length > 32) out += " ...";
    return out;
}

}  // namespace

Bytes ackFrame() { return Bytes(std::begin(kAck), std::end(kAck)); }

Bytes replyFrame(const std::string& text) {
    Bytes out{0xFF, 0xFE};
    appendU32(out, static_cast<std::uint32_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0xFF);
    out.push_back(0xEE);
    return out;
}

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

// Each scale has a lock of its own so that hundreds of busy connections on
// different scales do not queue for one; the simulator's lock guards only
// the list of scales and their listening sockets. Order: simulator, then scale.
struct Scale {
    std::uint64_t id = 0;
    std::string address;
    Fd socket;  // listening, or only bound while refusing connections
    bool listening = false;

    mutable std::mutex mutex;  // guards the members below
    std::condition_variable closed;
    ScaleOptions options;
    bool ackDropped = false;  // dropAckAtFrame has been used up
    ScaleState state;
};

struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
};

// What a connection's thread shares with the simulator.
struct Core {
    mutable std::mutex mutex;
    Fd stopEvent;
    std::shared_ptr<const std::function<void(const FrameEvent&)>> observer;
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

namespace {

// One connection: reads frames one by one and answers each.
class Session {
public:
    Session(Core& sim, Scale& scale, Fd socket, int connection, int idleTimeoutMs)
        : sim_(sim),
          scale_(scale),
          link_(std::move(socket), sim.stopEvent.get(), idleTimeoutMs),
          connection_(connection) {}

    void run() {
        // Each round consumes at least one byte or ends the session.
        while (step()) {
        }
        if (link_.available() > 0) {
            Bytes rest = link_.take(link_.available());
            noteError("connection ended inside a frame: " + hexOf(rest.data(), rest.size()));
            record(std::move(rest), "unknown", {}, nullptr);
        }
    }

private:
    bool step();
    bool readHeader();
    bool readEnd();
    bool readMessage();
    bool readData();
    bool readRecordAck(bool expected);
    bool readUnknown();
    bool finishMessage(Bytes frame, const char* kind, std::string text);
    bool answer(const MessageEffect* request);
    bool sendAck(const Faults& faults);
    bool sendReply(const MessageEffect& request, const Faults& faults);
    bool streamReply(const std::string& text, int ackTimeoutMs);

    // Frames count one by one; the callback updates the state under the lock.
    template <typename Update>
    void record(Bytes frame, const char* kind, std::string message, Update update);
    void record(Bytes frame, const char* kind, std::string message, std::nullptr_t) {
        record(std::move(frame), kind, std::move(message), [](ScaleState&) {});
    }
    void noteError(const std::string& error) {
        std::lock_guard<std::mutex> lock(scale_.mutex);
        scale_.state.errors.push_back(error);
    }

    Core& sim_;
    Scale& scale_;
    Connection link_;
    int connection_;
    int frameNumber_ = 0;
};

template <typename Update>
void Session::record(Bytes frame, const char* kind, std::string message, Update update) {
    std::shared_ptr<const std::function<void(const FrameEvent&)>> observer;
    {
        std::lock_guard<std::mutex> lock(scale_.mutex);
        update(scale_.state);
        if (std::strcmp(kind, "record ack") == 0) {
            scale_.state.recordAcks.push_back(frame);
        } else if (scale_.options.recordFrames) {
            scale_.state.frames.push_back(frame);
        }
    }
    observer = std::atomic_load(&sim_.observer);
    if (observer && *observer) {
        FrameEvent event;
        event.address = scale_.address;
        event.connection = connection_;
        event.frameNumber = frameNumber_;
        event.kind = kind;
        event.bytes = std::move(frame);
        event.message = std::move(message);
        (*observer)(event);
    }
}

bool Session::step() {
    if (!link_.need(1)) return false;
    if (link_.data()[0] != 0xFF) return readUnknown();
    if (!link_.need(2)) return false;
    switch (link_.data()[1]) {
        case 0xFA:
            return readHeader();
        case 0xFB:
            return readEnd();
        case 0xFE:
            return readMessage();
        case 0xF0:
            return readData();
        case 0xE2:
            return readRecordAck(false);
        default:
            return readUnknown();
    }
}

bool Session::readUnknown() {
    // Everything up to the next FF that could start a frame.
    std::size_t length = 1;
    while (length < link_.available() && link_.data()[length] != 0xFF) ++length;
    Bytes junk = link_.take(length);
    noteError("bytes outside any frame: " + hexOf(junk.data(), junk.size()));
    record(std::move(junk), "unknown", {}, nullptr);
    return true;
}

bool Session::readHeader() {
    if (!link_.need(7)) return false;
    std::size_t length = 0;
    for (std::size_t end = 7; end <= 7 + kMaxKindLength; ++end) {
        if (!link_.need(end + 2)) return false;
        if (link_.data()[end] == 0xFF && link_.data()[end + 1] == 0xEE) {
            length = end + 2;
            break;
        }
    }
    if (length == 0) return readUnknown();
    Bytes frame = link_.take(length);
    const std::string kind(frame.begin() + 7, frame.end() - 2);
    if (kind != "PRODUCT" && kind != "PRESETKEY" && kind != "LABELFORMAT") {
        noteError("header frame of unknown kind: " + kind);
    }
    if (frame[6] != 0x00) noteError("header frame with byte 6 not 00");
    ++frameNumber_;
    record(std::move(frame), "header", {}, nullptr);
    return answer(nullptr);
}

bool Session::readEnd() {
    if (!link_.need(6)) return false;
    Bytes frame = link_.take(6);
    static const std::uint8_t tail[4] = {0x00, 0x00, 0xFF, 0xEE};
    if (std::memcmp(frame.data() + 2, tail, 4) != 0) {
        noteError("malformed end frame: " + hexOf(frame.data(), frame.size()));
    }
    ++frameNumber_;
    record(std::move(frame), "end", {}, nullptr);
    return answer(nullptr);
}

bool Session::readData() {
    if (!link_.need(4)) return false;
    const std::size_t dataLength = readU16(link_.data() + 2);
    if (!link_.need(dataLength + 6)) return false;
    Bytes frame = link_.take(dataLength + 6);
    if (frame[dataLength + 4] != 0xFF || frame[dataLength + 5] != 0xEE) {
        noteError("data frame without closing FF EE");
    }
    std::vector<RawRecord> records = splitRecords(frame.data() + 4, dataLength);
    ++frameNumber_;
    record(std::move(frame), "data", {},
           [&records](ScaleState& state) { applyRecords(state, records); });
    return answer(nullptr);
}

bool Session::readMessage() {
    if (!link_.need(4)) return false;
    const std::size_t messageLength = readU16(link_.data() + 2);
    const std::size_t total = messageLength + 6;
    bool split = false;
    if (total > kSplitAt) {
        // Both forms share their first 100 bytes; only label formats and
        // deletes are cut, which their message text tells.
        if (!link_.need(kSplitAt)) return false;
        const char* text = reinterpret_cast<const char*>(link_.data() + 4);
        for (const auto& head : kSplitHeads) {
            if (head.size() <= kSplitAt - 4 && std::memcmp(text, head.data(), head.size()) == 0) {
                split = true;
            }
        }
    }
    if (!split) {
        if (!link_.need(total)) return false;
        Bytes frame = link_.take(total);
        if (frame[total - 2] != 0xFF || frame[total - 1] != 0xEE) {
            noteError("message frame without closing FF EE");
        }
        std::string text(frame.begin() + 4, frame.begin() + 4 + static_cast<long>(messageLength));
        return finishMessage(std::move(frame), "message", std::move(text));
    }

    if (!link_.need(kSplitAt + 2)) return false;
    Bytes first = link_.take(kSplitAt + 2);
    if (first[kSplitAt] != 0xFF || first[kSplitAt + 1] != 0xEE) {
        noteError("first piece of a split message without closing FF EE");
    }
    ++frameNumber_;
    record(first, "message piece 1", {}, nullptr);
    if (!answer(nullptr)) return false;

    if (!link_.need(2)) return false;
    if (link_.data()[0] != 0xFF || link_.data()[1] != 0xFE) {
        noteError("split message without its second piece");
        return true;
    }
    const std::size_t secondLength = total - (kSplitAt - 2);
    if (!link_.need(secondLength)) return false;
    Bytes second = link_.take(secondLength);
    Bytes whole(first.begin(), first.begin() + kSplitAt);
    whole.insert(whole.end(), second.begin() + 2, second.end());
    if (whole[total - 2] != 0xFF || whole[total - 1] != 0xEE) {
        noteError("split message without closing FF EE");
    }
    std::string text(whole.begin() + 4, whole.begin() + 4 + static_cast<long>(messageLength));
    return finishMessage(std::move(second), "message piece 2", std::move(text));
}

bool Session::finishMessage(Bytes frame, const char* kind, std::string text) {
    const MessageEffect effect = interpretMessage(text);
    ++frameNumber_;
    record(std::move(frame), kind, text,
           [&](ScaleState& state) { applyMessage(state, text, effect); });
    const bool request =
        effect.kind == MessageKind::reportRequest || effect.kind == MessageKind::streamRequest;
    return answer(request ? &effect : nullptr);
}

bool Session::readRecordAck(bool expected) {
    if (!link_.need(7)) return false;
    Bytes frame = link_.take(7);
    if (std::memcmp(frame.data(), kRecordAck, 7) != 0) {
        noteError("malformed record acknowledgement: " + hexOf(frame.data(), frame.size()));
    } else if (!expected) {
        noteError("record acknowledgement outside a streamed reply");
    }
    record(std::move(frame), "record ack", {}, nullptr);
    return true;
}

// Applies the faults to the answer of the frame just recorded. False ends
// the connection.
bool Session::answer(const MessageEffect* request) {
    Faults faults;
    bool drop = false;
    {
        std::lock_guard<std::mutex> lock(scale_.mutex);
        faults = scale_.options.faults;
        if (faults.dropAckAtFrame == frameNumber_ && !scale_.ackDropped) {
            scale_.ackDropped = true;
            drop = true;
        }
    }
    if (faults.resetAfterFrame == frameNumber_) {
        link_.reset();
        return false;
    }
    if (faults.closeAfterFrame == frameNumber_) return false;
    if (faults.silent || drop) return true;
    if (request != nullptr) return sendReply(*request, faults);
    return sendAck(faults);
}

bool Session::sendAck(const Faults& faults) {
    if (!link_.pause(faults.ackDelayMs)) return false;
    Bytes ack(faults.strayBytes > 0 ? static_cast<std::size_t>(faults.strayBytes) : 0, kStrayByte);
    ack.insert(ack.end(), std::begin(kAck), std::end(kAck));
    const std::size_t start = ack.size() - 7;
    if (faults.nakAtFrame == frameNumber_) ack[start + 4] = kNak;
    if (faults.malformedAckAtFrame == frameNumber_) ack[start + 5] = ack[start + 6] = 0x00;
    if (!faults.splitAck) return link_.sendAll(ack);
    // FF FE | 00 00 | 06 FF EE, the stray bytes with the first piece.
    if (!link_.sendAll(ack.data(), start + 2)) return false;
    if (!link_.pause(faults.splitDelayMs)) return false;
    if (!link_.sendAll(ack.data() + start + 2, 2)) return false;
    if (!link_.pause(faults.splitDelayMs)) return false;
    return link_.sendAll(ack.data() + start + 4, 3);
}

bool Session::sendReply(const MessageEffect& request, const Faults& faults) {
    if (!link_.pause(faults.replyDelayMs)) return false;
    if (faults.rawReply) {
        if (!link_.sendAll(*faults.rawReply)) return false;
        // The peer sees the end of the reply at once; its record
        // acknowledgements, if any, are still read.
        link_.shutdownSending();
        return true;
    }
    std::string text;
    int ackTimeoutMs = 0;
    {
        std::lock_guard<std::mutex> lock(scale_.mutex);
        text = request.kind == MessageKind::reportRequest
                   ? reportReplyText(scale_.options, request.startDate)
                   : streamedReplyText(scale_.options);
        ackTimeoutMs = scale_.options.recordAckTimeoutMs;
    }
    if (request.kind == MessageKind::reportRequest) return link_.sendAll(replyFrame(text));
    return streamReply(text, ackTimeoutMs);
}

// The text goes in pieces, each ending just after a "}," and followed by a
// wait for the record acknowledgement the peer owes for it.
bool Session::streamReply(const std::string& text, int ackTimeoutMs) {
    Bytes out{0xFF, 0xFE};
    appendU32(out, static_cast<std::uint32_t>(text.size()));
    std::size_t pos = 0;
    // Each round moves pos past one "},", so the rounds are bounded by the text.
    for (;;) {
        const std::size_t cut = text.find("},", pos);
        if (cut == std::string::npos) {
            out.insert(out.end(), text.begin() + static_cast<long>(pos), text.end());
            out.push_back(0xFF);
            out.push_back(0xEE);
            return link_.sendAll(out);
        }
        out.insert(out.end(), text.begin() + static_cast<long>(pos),
                   text.begin() + static_cast<long>(cut + 2));
        pos = cut + 2;
        if (!link_.sendAll(out)) return false;
        out.clear();
        if (!link_.need(7, ackTimeoutMs)) {
            if (link_.end() != LinkEnd::timedOut) return false;
            noteError("no record acknowledgement within " + std::to_string(ackTimeoutMs) + " ms");
            continue;
        }
        if (link_.data()[0] == 0xFF && link_.data()[1] == 0xE2) {
            if (!readRecordAck(true)) return false;
        } else {
            noteError("other bytes where a record acknowledgement was due");
        }
    }
}

}  // namespace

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
    int idleTimeoutMs = 0;
    {
        std::lock_guard<std::mutex> lock(scale->mutex);
        idleTimeoutMs = scale->options.idleTimeoutMs;
    }
    {
        Session session(*this, *scale, std::move(socket), connection, idleTimeoutMs);
        session.run();
    }  // the socket closes here, before the close is counted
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
