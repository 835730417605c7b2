#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>

#include "platform/socket.h"

namespace veldra::platform {

#ifdef IOV_MAX
static_assert(kMaxSendPieces <= IOV_MAX, "more pieces than one sendmsg takes");
#endif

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

// The scale's socket address; false, with EINVAL, for an address that is not
// a scale's.
bool scaleAddressOf(const char* dottedAddress, std::uint16_t port, sockaddr_in& address) {
    address = sockaddr_in{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (parseAddress(dottedAddress, address.sin_addr)) return true;
    errno = EINVAL;
    return false;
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
    sockaddr_in address;
    if (!scaleAddressOf(dottedAddress, port, address)) return false;
    const int fd = static_cast<int>(socket);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        return true;
    }
    if (errno != EINTR) {
        return false;
    }
    // An interrupted connect goes on in the system: wait for its end (the
    // system's own connect time-out bounds it) and take its outcome.
    pollfd entry{};
    entry.fd = fd;
    entry.events = POLLOUT;
    int ready = 0;
    do {
        ready = ::poll(&entry, 1, -1);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) {
        return false;
    }
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        return false;
    }
    errno = error;
    return error == 0;
}

long sendOnce(SocketHandle socket, const void* data, std::size_t length) {
    for (;;) {
        // MSG_NOSIGNAL: a peer that went away must fail the call, not kill the host.
        const ssize_t sent = ::send(static_cast<int>(socket), data, length, MSG_NOSIGNAL);
        if (sent >= 0 || errno != EINTR) {
            return static_cast<long>(sent);
        }
    }
}

long receiveOnce(SocketHandle socket, void* data, std::size_t length) {
    for (;;) {
        const ssize_t got = ::recv(static_cast<int>(socket), data, length, 0);
        if (got >= 0 || errno != EINTR) {
            return static_cast<long>(got);
        }
    }
}

void closeSocket(SocketHandle socket) { ::close(static_cast<int>(socket)); }

int lastSocketError() { return errno; }

