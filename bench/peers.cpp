// The peers the link is measured against, each in a process of its own so
// that the client's figures are the client's alone:
// - the floor peer acknowledges every frame and does nothing else: one
//   thread per scale address, each serving its connections one by one;
// - the simulator peer is the scale simulator without frame recording.
// Both print "bench: ready=<count>" once every address listens, and stop
// when their standard input ends, after an hour at the latest.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_case.h"
#include "scalesim/scalesim.h"

namespace veldra::bench {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kLongestRunSeconds = 3600;
constexpr int kPollMs = 100;
constexpr std::uint8_t kAck[] = {0xFF, 0xFE, 0x00, 0x00, 0x06, 0xFF, 0xEE};

// Waits (bounded) until standard input ends: the driver closes it to stop us.
void waitForStdinEnd() {
    const auto deadline = Clock::now() + std::chrono::seconds(kLongestRunSeconds);
    char buffer[256];
    while (Clock::now() < deadline) {
        pollfd in{0, POLLIN, 0};
        if (poll(&in, 1, 1000) > 0 && read(0, buffer, sizeof buffer) <= 0) return;
    }
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

int listenOn(const std::string& address) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(2000);
    if (inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || listen(fd, 64) != 0) {
        close(fd);
        throw std::runtime_error("cannot listen on " + address + ":2000");
    }
    return fd;
}

// The length of the frame at the start of `data`, or 0 while it is not whole.
std::size_t frameLength(const std::vector<std::uint8_t>& data) {
    if (data.size() < 2) return 0;
    switch (data[1]) {
        case 0xFB:
            return data.size() >= 6 ? 6 : 0;
        case 0xF0:
        case 0xFE: {
            if (data.size() < 4) return 0;
            std::size_t length = 6 + (data[2] | static_cast<std::size_t>(data[3]) << 8);
            return data.size() >= length ? length : 0;
        }
        default:  // header: FF FA, value, 00, kind text, FF EE
            for (std::size_t i = 7; i + 1 < data.size(); ++i) {
                if (data[i] == 0xFF && data[i + 1] == 0xEE) return i + 2;
            }
            return 0;
    }
}

// One connection: every whole frame is answered with one acknowledgement.
void serve(int fd, const std::atomic<bool>& stop) {
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::vector<std::uint8_t> pending;
    std::uint8_t buffer[4096];
    while (!stop) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, kPollMs) <= 0) continue;
        ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) return;
        pending.insert(pending.end(), buffer, buffer + got);
        while (std::size_t length = frameLength(pending)) {
            pending.erase(pending.begin(), pending.begin() + static_cast<long>(length));
            if (send(fd, kAck, sizeof kAck, MSG_NOSIGNAL) != sizeof kAck) return;
        }
    }
}

struct ScaleListener {
    std::string address;
    int fd = -1;
    Clock::time_point firstAccept{};
    int connections = 0;
};

void acceptAndServe(ScaleListener& scale, const std::atomic<bool>& stop) {
    while (!stop) {
        pollfd ready{scale.fd, POLLIN, 0};
        if (poll(&ready, 1, kPollMs) <= 0) continue;
        Descriptor connection(accept(scale.fd, nullptr, nullptr));
        if (connection.get() < 0) continue;
        if (scale.connections++ == 0) scale.firstAccept = Clock::now();
        serve(connection.get(), stop);
    }
}

}  // namespace

int floorPeer(const Args& args) {
    raiseDescriptorLimit();
    const int count = std::stoi(args.at(1));
    std::vector<ScaleListener> scales(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        scales[static_cast<std::size_t>(i)].address = nthAddress(args.at(0), i);
        scales[static_cast<std::size_t>(i)].fd =
            listenOn(scales[static_cast<std::size_t>(i)].address);
    }
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (ScaleListener& scale : scales) threads.emplace_back([&] { acceptAndServe(scale, stop); });
    report("ready", count);
    waitForStdinEnd();
    stop = true;
    for (std::thread& thread : threads) thread.join();
    // How far apart the scales were first reached: with every task started
    // at once, all connect within a few milliseconds of each other.
    Clock::time_point first = Clock::time_point::max(), last = Clock::time_point::min();
    int reached = 0;
    for (ScaleListener& scale : scales) {
        close(scale.fd);
        if (scale.connections == 0) continue;
        ++reached;
        first = std::min(first, scale.firstAccept);
        last = std::max(last, scale.firstAccept);
    }
    report("reached", reached);
    report("connect_spread_ms",
           reached > 0 ? std::chrono::duration<double, std::milli>(last - first).count() : 0.0);
    return 0;
}

int simulatorPeer(const Args& args) {
    raiseDescriptorLimit();
    const int count = std::stoi(args.at(1));
    sim::ScaleOptions options;
    options.recordFrames = false;
    if (args.size() > 2) {
        const int records = std::stoi(args[2]);
        for (int i = 0; i < records; ++i) {
            options.transactionRecords.push_back("{\"SerialNumber\":" + std::to_string(i) +
                                                 ",\"PLU\":1001,\"Amount\":2.50}");
        }
    }
    // Every report request is answered with this many sales records.
    if (args.size() > 3) {
        const int records = std::stoi(args[3]);
        std::string reply = "[";
        for (int i = 0; i < records; ++i) {
            reply += (i > 0 ? ",{\"SerialNumber\":" : "{\"SerialNumber\":") + std::to_string(i) +
                     ",\"Date\":\"2024-01-01\",\"Time\":\"08:00:00\",\"ScaleNumber\":1,"
                     "\"Gross\":1.25,\"Tare\":0.5,\"Mode\":0,\"PLUNumber\":" +
                     std::to_string(1000 + i % 5000) + ",\"UnitPrice\":2.5,\"TotalPrice\":3.125}";
        }
        options.reportReply = reply + "]";
    }
    sim::Simulator simulator;
    for (int i = 0; i < count; ++i) simulator.addScale(options, nthAddress(args.at(0), i));
    report("ready", count);
    waitForStdinEnd();
    simulator.stop();
    return 0;
}

}  // namespace veldra::bench
