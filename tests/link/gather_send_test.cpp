// A gathered send takes pieces where they lie and must put on the wire
// exactly their bytes back to back: over a scripted channel as one send
// call of the joined bytes, over a real socket through partial sends (a
// peer that does not read yet), more pieces than one system call takes, and
// a time-out that leaves only what went.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "link/byte_channel.h"
#include "scripted_channel.h"
#include "support/frames.h"

namespace veldra::test {
namespace {

constexpr std::uint16_t kPort = 2000;

// Pieces of varying length (empty ones among them) cut from one pattern,
// and their bytes joined: what the wire must carry.
struct Pieces {
    explicit Pieces(std::size_t count) {
        std::mt19937 random(7);
        std::vector<std::size_t> lengths;
        for (std::size_t i = 0; i < count; ++i) lengths.push_back(i % 97 == 0 ? 0 : random() % 700);
        std::size_t total = 0;
        for (std::size_t length : lengths) total += length;
        bytes.resize(total);
        for (std::size_t i = 0; i < total; ++i) {
            bytes[i] = static_cast<std::uint8_t>((i * 7 + i / 251) & 0xFF);
        }
        // Every other piece from the far end of the pattern: the pieces do
        // not lie back to back in memory.
        std::size_t front = 0;
        std::size_t back = total;
        std::vector<std::pair<std::size_t, std::size_t>> at;
        for (std::size_t i = 0; i < count; ++i) {
            if (i % 2 == 0) {
                at.emplace_back(front, lengths[i]);
                front += lengths[i];
            } else {
                back -= lengths[i];
                at.emplace_back(back, lengths[i]);
            }
        }
        for (const auto& [offset, length] : at) {
            pieces.push_back({bytes.data() + offset, length});
            joined.insert(joined.end(), bytes.begin() + static_cast<long>(offset),
                          bytes.begin() + static_cast<long>(offset + length));
        }
    }
    Bytes bytes;
    std::vector<platform::SendPiece> pieces;
    Bytes joined;
};

TEST(GatherSend, ScriptedChannelGetsThePiecesJoinedInOneSend) {
    const std::string head = "\xFF\xF0";
    const std::string record = "1001,Apple";
    const std::uint8_t separator = 0x02;
    const std::vector<platform::SendPiece> pieces{
        {head.data(), head.size()}, {nullptr, 0}, {record.data(), record.size()}, {&separator, 1}};
    ScriptedChannel channel({});
    EXPECT_EQ(channel.sendPieces(pieces.data(), pieces.size()), 13);
    ASSERT_EQ(channel.sent.size(), 1u);
    EXPECT_EQ(channel.sent[0], bytesOf("\xFF\xF0"
                                       "1001,Apple\x02"));

    ScriptedChannel failing({});
    failing.failingSends = {1};
    EXPECT_LT(failing.sendPieces(pieces.data(), pieces.size()), 0);
    EXPECT_EQ(failing.sent.size(), 1u);
}

// A peer on port 2000 of a fresh loopback address that accepts one
// connection and reads nothing until asked, with a small receive buffer.
class QuietPeer {
public:
    QuietPeer() {
        std::mt19937 random(std::random_device{}());
        for (int attempt = 0; attempt < 50 && listener_ < 0; ++attempt) {
            address_ = "127.94." + std::to_string(random() % 250 + 1) + "." +
                       std::to_string(random() % 250 + 1);
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in at{};
            at.sin_family = AF_INET;
            at.sin_port = htons(kPort);
            ::inet_aton(address_.c_str(), &at.sin_addr);
            const int small = 4096;
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
                ::listen(fd, 1) == 0) {
                listener_ = fd;
            } else {
                ::close(fd);
            }
        }
    }
    ~QuietPeer() {
        if (connection_ >= 0) ::close(connection_);
        if (listener_ >= 0) ::close(listener_);
    }
    QuietPeer(const QuietPeer&) = delete;
    QuietPeer& operator=(const QuietPeer&) = delete;

    bool ok() const { return listener_ >= 0; }
    int connection() const { return connection_; }
    const std::string& address() const { return address_; }
    // The connection made to the listener (it is in the backlog already).
    bool accept() {
        connection_ = ::accept(listener_, nullptr, nullptr);
        return connection_ >= 0;
    }
    // Everything until `length` bytes or the peer's close, each wait
    // bounded: what the link put on the wire.
    Bytes readUpTo(std::size_t length) {
        Bytes got;
        std::uint8_t buffer[65536];
        while (got.size() < length) {
            pollfd entry{connection_, POLLIN, 0};
            if (::poll(&entry, 1, 5000) <= 0) break;
            const ssize_t n = ::recv(connection_, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            got.insert(got.end(), buffer, buffer + n);
        }
        return got;
    }

private:
    std::string address_;
    int listener_ = -1;
    int connection_ = -1;
};

int bufferSize(int fd, int option) {
    int size = 0;
    socklen_t length = sizeof size;
    ::getsockopt(fd, SOL_SOCKET, option, &size, &length);
    return size;
}

// Connects `channel` to `peer` with a small send buffer, so that the
// socket takes a fraction of the pieces per call. The bytes both buffers
// hold at most.
void connectSmall(link::SocketChannel& channel, QuietPeer& peer, std::size_t& buffered) {
    ASSERT_TRUE(peer.ok());
    ASSERT_EQ(channel.connect(peer.address().c_str(), kPort), link::FailureReason::none);
    const int fd = static_cast<int>(channel.socket());
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ASSERT_TRUE(peer.accept());
    buffered = static_cast<std::size_t>(bufferSize(fd, SO_SNDBUF)) +
               static_cast<std::size_t>(bufferSize(peer.connection(), SO_RCVBUF));
}

TEST(GatherSend, SocketSendsEveryPieceThroughPartialSendsAndManyCalls) {
    QuietPeer peer;
    link::SocketChannel channel;
    std::size_t buffered = 0;
    connectSmall(channel, peer, buffered);
    const Pieces pieces(3 * platform::kMaxSendPieces + 5);
    // Far more than both socket buffers hold: the calls take part of the
    // pieces, often ending inside one, and wait for the peer.
    ASSERT_GT(pieces.joined.size(), 20 * buffered);
    std::future<Bytes> received = std::async(std::launch::async, [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return peer.readUpTo(pieces.joined.size());
    });
    EXPECT_EQ(channel.sendPieces(pieces.pieces.data(), pieces.pieces.size()),
              static_cast<long>(pieces.joined.size()));
    EXPECT_EQ(received.get(), pieces.joined);
}

TEST(GatherSend, SocketTimeOutGivesWhatWentBeforeIt) {
    QuietPeer peer;
    link::SocketChannel channel;
    std::size_t buffered = 0;
    connectSmall(channel, peer, buffered);
    channel.setTimeout(300);
    const Pieces pieces(2 * platform::kMaxSendPieces);
    const long sent = channel.sendPieces(pieces.pieces.data(), pieces.pieces.size());
    EXPECT_EQ(channel.lastFailure(), link::FailureReason::timedOut);
    ASSERT_GT(sent, 0);
    ASSERT_LT(static_cast<std::size_t>(sent), pieces.joined.size());
    channel.close();
    // Exactly the first `sent` bytes, whichever piece the last call ended in.
    EXPECT_EQ(peer.readUpTo(pieces.joined.size()),
              Bytes(pieces.joined.begin(), pieces.joined.begin() + sent));
}

}  // namespace
}  // namespace veldra::test
