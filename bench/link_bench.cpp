// The link against its floor: a bare client that sends the same frames to
// the same peer, one thread per scale, and waits for each acknowledgement
// with one plain receive. A raw transfer is one exchange per ~1100 bytes of
// records, a JSON transfer one per product, and N scales should take about
// as long as one.
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "VELDRADLL1.h"
#include "bench_case.h"
#include "link/byte_channel.h"
#include "link/dispatch.h"
#include "link/frames.h"
#include "link/product_transfer.h"
#include "link/readers.h"
#include "platform/socket.h"
#include "text/text.h"

namespace veldra::bench {

namespace {

// The field lists of the JSON transfer: the bench's files have 24 columns.
std::string jsonNames() {
    std::string names = "PLU,Name,PluType,UnitPrice";
    for (int c = 4; c < 24; ++c) names += ",Field" + std::to_string(c);
    return names;
}
std::string jsonTypes() {
    std::string types = "Integer,String,Integer,Double";
    for (int c = 4; c < 24; ++c) types += ",String";
    return types;
}

struct TransferInput {
    std::vector<std::string> records;
    std::vector<std::string> ips;
    std::string names;
    std::string types;
};

// The lines of `path` as readLines cuts them, read one by one: a host's
// record list, without the whole file's text beside it, so that the peak
// memory measured is the transfer's and not the harness's.
std::vector<std::string> readRecordLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

TransferInput readTransferInput(const Args& args) {
    TransferInput input;
    const bool json = args.at(0) == "json";
    input.records = readRecordLines(args.at(1));
    input.ips = readLines(args.at(2).c_str());
    if (json) {
        input.names = jsonNames();
        input.types = jsonTypes();
    }
    if (input.records.empty() || input.ips.empty())
        throw std::runtime_error("no records or no scales");
    return input;
}

// One socket, connected; closed when the object goes.
class Connection {
public:
    explicit Connection(const std::string& ip) : socket_(platform::openTcpSocket()) {
        ok_ = socket_ != platform::kInvalidSocket && platform::setSocketTimeouts(socket_, 6000) &&
              platform::connectSocket(socket_, ip.c_str(), 2000);
    }
    ~Connection() {
        if (socket_ != platform::kInvalidSocket) platform::closeSocket(socket_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    bool ok() const { return ok_; }
    platform::SocketHandle socket() const { return socket_; }

private:
    platform::SocketHandle socket_;
    bool ok_ = false;
};

// Each frame sent whole and its 7-byte acknowledgement read in as few calls
// as the peer allows: the least a client of this protocol can do.
bool pingPong(const std::string& ip, const std::vector<link::Frame>& frames) {
    Connection connection(ip);
    if (!connection.ok()) return false;
    std::uint8_t ack[7];
    for (const link::Frame& frame : frames) {
        if (platform::sendOnce(connection.socket(), frame.data(), frame.size()) !=
            static_cast<long>(frame.size())) {
            return false;
        }
        std::size_t got = 0;
        while (got < sizeof ack) {
            long n = platform::receiveOnce(connection.socket(), ack + got, sizeof ack - got);
            if (n <= 0) return false;
            got += static_cast<std::size_t>(n);
        }
        if (ack[4] != 0x06) return false;
    }
    return true;
}

// The real socket, with the pauses the readers ask for counted.
class CountingChannel final : public link::ByteChannel {
public:
    explicit CountingChannel(platform::SocketHandle socket) : socket_(socket) {}
    long receive(void* data, std::size_t length) override {
        ++receives_;
        return platform::receiveOnce(socket_, data, length);
    }
    long send(const void* data, std::size_t length) override {
        return platform::sendOnce(socket_, data, length);
    }
    // Counts the pauses the reader asks for and the time they really take:
    // a 10 ms sleep overshoots by the system's timer slack and scheduling,
    // which is the machine's cost, not the reader's.
    void pause(unsigned milliseconds) override {
        pausedMs_ += milliseconds;
        Stopwatch slept;
        platform::sleepMilliseconds(milliseconds);
        sleptSeconds_ += slept.seconds();
    }
    int lastError() override { return platform::lastSocketError(); }
    void close() override {}
    unsigned long long pausedMs() const { return pausedMs_; }
    double sleptSeconds() const { return sleptSeconds_; }
    long receives() const { return receives_; }

private:
    platform::SocketHandle socket_;
    unsigned long long pausedMs_ = 0;
    double sleptSeconds_ = 0;
    long receives_ = 0;
};

// Any channel, with its receive calls and the pauses asked of it counted and
// timed, as CountingChannel does for a bare socket.
class CountedChannel final : public link::ByteChannel {
public:
    explicit CountedChannel(link::ByteChannel& inner) : inner_(inner) {}
    long receive(void* data, std::size_t length) override {
        ++receives_;
        return inner_.receive(data, length);
    }
    long send(const void* data, std::size_t length) override { return inner_.send(data, length); }
    void pause(unsigned milliseconds) override {
        pausedMs_ += milliseconds;
        Stopwatch slept;
        inner_.pause(milliseconds);
        sleptSeconds_ += slept.seconds();
    }
    std::size_t available() override { return inner_.available(); }
    int lastError() override { return inner_.lastError(); }
    link::FailureReason lastFailure() override { return inner_.lastFailure(); }
    void close() override { inner_.close(); }
    std::uint64_t milliseconds() override { return inner_.milliseconds(); }
    unsigned long long pausedMs() const { return pausedMs_; }
    double sleptSeconds() const { return sleptSeconds_; }
    long receives() const { return receives_; }

private:
    link::ByteChannel& inner_;
    unsigned long long pausedMs_ = 0;
    double sleptSeconds_ = 0;
    long receives_ = 0;
};

link::Frame reportRequest() {
    return link::messageFrame(
        "{\"url\":\"get\",\"type\":\"report\",\"no\":null,\"body\":{\"StartDate\":"
        "\"2024-01-01\",\"EndDate\":\"2024-12-31\"}}");
}

}  // namespace

// The library's reply reader on the library's own socket channel.
// What a reply reader's run reports: its time, its pauses as asked and as
// slept, its receive calls, its result code and the text's length.
template <typename Channel>
void reportRead(double seconds, const Channel& channel, int code, const std::string& text) {
    report("seconds", seconds);
    report("sleeps_seconds", static_cast<double>(channel.pausedMs()) / 1000.0);
    report("slept_seconds", channel.sleptSeconds());
    report("receives", static_cast<double>(channel.receives()));
    report("code", code);
    report("bytes", static_cast<double>(text.size()));
}

int reportOurs(const Args& args) {
    link::SocketChannel socket;
    if (socket.connect(args.at(0).c_str(), 2000) != link::FailureReason::none)
        throw std::runtime_error("cannot connect to " + args.at(0));
    const link::Frame request = reportRequest();
    if (socket.send(request.data(), request.size()) != static_cast<long>(request.size()))
        throw std::runtime_error("request not sent");
    CountedChannel channel(socket);
    std::string text;
    Stopwatch watch;
    const int code = link::readReply(channel, text);
    reportRead(watch.seconds(), channel, code, text);
    return 0;
}

// A reply's six-byte head (FF FE and the text's length), in as few receive
// calls as the socket allows.
void readReplyHead(CountingChannel& channel, std::uint8_t (&head)[6]) {
    std::size_t got = 0;
    while (got < sizeof head) {
        const long n = channel.receive(head + got, sizeof head - got);
        if (n <= 0) throw std::runtime_error("no reply head");
        got += static_cast<std::size_t>(n);
    }
}

// The least a reader of this reply can do: its head, then room for the whole
// announced text set aside at once, so that every receive call ends because
// the socket had no more; the mandated pause after each of those calls.
int reportFloor(const Args& args) {
    Connection connection(args.at(0));
    if (!connection.ok()) throw std::runtime_error("cannot connect to " + args.at(0));
    const link::Frame request = reportRequest();
    if (platform::sendOnce(connection.socket(), request.data(), request.size()) !=
        static_cast<long>(request.size())) {
        throw std::runtime_error("request not sent");
    }
    CountingChannel channel(connection.socket());
    Stopwatch watch;
    std::uint8_t head[6];
    readReplyHead(channel, head);
    const std::size_t length = head[2] | std::size_t{head[3]} << 8 | std::size_t{head[4]} << 16 |
                               std::size_t{head[5]} << 24;
    const std::size_t wanted = length + 2;
    std::unique_ptr<char[]> text(new char[wanted]);
    std::size_t filled = 0;
    while (filled < wanted) {
        const long n = channel.receive(text.get() + filled, wanted - filled);
        if (n <= 0) throw std::runtime_error("reply cut short");
        filled += static_cast<std::size_t>(n);
        channel.pause(link::kReplyPauseMs);
    }
    report("seconds", watch.seconds());
    report("sleeps_seconds", static_cast<double>(channel.pausedMs()) / 1000.0);
    report("slept_seconds", channel.sleptSeconds());
    report("receives", static_cast<double>(channel.receives()));
    report("bytes", static_cast<double>(length));
    return 0;
}

int transferOurs(const Args& args) {
    TransferInput input = readTransferInput(args);
    Stopwatch watch;
    std::vector<ScaleResult> results = dispatchPlu(input.ips, std::move(input.records),
                                                   std::move(input.names), std::move(input.types));
    const double seconds = watch.seconds();
    int failed = 0;
    for (const ScaleResult& result : results) failed += result.ok ? 0 : 1;
    report("seconds", seconds);
    report("failed", failed);
    return 0;
}

int transferFloor(const Args& args) {
    TransferInput input = readTransferInput(args);
    raiseDescriptorLimit();
    // The same frames as the library sends, built beforehand and not timed.
    auto transfer =
        link::buildProductTransfer(link::viewsOf(input.records), input.names, input.types);
    std::vector<link::Frame> frames{link::headerFrame(transfer->recordCount, link::kKindProduct)};
    for (std::size_t i = 0; i < link::frameCount(*transfer); ++i) {
        frames.push_back(link::frameBytes(*transfer, i));
    }
    frames.push_back(link::endFrame());
    Stopwatch watch;
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    threads.reserve(input.ips.size());
    for (const std::string& ip : input.ips) {
        threads.emplace_back([&, ip] {
            if (!pingPong(ip, frames)) ++failed;
        });
    }
    for (std::thread& thread : threads) thread.join();
    report("seconds", watch.seconds());
    report("failed", failed.load());
    report("frames", static_cast<double>(frames.size()));
    return 0;
}

// Connects to the scale at `ip` and asks it for its transaction data, which
// it streams record by record.
std::unique_ptr<Connection> requestTransactions(const std::string& ip) {
    auto connection = std::make_unique<Connection>(ip);
    if (!connection->ok()) throw std::runtime_error("cannot connect to " + ip);
    const link::Frame request =
        link::messageFrame("{\"url\":\"get\",\"type\":\"transaction\",\"no\":\"\",\"body\":{}}");
    if (platform::sendOnce(connection->socket(), request.data(), request.size()) !=
        static_cast<long>(request.size())) {
        throw std::runtime_error("request not sent");
    }
    return connection;
}

int streamOurs(const Args& args) {
    const std::unique_ptr<Connection> connection = requestTransactions(args.at(0));
    CountingChannel channel(connection->socket());
    std::string text;
    Stopwatch watch;
    int code = link::readStream(channel, text);
    reportRead(watch.seconds(), channel, code, text);
    return 0;
}

// The least a reader of a streamed reply can do: its head in as few calls as
// the socket allows, then every receive call's bytes scanned once, a record
// acknowledgement sent for every "}," as it passes and the mandated pause
// after every call, up to the closing FF EE. It keeps nothing of the text.
int streamFloor(const Args& args) {
    const std::unique_ptr<Connection> connection = requestTransactions(args.at(0));
    CountingChannel channel(connection->socket());
    const link::Frame ack = link::recordAckFrame();
    Stopwatch watch;
    std::uint8_t head[6];
    readReplyHead(channel, head);
    std::vector<char> chunk(link::kStreamChunk);
    char previous = 0;
    std::size_t bytes = 0;
    bool closed = false;
    while (!closed) {
        const long n = channel.receive(chunk.data(), chunk.size());
        if (n <= 0) throw std::runtime_error("reply cut short");
        for (long i = 0; i < n && !closed; ++i) {
            const char byte = chunk[static_cast<std::size_t>(i)];
            closed = previous == static_cast<char>(0xFF) && byte == static_cast<char>(0xEE);
            if (previous == '}' && byte == ',' &&
                channel.send(ack.data(), ack.size()) != static_cast<long>(ack.size())) {
                throw std::runtime_error("record acknowledgement not sent");
            }
            previous = byte;
            ++bytes;
        }
        channel.pause(link::kStreamPauseMs);
    }
    report("seconds", watch.seconds());
    report("receives", static_cast<double>(channel.receives()));
    report("bytes", static_cast<double>(bytes - 2));
    return 0;
}

// SendPluFile as a host calls it, optionally under an address-space limit
// like the 2 GiB of the 32-bit DLL's process.
int pluJob(const Args& args) {
    std::filesystem::current_path(args.at(0));
    // AddressSanitizer reserves terabytes of shadow address space: a sanitized
    // build runs the job without the limit.
#if !defined(__SANITIZE_ADDRESS__)
    const bool limited = args.size() > 1;
#else
    const bool limited = false;
#endif
    report("address_space_limited", limited ? 1 : 0);
    if (limited) {
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(std::stoull(args[1])) << 20;
        if (setrlimit(RLIMIT_AS, &limit) != 0) throw std::runtime_error("setrlimit failed");
    }
    Stopwatch watch;
    char* logName = SendPluFile("scales.txt", "products.csv");
    report("seconds", watch.seconds());
    report("log", logName != nullptr ? logName : "");
    // The host owns the buffer; this host is done with it.
    delete[] logName;
    return 0;
}

}  // namespace veldra::bench
