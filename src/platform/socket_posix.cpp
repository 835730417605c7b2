#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/socket.h"

namespace veldra::platform {

// POSIX needs no library start; the pair exists so that callers keep the
// same balance of one start and one release on every system.
bool startSocketLibrary() { return true; }
void releaseSocketLibrary() {}

SocketHandle openTcpSocket() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    return fd < 0 ? kInvalidSocket : static_cast<SocketHandle>(fd);
}

bool setSocketTimeouts(SocketHandle socket, int milliseconds) {
    timeval tv{};
    tv.tv_sec = milliseconds / 1000;
    tv.tv_usec = (milliseconds % 1000) * 1000;
    int fd = static_cast<int>(socket);
    bool ok = ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
    ok = ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0 && ok;
    return ok;
}

namespace {

// inet_aton reads what Winsock's inet_addr reads ("127.1", a trailing
// blank), so an IP list means the same scales on both systems; the
// broadcast address, which inet_addr cannot tell from an error, is
// refused on both.
bool parseAddress(const char* dottedAddress, in_addr& parsed) {
    return dottedAddress != nullptr && ::inet_aton(dottedAddress, &parsed) != 0 &&
           parsed.s_addr != INADDR_NONE;
}

}  // namespace

bool isScaleAddress(const char* dottedAddress) {
    in_addr parsed{};
    return parseAddress(dottedAddress, parsed);
}

ConnectFailure connectFailureOf(int socketError) {
    switch (socketError) {
        case ECONNREFUSED:
            return ConnectFailure::refused;
        case ETIMEDOUT:
        case EINPROGRESS:
        case EAGAIN:
            return ConnectFailure::timedOut;
        case ENETUNREACH:
        case EHOSTUNREACH:
            return ConnectFailure::noRoute;
        case EINVAL:
            return ConnectFailure::notAnAddress;
        default:
            return ConnectFailure::other;
    }
}

bool connectSocket(SocketHandle socket, const char* dottedAddress, std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (!parseAddress(dottedAddress, address.sin_addr)) {
        errno = EINVAL;
        return false;
    }
    return ::connect(static_cast<int>(socket), reinterpret_cast<const sockaddr*>(&address),
                     sizeof address) == 0;
}

long sendOnce(SocketHandle socket, const void* data, std::size_t length) {
    // MSG_NOSIGNAL: a peer that went away must fail the call, not kill the host.
    return static_cast<long>(::send(static_cast<int>(socket), data, length, MSG_NOSIGNAL));
}

long receiveOnce(SocketHandle socket, void* data, std::size_t length) {
    return static_cast<long>(::recv(static_cast<int>(socket), data, length, 0));
}

void closeSocket(SocketHandle socket) { ::close(static_cast<int>(socket)); }

int lastSocketError() { return errno; }

}  // namespace veldra::platform