bool setNonBlocking(SocketHandle socket) {
    int fd = static_cast<int>(socket);
    int flags = ::fcntl(fd, F_GETFL, 0);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

namespace {

// The simulator builds this file without the rest of the platform layer,
// so the clock of the waits is read here.
std::uint64_t nowMilliseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000u +
           static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

// poll for `events`, resumed after a signal for the time left of
// `milliseconds` counted from the first call. poll, not select: a job with
// many scales may hold descriptors past select's FD_SETSIZE.
SocketWait pollFor(SocketHandle socket, short events, int milliseconds) {
    const std::uint64_t start = nowMilliseconds();
    for (;;) {
        const std::uint64_t spent = nowMilliseconds() - start;
        const int left = spent >= static_cast<std::uint64_t>(milliseconds)
                             ? 0
                             : milliseconds - static_cast<int>(spent);
        pollfd entry{};
        entry.fd = static_cast<int>(socket);
        entry.events = events;
        const int ready = ::poll(&entry, 1, left);
        if (ready > 0) {
            return SocketWait::ready;
        }
        if (ready == 0) {
            return SocketWait::timedOut;
        }
        if (errno != EINTR) {
            return SocketWait::failed;
        }
        if (left == 0) {
            return SocketWait::timedOut;
        }
    }
}

}  // namespace

SocketWait waitSocket(SocketHandle socket, bool forSending, int milliseconds) {
    // Errors and hang-ups are reported whatever is asked: the next call sees them.
    return pollFor(socket, forSending ? POLLOUT : POLLIN, milliseconds);
}

ConnectStart startConnect(SocketHandle socket, const char* dottedAddress, std::uint16_t port) {
    sockaddr_in address;
    if (!scaleAddressOf(dottedAddress, port, address)) return ConnectStart::failed;
    if (::connect(static_cast<int>(socket), reinterpret_cast<const sockaddr*>(&address),
                  sizeof address) == 0) {
        return ConnectStart::connected;
    }
    // EINTR: the connect goes on in the system; connecting again would fail
    // (EALREADY) or, worse, start a second attempt.
    return errno == EINPROGRESS || errno == EINTR ? ConnectStart::pending : ConnectStart::failed;
}

SocketWait waitConnect(SocketHandle socket, int milliseconds) {
    return pollFor(socket, POLLOUT, milliseconds);
}

int connectError(SocketHandle socket) {
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(static_cast<int>(socket), SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        return errno;
    }
    return error;
}

long sendNow(SocketHandle socket, const void* data, std::size_t length) {
    for (;;) {
        // MSG_NOSIGNAL: a peer that went away must fail the call, not kill the host.
        const ssize_t sent =
            ::send(static_cast<int>(socket), data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0 || errno != EINTR) {
            return static_cast<long>(sent);
        }
    }
}

long sendPiecesNow(SocketHandle socket, const SendPiece* pieces, std::size_t count,
                   std::size_t skip, bool more) {
    // One piece (every frame but a data frame) goes by the plain call.
    if (count == 1 && !more) {
        return sendNow(socket, static_cast<const char*>(pieces[0].data) + skip,
                       pieces[0].length - skip);
    }
    iovec vectors[kMaxSendPieces];
    const std::size_t n = count < kMaxSendPieces ? count : kMaxSendPieces;
    for (std::size_t i = 0; i < n; ++i) {
        vectors[i].iov_base = const_cast<void*>(pieces[i].data);
        vectors[i].iov_len = pieces[i].length;
    }
    if (n > 0) {
        vectors[0].iov_base = static_cast<char*>(vectors[0].iov_base) + skip;
        vectors[0].iov_len -= skip;
    }
    msghdr message{};
    message.msg_iov = vectors;
    message.msg_iovlen = n;
    int flags = MSG_NOSIGNAL | MSG_DONTWAIT;
#ifdef MSG_MORE
    if (more) flags |= MSG_MORE;
#else
    (void)more;
#endif
    for (;;) {
        const ssize_t sent = ::sendmsg(static_cast<int>(socket), &message, flags);
        if (sent >= 0 || errno != EINTR) {
            return static_cast<long>(sent);
        }
    }
}

long receiveNow(SocketHandle socket, void* data, std::size_t length) {
    for (;;) {
        const ssize_t got = ::recv(static_cast<int>(socket), data, length, MSG_DONTWAIT);
        if (got >= 0 || errno != EINTR) {
            return static_cast<long>(got);
        }
    }
}

bool letReceivesWait(SocketHandle socket, int sliceMs) {
    // The bound first: a socket that blocked without one could wait forever.
    const int fd = static_cast<int>(socket);
    timeval slice{};
    slice.tv_sec = sliceMs / 1000;
    slice.tv_usec = (sliceMs % 1000) * 1000;
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof slice) != 0) {
        return false;
    }
    // Every send and receive of the link but this one passes MSG_DONTWAIT,
    // so only receiveWaiting blocks.
    const int flags = ::fcntl(fd, F_GETFL, 0);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

long receiveWaiting(SocketHandle socket, void* data, std::size_t length) {
    const ssize_t got = ::recv(static_cast<int>(socket), data, length, 0);
    if (got < 0 && errno == EINTR) {
        // A socket with a receive time-out is not resumed after a signal:
        // the caller looks at its clock and its cancel, and calls again.
        errno = EAGAIN;
    }
    return static_cast<long>(got);
}

bool wouldBlock(int socketError) {
#if EWOULDBLOCK != EAGAIN
    if (socketError == EWOULDBLOCK) {
        return true;
    }
#endif
    return socketError == EAGAIN;
}

std::size_t bytesWaiting(SocketHandle socket) {
    int waiting = 0;
    if (::ioctl(static_cast<int>(socket), FIONREAD, &waiting) != 0 || waiting < 0) {
        return 0;
    }
    return static_cast<std::size_t>(waiting);
}

LinkFailure linkFailureOf(int socketError) {
    switch (socketError) {
        case ECONNRESET:
        case ECONNABORTED:
            return LinkFailure::reset;
        case EPIPE:
        case ENOTCONN:
        case ESHUTDOWN:
            return LinkFailure::closed;
        default:
            return LinkFailure::other;
    }
}

int timedOutError() { return ETIMEDOUT; }
int cancelledError() { return ECANCELED; }

}  // namespace veldra::platform
