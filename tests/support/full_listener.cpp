/*
 * Opens a listening socket on a random loopback address and fills its accept queue with
 * connections that are never accepted, so that a later connect has to wait. The constructor binds,
 * listens, fills the queue and then pauses, in that order; the destructor closes the sockets.
 */
#include "support/full_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>

namespace veldra::test {

namespace {

sockaddr_in portOf(const std::string& address) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(2000);
    ::inet_aton(address.c_str(), &at.sin_addr);
    return at;
}

}  // namespace

FullListener::FullListener() {
    std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < 50 && listener_ < 0; ++attempt) {
        // Both octets fall between 1 and 250; an address that cannot be bound leads to another
        // draw, up to 50 in all.
        address_ = "127.93." + std::to_string(random() % 250 + 1) + "." +
                   std::to_string(random() % 250 + 1);
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in at = portOf(address_);
        // With a backlog of 0 Linux still queues one connection, so the three fillers are more
        // than it holds.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 && ::listen(fd, 0) == 0) {
            listener_ = fd;
        } else {
            ::close(fd);
        }
    }
    // Fill the queue; these never complete an accept.
    for (int i = 0; i < 3 && listener_ >= 0; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
        sockaddr_in at = portOf(address_);
        ::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
        fillers_.push_back(fd);
    }
    // Let the handshakes of the fillers finish.
    ::usleep(100000);
}

FullListener::~FullListener() {
    for (int fd : fillers_) ::close(fd);
    if (listener_ >= 0) ::close(listener_);
}

}  // namespace veldra::test
