#include <windows.h>
#include <winsock2.h>

#include <climits>
#include <mutex>

#include "platform/socket.h"

namespace veldra::platform {

namespace {

// Some socket libraries (wine's among them) keep the start count in a plain
// integer, and their last release closes every socket of the process. Starts
// and releases from parallel scale tasks must therefore never overlap.
std::mutex& socketLibraryMutex() {
    static std::mutex mutex;
    return mutex;
}

SOCKET native(SocketHandle socket) { return static_cast<SOCKET>(socket); }

int callLength(std::size_t length) {
    return length > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(length);
}

}  // namespace

bool startSocketLibrary() {
    std::lock_guard<std::mutex> lock(socketLibraryMutex());
    WSADATA data{};
    // A start that succeeded holds a reference even if the library offers a
    // lower version than asked for; the caller releases it either way.
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

void releaseSocketLibrary() {
    std::lock_guard<std::mutex> lock(socketLibraryMutex());
    ::WSACleanup();
}

SocketHandle openTcpSocket() {
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
    return s == INVALID_SOCKET ? kInvalidSocket : static_cast<SocketHandle>(s);
}

bool setSocketTimeouts(SocketHandle socket, int milliseconds) {
    // Winsock takes the time-outs as a DWORD of milliseconds.
    DWORD value = static_cast<DWORD>(milliseconds);
    const char* option = reinterpret_cast<const char*>(&value);
    bool ok = ::setsockopt(native(socket), SOL_SOCKET, SO_RCVTIMEO, option, sizeof value) == 0;
    ok = ::setsockopt(native(socket), SOL_SOCKET, SO_SNDTIMEO, option, sizeof value) == 0 && ok;
    return ok;
}

namespace {
unsigned long parseAddress(const char* dottedAddress) {
    return (dottedAddress == nullptr || *dottedAddress == '\0') ? INADDR_NONE
                                                                : ::inet_addr(dottedAddress);
}

// The scale's socket address; false, with WSAEINVAL, for an address that is
// not a scale's.
bool scaleAddressOf(const char* dottedAddress, std::uint16_t port, sockaddr_in& address) {
    address = sockaddr_in{};
    address.sin_family = AF_INET;
    address.sin_port = ::htons(port);
    const unsigned long parsed = parseAddress(dottedAddress);
    if (parsed == INADDR_NONE) {
        ::WSASetLastError(WSAEINVAL);
        return false;
    }
    address.sin_addr.s_addr = parsed;
    return true;
}
}  // namespace

bool isScaleAddress(const char* dottedAddress) {
    return parseAddress(dottedAddress) != INADDR_NONE;
}

ConnectFailure connectFailureOf(int socketError) {
    switch (socketError) {
        case WSAECONNREFUSED:
            return ConnectFailure::refused;
        case WSAETIMEDOUT:
        case WSAEWOULDBLOCK:
            return ConnectFailure::timedOut;
        case WSAENETUNREACH:
        case WSAEHOSTUNREACH:
            return ConnectFailure::noRoute;
        case WSAEINVAL:
            return ConnectFailure::notAnAddress;
        default:
            return ConnectFailure::other;
    }
}

bool connectSocket(SocketHandle socket, const char* dottedAddress, std::uint16_t port) {
    sockaddr_in address;
    if (!scaleAddressOf(dottedAddress, port, address)) return false;
    return ::connect(native(socket), reinterpret_cast<const sockaddr*>(&address), sizeof address) ==
           0;
}

long sendOnce(SocketHandle socket, const void* data, std::size_t length) {
    return ::send(native(socket), static_cast<const char*>(data), callLength(length), 0);
}

long receiveOnce(SocketHandle socket, void* data, std::size_t length) {
    return ::recv(native(socket), static_cast<char*>(data), callLength(length), 0);
}

void closeSocket(SocketHandle socket) { ::closesocket(native(socket)); }

int lastSocketError() { return ::WSAGetLastError(); }

bool setNonBlocking(SocketHandle socket) {
    u_long on = 1;
    return ::ioctlsocket(native(socket), FIONBIO, &on) == 0;
}

namespace {

// select on one socket: Winsock's select takes any socket, whatever its
// number, and exists on every Windows version (WSAPoll does not).
SocketWait selectFor(SocketHandle socket, bool forReading, bool forWriting, int milliseconds) {
    fd_set readable;
    fd_set writable;
    fd_set failed;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    if (forReading) {
        FD_SET(native(socket), &readable);
    }
    if (forWriting) {
        FD_SET(native(socket), &writable);
    }
    // A failed non-blocking connect is reported in the exception set only.
    FD_SET(native(socket), &failed);
    timeval wait{};
    wait.tv_sec = milliseconds / 1000;
    wait.tv_usec = (milliseconds % 1000) * 1000;
    const int ready = ::select(0, &readable, &writable, &failed, &wait);
    if (ready > 0) {
        return SocketWait::ready;
    }
    return ready == 0 ? SocketWait::timedOut : SocketWait::failed;
}

}  // namespace

SocketWait waitSocket(SocketHandle socket, bool forSending, int milliseconds) {
    return selectFor(socket, !forSending, forSending, milliseconds);
}

ConnectStart startConnect(SocketHandle socket, const char* dottedAddress, std::uint16_t port) {
    sockaddr_in address;
    if (!scaleAddressOf(dottedAddress, port, address)) return ConnectStart::failed;
    if (::connect(native(socket), reinterpret_cast<const sockaddr*>(&address), sizeof address) ==
        0) {
        return ConnectStart::connected;
    }
    return ::WSAGetLastError() == WSAEWOULDBLOCK ? ConnectStart::pending : ConnectStart::failed;
}

SocketWait waitConnect(SocketHandle socket, int milliseconds) {
    return selectFor(socket, false, true, milliseconds);
}

int connectError(SocketHandle socket) {
    int error = 0;
    int length = sizeof error;
    if (::getsockopt(native(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error),
                     &length) != 0) {
        return ::WSAGetLastError();
    }
    return error;
}

long sendNow(SocketHandle socket, const void* data, std::size_t length) {
    return ::send(native(socket), static_cast<const char*>(data), callLength(length), 0);
}

long sendPiecesNow(SocketHandle socket, const SendPiece* pieces, std::size_t count,
                   std::size_t skip, bool more) {
    // Winsock holds nothing back on request: the pieces go as they are.
    (void)more;
    // One piece (every frame but a data frame) goes by the plain call.
    if (count == 1) {
        return sendNow(socket, static_cast<const char*>(pieces[0].data) + skip,
                       pieces[0].length - skip);
    }
    WSABUF buffers[kMaxSendPieces];
    const std::size_t n = count < kMaxSendPieces ? count : kMaxSendPieces;
    for (std::size_t i = 0; i < n; ++i) {
        buffers[i].buf = static_cast<CHAR*>(const_cast<void*>(pieces[i].data));
        buffers[i].len = static_cast<ULONG>(callLength(pieces[i].length));
    }
    if (n > 0) {
        buffers[0].buf += skip;
        buffers[0].len -= static_cast<ULONG>(skip);
    }
    DWORD sent = 0;
    if (::WSASend(native(socket), buffers, static_cast<DWORD>(n), &sent, 0, nullptr, nullptr) !=
        0) {
        return -1;
    }
    return static_cast<long>(sent);
}

long receiveNow(SocketHandle socket, void* data, std::size_t length) {
    return ::recv(native(socket), static_cast<char*>(data), callLength(length), 0);
}

// A blocking receive that timed out leaves a Winsock socket undefined: the
// link's receives never block here, and it waits in select.
bool letReceivesWait(SocketHandle, int) { return false; }

long receiveWaiting(SocketHandle socket, void* data, std::size_t length) {
    return receiveNow(socket, data, length);
}

bool wouldBlock(int socketError) { return socketError == WSAEWOULDBLOCK; }

std::size_t bytesWaiting(SocketHandle socket) {
    u_long waiting = 0;
    if (::ioctlsocket(native(socket), FIONREAD, &waiting) != 0) {
        return 0;
    }
    return static_cast<std::size_t>(waiting);
}

LinkFailure linkFailureOf(int socketError) {
    switch (socketError) {
        case WSAECONNRESET:
        case WSAECONNABORTED:
            return LinkFailure::reset;
        case WSAESHUTDOWN:
        case WSAENOTCONN:
            return LinkFailure::closed;
        default:
            return LinkFailure::other;
    }
}

int timedOutError() { return WSAETIMEDOUT; }
int cancelledError() { return WSAEINTR; }

}  // namespace veldra::platform
